// SPDX-License-Identifier: GPL-3.0-or-later
#include "EndSound.h"

#include <QApplication>

void EndSound::ring()
{
    if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        themeBell.play();
    else
        QApplication::beep();
}
