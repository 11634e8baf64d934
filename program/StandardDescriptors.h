// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed. Called first thing in main:
// otherwise the first file the program opens (the display's connection, say) becomes standard
// error, and every report or record line meant for it goes there. False when /dev/null cannot
// be opened.
bool openStandardDescriptors();
