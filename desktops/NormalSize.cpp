// SPDX-License-Identifier: GPL-3.0-or-later
#include "NormalSize.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

constexpr Qt::WindowStates Refused = Qt::WindowMaximized | Qt::WindowFullScreen;

} // namespace

NormalSize::NormalSize(QWidget *window) : QObject(window), window(window)
{
    window->installEventFilter(this);
}

bool NormalSize::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == window && event->type() == QEvent::WindowStateChange
        && (window->windowState() & Refused)) {
        // Once the change has been delivered: a new state asked for inside its own
        // notification would be overwritten by it.
        QTimer::singleShot(0, window,
                           [this] { window->setWindowState(window->windowState() & ~Refused); });
    }
    return QObject::eventFilter(watched, event);
}
