// SPDX-License-Identifier: GPL-3.0-or-later
#include "DisplayBell.h"

#include "X11Bell.h"

#include <QGuiApplication>
#include <QString>

// Wayland never counts as heard; any platform besides xcb counts as heard; xcb depends on the
// desktop.
bool displayBellHeard()
{
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland")))
        return false;
    return platform != QLatin1String("xcb") || x11BellPlayedByDesktop();
}
