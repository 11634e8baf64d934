#pragma once

#include "WindowControls.h"

#include <QPushButton>

// The exposure indicator: a push button that is never enabled, has no caption and shows a solid
// green or red face. Its accessible description says the same in words.
class Indicator : public QPushButton
{
public:
    explicit Indicator(QWidget *parent);

    void setColour(LedColour colour);

private:
    void apply(LedColour colour);
    LedColour shown = LedColour::Green;
};
