// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// For every display, X server or Wayland compositor, and Qt's Wayland platform above all: the
// program's orderly end, told in one line, when the display's connection breaks.
//
// The display's connection breaking (the X server or the Wayland compositor gone, or the
// compositor cutting the program off). Qt ends the process itself then, after a warning: its X11
// platform by exit(1), an orderly end, and its Wayland platform (Qt 6.4) by _exit(1), from
// whichever of its threads meets the broken connection first, which runs no clean-up at all: the
// lamp would stay on until the kernel's hang-up, and the port's locks would be left behind.
//
// So the program looks at each warning Qt gives: when the display's own socket has been hung up
// by its peer, it says so in one line and ends the program through exit(), as Qt's X11 platform
// would: its first step is the serial-line library's own end (lines low, locks removed); the
// window and the toolkit are left as they are, to go with the process.
// Called once the application object is made, and so connected.
void watchDisplayLoss();

// The program is ending through exit() on this thread: a loss of the display met from now on,
// on another thread, waits for that end instead of letting the toolkit cut it short.
void endingProgramHere();
