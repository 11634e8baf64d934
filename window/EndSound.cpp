// SPDX-License-Identifier: GPL-3.0-or-later
#include "EndSound.h"

#include "DisplayBell.h"

#include <QApplication>

// Each ring sounds either the display's bell or the theme's bell, never both.
void EndSound::ring()
{
    if (displayBellHeard())
        QApplication::beep();
    else
        themeBell.play();
}
