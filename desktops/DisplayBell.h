// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// For Qt's Wayland platform, on every compositor, and the X11 desktops where nobody plays the
// bell (X11Bell.h): whether the display's bell, QApplication::beep(), is heard. Qt's Wayland
// platform has no bell at all; on X11 (XWayland included) it is heard where the desktop plays
// it; elsewhere Qt's own beep is left to do what it does. Where it is not heard, the program
// plays the desktop's bell sound itself (ThemeSound.h).
//
// Asked at each end: a sound daemon may start or stop in the meantime.
bool displayBellHeard();
