#include "Indicator.h"

Indicator::Indicator(QWidget *parent) : QPushButton(parent)
{
    setEnabled(false);
    setFocusPolicy(Qt::NoFocus);
    apply(LedColour::Green);
}

void Indicator::setColour(LedColour colour)
{
    // Every counting tick sets red again: restyling a button costs more than the tick itself.
    if (colour != shown)
        apply(colour);
}

void Indicator::apply(LedColour colour)
{
    shown = colour;
    // A style sheet, because styles draw a disabled button's face greyed out whatever its palette.
    const bool exposing = colour == LedColour::Red;
    setStyleSheet(exposing ? QStringLiteral("QPushButton { background-color: rgb(255, 0, 0);"
                                            " border: 2px outset rgb(255, 0, 0); }")
                           : QStringLiteral("QPushButton { background-color: rgb(0, 255, 0);"
                                            " border: 2px outset rgb(0, 255, 0); }"));
    setAccessibleDescription(exposing ? QStringLiteral("Exposition en cours")
                                      : QStringLiteral("Pas d'exposition"));
}
