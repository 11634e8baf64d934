// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What screen readers get from the window; the bus they get it through is the program's
// (AccessibilityBus.h).

// The window as screen readers see it: a frame with its controls, less the four decorative
// lines. To be installed before the window is built.
void installAccessibleInterfaces();
