// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "WindowControls.h"

#include <QPushButton>

// The exposure indicator: a push button that is never enabled, has no caption and shows a solid
// green face when idle, red while exposing or paused. Its accessible description tells the
// three states apart in words; screen readers are shown it as a status (Accessibility.cpp).
class Indicator : public QPushButton
{
    Q_OBJECT

public:
    explicit Indicator(QWidget *parent);

    void setState(LedState state);

protected:
    // The face is painted here, whatever the style: styles grey a disabled button's face out,
    // and a style sheet would restyle the button, far dearer than the tick that changes it.
    void paintEvent(QPaintEvent *event) override;

private:
    void apply(LedState state);
    LedState shown = LedState::Idle;
};
