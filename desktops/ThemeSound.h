// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

// For the desktops where the display's bell is not heard (Qt's Wayland platform, X11 desktops
// where nobody plays it: DisplayBell.h): their own bell sound, played by the program itself.
//
// One event of the desktop's sound theme, played through the session's sound server on a
// thread of its own: play() only asks and returns at once, so a sound server that is slow or
// hangs never holds the caller (the window, and with it the lamp's end). Nothing is loaded or
// connected before the first play: the cost stays off the start-up path.
//
// The sound server is reached through libcanberra's PulseAudio driver alone (PulseAudio, or
// PipeWire's PulseAudio service): its ALSA driver, tried when there is no server, fills standard
// error with alsa-lib's complaints. Where it cannot play, one line on standard error says why,
// once.
class ThemeSound
{
public:
    explicit ThemeSound(const char *eventId);
    // Returns at once: a play still held up by the sound server is left to end on its own.
    ~ThemeSound();

    ThemeSound(const ThemeSound &) = delete;
    ThemeSound &operator=(const ThemeSound &) = delete;

    // Plays the event; asks made while one is still being played make one more play at most.
    void play();

private:
    struct Player;
    std::shared_ptr<Player> player;
};
