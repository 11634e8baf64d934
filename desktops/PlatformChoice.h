// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// For Wayland sessions: the compositors that draw no frames for Wayland windows (GNOME's
// mutter, weston), and any compositor that takes the connection and never answers. The window
// opens through XWayland, or X11 alone, instead, before Qt connects.
//
// On a Wayland desktop Qt opens the window natively when it can. Where the compositor draws no
// frames for Wayland windows, Qt 6.4 then draws its own title bar, and the only one it has
// always carries minimise and maximise buttons, whatever the window's flags. There, when
// XWayland is at hand, the window opens through it instead: the compositor frames X windows
// itself, with the close control alone for a window of fixed size.
//
// The compositor is asked with the buses' patience: Qt's own first exchange with it waits for
// ever, so a compositor that takes the connection and never answers would keep the window from
// ever opening. Such a one is passed over for X11 where DISPLAY is set, with one line saying so;
// without an X server the line says that the compositor does not answer, and the result is
// false: the program ends.
//
// Left alone when the user chose a platform (QT_QPA_PLATFORM, -platform).
bool preferFramedPlatform(int argc, char **argv);
