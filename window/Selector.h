// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QScrollBar>

// A horizontal scroll bar for picking a number, steps of 1, worked with the keyboard too: it
// takes the focus by Tab and by click, Left/Down lower the value and Right/Up raise it.
class Selector : public QScrollBar
{
    Q_OBJECT

public:
    Selector(int maximum, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
};
