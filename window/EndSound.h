// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ThemeSound.h"

// The sound at the end of an exposure: the display's bell, which the desktop plays as it
// chooses (a sound, or a flash), or, where that is not heard (DisplayBell.h), the desktop's own
// bell sound, the sound theme's "bell-window-system", played through the session's sound server
// away from the window's thread (ThemeSound.h).
class EndSound
{
public:
    void ring();

private:
    ThemeSound themeBell{"bell-window-system"};
};
