// SPDX-License-Identifier: GPL-3.0-or-later
#include "FrameLine.h"

FrameLine::FrameLine(QPoint from, QPoint to, QWidget *parent) : QFrame(parent)
{
    // Equal y gives a horizontal line; any other pair is drawn as a vertical one.
    setFrameShape(from.y() == to.y() ? HLine : VLine);
    setFrameShadow(Plain);
    setLineWidth(1);
    // Corners ordered so either end may come first: (10,5) to (3,5) covers x 3 to 10, eight
    // pixels.
    setGeometry(QRect(QPoint(qMin(from.x(), to.x()), qMin(from.y(), to.y())),
                      QPoint(qMax(from.x(), to.x()), qMax(from.y(), to.y()))));
}

void FrameLine::setColour(const QColor &colour)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colour);
    setPalette(p);
}
