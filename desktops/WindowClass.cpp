// SPDX-License-Identifier: GPL-3.0-or-later
#include "WindowClass.h"

#include <QGuiApplication>

void nameWindowClass()
{
    // Qt's application name, which gives the X11 window class; the desktop file name gives
    // Wayland's app id.
    QGuiApplication::setApplicationName(QStringLiteral("palvrin"));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.palvrin.palvrin"));
}
