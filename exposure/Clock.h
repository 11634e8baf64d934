// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>
#include <ctime>

// The clock every deadline of the exposure is on, CLOCK_MONOTONIC, read in nanoseconds; the
// kernel's timers and sleeps take the same instants as a timespec.
class Clock
{
public:
    using Time = std::chrono::nanoseconds;

    static Time now() { return read(CLOCK_MONOTONIC); }
    // Any of the kernel's clocks, in the same unit.
    static Time read(clockid_t clock);
    static timespec timespecOf(Time t);
};
