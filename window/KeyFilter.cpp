// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeyFilter.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QKeyEvent>

void KeyFilter::watch(QAbstractButton *button)
{
    button->installEventFilter(this);
}

void KeyFilter::watch(QAbstractSlider *selector)
{
    selector->installEventFilter(this);
}

bool KeyFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    const auto control = qobject_cast<QAbstractButton *>(watched) ? KeyRules::Control::Button
                                                                  : KeyRules::Control::Selector;
    return KeyRules::refuses(control, key->key(), key->modifiers(), key->isAutoRepeat());
}
