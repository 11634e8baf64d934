// SPDX-License-Identifier: GPL-3.0-or-later
#include "Clock.h"

Clock::Time Clock::read(clockid_t clock)
{
    timespec t{};
    clock_gettime(clock, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

timespec Clock::timespecOf(Time t)
{
    const auto ns = t.count();
    // Whole seconds and the rest: 1'500'000'000 ns gives 1 s and 500'000'000 ns.
    return {time_t(ns / 1'000'000'000), long(ns % 1'000'000'000)};
}
