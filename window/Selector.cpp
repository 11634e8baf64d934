// SPDX-License-Identifier: GPL-3.0-or-later
#include "Selector.h"

#include <QStyleOptionFocusRect>
#include <QStylePainter>

Selector::Selector(int maximum, QWidget *parent) : QScrollBar(Qt::Horizontal, parent)
{
    setRange(0, maximum);
    setSingleStep(1);
    setPageStep(1);
    // Qt's scroll bars take no focus and invert Up/Down and PageUp/PageDown.
    setFocusPolicy(Qt::StrongFocus);
    setInvertedControls(false);
    // Its menu would offer moves in English; the arrows and keys do the same.
    setContextMenuPolicy(Qt::NoContextMenu);
}

void Selector::paintEvent(QPaintEvent *event)
{
    QScrollBar::paintEvent(event);
    // Styles draw no focus on a scroll bar, and at this size it has no thumb to blink either.
    if (!hasFocus())
        return;
    QStylePainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    // Also before any Tab: the keys act on this bar from the first show on.
    option.state |= QStyle::State_KeyboardFocusChange;
    painter.drawPrimitive(QStyle::PE_FrameFocusRect, option);
}
