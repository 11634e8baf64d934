#include "Line.h"

Line::Line(QPoint from, QPoint to, QWidget *parent)
    : QFrame(parent)
{
    setFrameShape(from.y() == to.y() ? HLine : VLine);
    setFrameShadow(Plain);
    setLineWidth(1);
    setGeometry(QRect(from, to).normalized());
}

void Line::setColour(const QColor &colour)
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, colour);
    setPalette(p);
}
