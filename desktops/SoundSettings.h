// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// For GNOME, Cinnamon, MATE and Budgie: the end sound the program plays itself follows the
// user's sound settings as those desktops keep them.
//
// The user's choices for the sounds a program plays itself, as the desktop keeps them: GNOME's
// org.gnome.desktop.sound in GSettings (dconf), which the sound settings of GNOME, Cinnamon,
// MATE's and Budgie's panels write, and which GTK programs follow. Read through GIO, loaded by
// name when first asked; where GIO or the schema is not there (a desktop without GNOME's
// schemas), the defaults stand: event sounds on, the sound library's own theme.
struct SoundSettings
{
    bool eventSounds = true; // event-sounds: false silences them all
    std::string theme;       // theme-name; empty: the sound library's default
};

// Read anew at each ask: the user may change them while the program runs.
SoundSettings desktopSoundSettings();
