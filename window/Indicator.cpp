#include "Indicator.h"

Indicator::Indicator(QWidget *parent) : QPushButton(parent)
{
    setEnabled(false);
    setFocusPolicy(Qt::NoFocus);
    setColour(LedColour::Green);
}

void Indicator::setColour(LedColour colour)
{
    // A style sheet, because styles draw a disabled button's face greyed out whatever its palette.
    const bool exposing = colour == LedColour::Red;
    setStyleSheet(exposing ? QStringLiteral("QPushButton { background-color: rgb(255, 0, 0);"
                                            " border: 2px outset rgb(255, 0, 0); }")
                           : QStringLiteral("QPushButton { background-color: rgb(0, 255, 0);"
                                            " border: 2px outset rgb(0, 255, 0); }"));
    setAccessibleDescription(exposing ? QStringLiteral("Exposition en cours")
                                      : QStringLiteral("Pas d'exposition"));
}
