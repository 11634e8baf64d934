// SPDX-License-Identifier: GPL-3.0-or-later
// The judges the table of scenarios names (host/scenarios.cpp), by the file that holds them:
// each takes a scenario's record and fails it with what went wrong.
#pragma once

#include "judging.h"

// lines.cpp: on every wire, the boot's first open, the lines on it, holders that end without
// closing; the same judges with what sets a driver apart, for usbbus.cpp.
// Whether the driver keeps B0: Linux 6.1's CP210x driver has none (it clamps the rate to 300), so
// the library applies the rate, says so at each open, and each open raises DTR and RTS for a
// moment.
enum class B0 { Kept, NotKept };
// Whether the device can send a break: the kernel's CDC-ACM function offers none.
enum class Break { Sent, Unsupported };
void openCom2(Scenario &s, B0 b0);
void lines(Scenario &s, Break breaks);
void orphans(Scenario &s, B0 b0, double abortLowMaxMs = EndLowMaxMs);
void openKeepingB0(Scenario &s);
void breakSent(Scenario &s);
void orphansKeepingB0(Scenario &s);

// usbbus.cpp: the dummy bus's drivers.
void noBreak(Scenario &s);
void openWithoutB0(Scenario &s);
void orphansWithoutB0(Scenario &s);
void orphansOnPl2303(Scenario &s);
void modelAgrees(Scenario &s);

// uart.cpp: the 16550's own.
void second(Scenario &s);
void flockHeld(Scenario &s);
void laterOpens(Scenario &s);
void console(Scenario &s);
void absent(Scenario &s);
void exposure(Scenario &s);

// replug.cpp: the adapter pulled out and plugged in again.
void unplugRunning(Scenario &s);
void unplugStopped(Scenario &s);
void unplugRenamed(Scenario &s);
void replug(Scenario &s);

// sleep.cpp: the machine's sleep.
void machineSleep(Scenario &s);
void sleepReplugUsb(Scenario &s);
void busSleep(Scenario &s);
