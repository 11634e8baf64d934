// SPDX-License-Identifier: GPL-3.0-or-later
#include "EndSound.h"

#include "X11Bell.h"

#include <QApplication>

void EndSound::ring()
{
    const QString platform = QGuiApplication::platformName();
    if (platform.startsWith(QLatin1String("wayland"))
        || (platform == QLatin1String("xcb") && !x11BellPlayedByDesktop()))
        themeBell.play();
    else
        QApplication::beep();
}
