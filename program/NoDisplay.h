// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Qt ends the program when no platform can be opened, with a text that sends the user to
// reinstall it. Around the making of the application object the program says instead, in one
// line on standard error, that there was no display to open the window on and what it tried,
// and ends with status 1, before any line is touched. Qt's other messages meanwhile are held
// and given out as usual once the application object is made. Held from before the program
// chooses a platform of its own, so that the line names the user's choice alone.
void holdPlatformMessages();
void releasePlatformMessages();
