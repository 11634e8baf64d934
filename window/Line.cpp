// SPDX-License-Identifier: GPL-3.0-or-later
#include "Line.h"

Line::Line(QPoint from, QPoint to, QWidget *parent) : QFrame(parent)
{
    // Equal y gives a horizontal line; any other stroke, even a diagonal one, is drawn vertical.
    setFrameShape(from.y() == to.y() ? HLine : VLine);
    setFrameShadow(Plain);
    setLineWidth(1);
    // Spans both ends in either order: (200,104) to (80,104) gives left 80, top 104.
    setGeometry(QRect(QPoint(qMin(from.x(), to.x()), qMin(from.y(), to.y())),
                      QPoint(qMax(from.x(), to.x()), qMax(from.y(), to.y()))));
}

void Line::setColour(const QColor &colour)
{
    // A plain frame draws its line in the WindowText colour.
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colour);
    setPalette(p);
}
