// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExposureClock.h"

#include <utility>

ExposureClock::ExposureClock(LampKeeper &guard, std::function<Time()> now)
    : guard(guard), now(std::move(now))
{
}

void ExposureClock::useTimer(TickTimer *newTimer)
{
    timer = newTimer;
    arm();
}

void ExposureClock::switchTdown(TdownSwitch how, int ticksLeft)
{
    awaiting = false;
    if (how == TdownSwitch::Resume && !guard.lampLit()) {
        // Its raise did not reach the line: the rest of the second waits for one that does.
        awaitLamp(ticksLeft);
        return;
    }
    switch (how) {
    case TdownSwitch::FreshStart:
        freshStartAt = now();
        freshTicks = ticksLeft;
        schedule.freshStart(freshStartAt);
        break;
    // After the line call that switched the lamp: its instant is the one counted.
    case TdownSwitch::Pause: schedule.pause(guard.lampSwitchedAt()); break;
    case TdownSwitch::Resume: schedule.resume(guard.lampSwitchedAt()); break;
    case TdownSwitch::Off: schedule.off(); break;
    }
    arm();
    // A fresh start's end is given before the lamp goes on, a resume's just after. Off keeps
    // the end it had: the lamp goes off just after.
    if (how == TdownSwitch::FreshStart || how == TdownSwitch::Resume)
        guard.lampOffBy(schedule.lampOff(ticksLeft));
    else if (how == TdownSwitch::Pause)
        guard.noEnd();
}

void ExposureClock::awaitLamp(int ticksLeft)
{
    awaiting = true;
    awaitedTicks = ticksLeft;
    retryAt = now() + LampRetry;
    guard.noEnd();
    arm();
}

void ExposureClock::lampRaised()
{
    if (awaiting) {
        if (!guard.lampLit())
            return; // tried again at the next retry
        awaiting = false;
        schedule.resume(guard.lampSwitchedAt());
        arm();
        guard.lampOffBy(schedule.lampOff(awaitedTicks));
        return;
    }
    if (schedule.isOn() && !guard.lampLit()
        && schedule.next() == freshStartAt + TickSchedule::Interval) {
        // A fresh start whose raise did not reach the line: nothing counted yet.
        schedule.pause(freshStartAt);
        awaitLamp(freshTicks);
        return;
    }
    const Time raised = guard.lampSwitchedAt();
    // Only before its first tick, and only later than the start: a raise refused (after a
    // sleep) counts from its call, which is no earlier.
    if (!schedule.isOn() || raised <= freshStartAt
        || schedule.next() != freshStartAt + TickSchedule::Interval)
        return;
    freshStartAt = raised;
    schedule.freshStart(raised);
    arm();
    guard.lampOffBy(schedule.lampOff(freshTicks));
}

int ExposureClock::takeOverdue()
{
    return schedule.takeOverdue();
}

bool ExposureClock::takeTick()
{
    if (awaiting) {
        if (now() < retryAt) {
            arm();
            return false;
        }
        retryAt = now() + LampRetry;
        arm();
        return true;
    }
    // Nothing when switched off or re-armed since the timer expired.
    if (!schedule.isDue(now())) {
        arm();
        return false;
    }
    schedule.taken();
    // A deadline that has passed already (a stall) expires the timer at once: the next tick
    // follows as soon as it can, and none after Tdown has been switched off.
    arm();
    return true;
}

void ExposureClock::onSleep(std::function<void()> found)
{
    guard.onSleep(std::move(found));
}

std::optional<ExposureClock::Time> ExposureClock::takeSleep()
{
    return guard.takeSleep();
}

void ExposureClock::arm()
{
    if (timer)
        timer->arm(isOn() ? std::optional(next()) : std::nullopt);
}
