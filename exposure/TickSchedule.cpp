// SPDX-License-Identifier: GPL-3.0-or-later
#include "TickSchedule.h"

void TickSchedule::freshStart(Time now)
{
    on = true;
    deadline = now + Interval;
    left = Interval;
}

void TickSchedule::pause(Time now)
{
    // A second Stop finds the schedule paused already and keeps the rest it has.
    if (!on)
        return;
    on = false;
    // Below zero when ticks fell due but were not taken yet: the resume then takes them first.
    left = deadline - now;
}

void TickSchedule::resume(Time now)
{
    if (on)
        return;
    on = true;
    deadline = now + left;
    left = Interval;
}

void TickSchedule::off()
{
    on = false;
    left = Interval;
}

void TickSchedule::taken()
{
    deadline += Interval;
}

int TickSchedule::takeOverdue()
{
    if (on || left > Time{})
        return 0;
    const auto overdue = int(-left / Interval) + 1;
    left += overdue * Interval;
    return overdue;
}

TickSchedule::Time TickSchedule::lampOff(int ticks) const
{
    return deadline + (ticks > 1 ? ticks - 1 : 0) * Interval;
}
