// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ThemeSound.h"

// The sound at the end of an exposure. On X11 (XWayland included) it is the display's bell,
// which the desktop plays as it chooses (a sound, or a flash). Qt's Wayland platform has no
// bell, and on some X11 desktops nobody plays it (X11Bell): there the desktop's own bell sound,
// the sound theme's "bell-window-system", is played through the session's sound server, away
// from the window's thread.
class EndSound
{
public:
    void ring();

private:
    ThemeSound themeBell{"bell-window-system"};
};
