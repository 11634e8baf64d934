// SPDX-License-Identifier: GPL-3.0-or-later
#include "Indicator.h"

namespace {

QString description(LedState state)
{
    switch (state) {
    case LedState::Idle: return QStringLiteral("Pas d'exposition");
    case LedState::Exposing: return QStringLiteral("Exposition en cours");
    case LedState::Paused: return QStringLiteral("Exposition en pause, lampe éteinte");
    }
    Q_UNREACHABLE();
}

} // namespace

Indicator::Indicator(QWidget *parent) : QPushButton(parent)
{
    setEnabled(false);
    setFocusPolicy(Qt::NoFocus);
    apply(LedState::Idle);
}

void Indicator::setState(LedState state)
{
    // Every counting tick sets Exposing again: restyling a button costs more than the tick.
    if (state != shown)
        apply(state);
}

void Indicator::apply(LedState state)
{
    const bool wasRed = shown != LedState::Idle;
    const bool red = state != LedState::Idle;
    const bool first = styleSheet().isEmpty();
    shown = state;
    // A style sheet, because styles draw a disabled button's face greyed out whatever its palette.
    if (first || red != wasRed)
        setStyleSheet(red ? QStringLiteral("QPushButton { background-color: rgb(255, 0, 0);"
                                           " border: 2px outset rgb(255, 0, 0); }")
                          : QStringLiteral("QPushButton { background-color: rgb(0, 255, 0);"
                                           " border: 2px outset rgb(0, 255, 0); }"));
    setAccessibleDescription(description(state));
}
