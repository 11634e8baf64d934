// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Clock.h"

#include <functional>
#include <optional>

// What keeps the lamp's end, as the exposure's clock tells it (the lamp guard in the program):
// the end of a running exposure, the instants the lamp went on and off, and the machine's sleep
// found at wake.
class LampKeeper
{
public:
    virtual ~LampKeeper() = default;

    // The lamp is to go off at `end` (a fresh start or a resume).
    virtual void lampOffBy(Clock::Time end) = 0;
    // Paused: no end to keep while the lamp is off.
    virtual void noEnd() = 0;
    // When the lamp last went on or off: the instant a pause or a resume counts from.
    virtual Clock::Time lampSwitchedAt() = 0;
    // The last raise reached the line, and no lowering has come since.
    virtual bool lampLit() = 0;

    // Called, from any thread, once a sleep has been found; the window then takes it. Cleared
    // (nullptr) before the window goes.
    virtual void onSleep(std::function<void()> found) = 0;
    // How long the machine has slept (CLOCK_BOOTTIME beyond CLOCK_MONOTONIC) since the last time
    // this said so; nothing when it has not.
    virtual std::optional<Clock::Time> takeSleep() = 0;
};
