// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>

// The bus screen readers get the window through, set before the application object exists.

// Called first thing by main, before the application object: keeps Qt's accessibility bridge
// off a bus that would never answer, then installs the window's accessible interface.
void prepareAccessibility();

// When the bus Qt's bridge would connect to takes the connection but gives no answer in the
// time given, points the bridge at no bus, and says so in one line on standard error.
void keepBridgeOffSilentBus(std::chrono::milliseconds patience);
