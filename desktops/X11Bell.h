// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// For X11 window managers without a desktop's sound daemon: openbox, xfwm4, and others, with
// Debian's PulseAudio, which does not load its module-x11-bell. There nobody plays the display's
// bell, and the end of an exposure would not be heard (an X server has no sound of its own but
// the PC speaker, which most machines lack).
//
// Whoever plays the bell for the desktop (GNOME's mutter and metacity, PulseAudio's x11-bell
// module, a desktop's settings daemon) turns the server's own bell off, through XKB's
// AudibleBell control, so that the bell does not sound twice. So when that control is still on,
// nobody plays the bell, and the program plays the sound itself; when it is off, the bell is
// rung and the desktop plays it as the user set it.
//
// Asked at each end: a sound daemon may start or stop in the meantime.
bool x11BellPlayedByDesktop();
