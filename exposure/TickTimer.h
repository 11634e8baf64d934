// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Clock.h"

#include <optional>

// Tdown's timer as the exposure's clock sets it: armed at an absolute deadline on Clock, or
// disarmed. The side that has it reports each expiry to ExposureClock::takeTick().
class TickTimer
{
public:
    virtual ~TickTimer() = default;
    virtual void arm(std::optional<Clock::Time> deadline) = 0; // nothing disarms
};
