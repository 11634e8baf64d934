// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeyFilter.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QGuiApplication>
#include <QKeyEvent>

KeyFilter::KeyFilter(QObject *parent) : QObject(parent)
{
    // A key released while another window has the keyboard is never seen here.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state) {
                // Keys held when the program stops being active are forgotten, so their next press
                // is not taken for a repeat.
                if (state != Qt::ApplicationActive)
                    down.clear();
            });
}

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
    const auto &key = *static_cast<QKeyEvent *>(event);
    // Only buttons and sliders are given to watch, so anything not a button is a selector.
    const auto control = qobject_cast<QAbstractButton *>(watched) ? KeyRules::Control::Button
                                                                  : KeyRules::Control::Selector;
    // The repeat test runs before KeyRules decides, so the held and released records are kept even
    // for keys let through.
    return KeyRules::refuses(control, key.key(), key.modifiers(), repeated(key));
}

bool KeyFilter::repeated(const QKeyEvent &key)
{
    if (key.type() == QEvent::KeyRelease) {
        // A release Qt marks as a repeat leaves the key down, so the press paired with it is still
        // a repeat.
        if (!key.isAutoRepeat()) {
            down.remove(key.key());
            releasedAt.insert(key.key(), key.timestamp());
        }
        return key.isAutoRepeat();
    }
    const auto released = releasedAt.constFind(key.key());
    // A time stamp of 0 is none (a key made up by a program).
    const bool atRelease
        = released != releasedAt.cend() && key.timestamp() != 0 && *released == key.timestamp();
    const bool repeat = key.isAutoRepeat() || down.contains(key.key()) || atRelease;
    // Recorded after the test, so a key's first press is not a repeat, but each later one until
    // its release is.
    down.insert(key.key());
    return repeat;
}
