// SPDX-License-Identifier: GPL-3.0-or-later
#include "Indicator.h"

#include <QPainter>
#include <qdrawutil.h>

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
    setAccessibleDescription(description(shown));
}

void Indicator::setState(LedState state)
{
    if (state != shown)
        apply(state);
}

void Indicator::apply(LedState state)
{
    const bool colourChanges = (shown != LedState::Idle) != (state != LedState::Idle);
    shown = state;
    setAccessibleDescription(description(state));
    // Painted with the next frame, after the operation that changed it has driven the lines.
    if (colourChanges)
        update();
}

void Indicator::paintEvent(QPaintEvent *)
{
    const QColor colour = shown == LedState::Idle ? QColor(0, 255, 0) : QColor(255, 0, 0);
    // A raised face of the one colour: lighter above and left, darker below and right.
    QPalette shades;
    shades.setColor(QPalette::Light, colour.lighter(150));
    shades.setColor(QPalette::Dark, colour.darker(150));
    const QBrush face(colour);
    QPainter painter(this);
    qDrawShadePanel(&painter, rect(), shades, false, 2, &face);
}
