// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

// What the program cannot run without, told in one line on standard error when it has run out:
// the program then ends with a failure status instead of aborting in a toolkit's words, or
// waiting for ever on a thread that never started.

// How many threads the program may run beside the event loop's at the most: the lamp guard's,
// the X connection's reader, Qt's D-Bus thread, the bus probes (the session bus's, and the
// system bus's for the sleep lock) and the end sound's player.
inline constexpr int ThreadsNeeded = 6;

// Descriptors the program may have open at once, with room to spare: the display's connection,
// the timer file, the signals' pipe, the serial-line library and its record, the scan of /proc
// for a port's other users (about fifteen under X).
inline constexpr int DescriptorsNeeded = 32;

// Whether `count` more descriptors can be opened; if not, the reason, else empty. A soft limit
// below what is needed is raised first, as far as the hard limit allows. Qt aborts in its own
// words when it cannot open its plugins, so this is looked at before it opens any.
std::string descriptorShortage(int count);

// Whether `count` threads can run at once now; if not, the reason, else empty. Qt waits for
// ever on a bus thread it could not start, so this is looked at before Qt starts any.
std::string threadShortage(int count);

// Why a thread could not be started, pthread_create's or std::thread's error given.
std::string threadRefusal(int error);

// "palvrin: out of memory: ...", once however often it is called.
void tellOutOfMemory();
