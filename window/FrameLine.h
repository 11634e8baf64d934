// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QFrame>

// A straight horizontal or vertical line, one pixel thick, from one point of its parent to
// another (both included). It is drawn in the window-text colour unless given another.
class FrameLine : public QFrame
{
    Q_OBJECT

public:
    FrameLine(QPoint from, QPoint to, QWidget *parent);

    void setColour(const QColor &colour);
};
