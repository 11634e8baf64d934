// SPDX-License-Identifier: GPL-3.0-or-later
#include "MachineSleep.h"

#include "TimeTexts.h"

#include <utility>

MachineSleep::MachineSleep(Exposure &exposure, std::function<void(const std::string &)> tell)
    : exposure(exposure), tell(std::move(tell))
{
}

void MachineSleep::setLock(Lock *newLock)
{
    if (lock && held)
        lock->release();
    lock = newLock;
    if (lock && held)
        lock->take();
}

void MachineSleep::lampShown(LedState state)
{
    const bool wanted = state == LedState::Exposing;
    if (wanted == held)
        return;
    held = wanted;
    if (!lock)
        return;
    if (wanted)
        lock->take();
    else
        lock->release();
}

void MachineSleep::sleeping()
{
    pause();
    // Only once the lamp is off may the machine go: Stop's indicator has let the lock go
    // already, and this says it again whatever the exposure was doing.
    held = false;
    if (lock)
        lock->release();
}

void MachineSleep::woken()
{
    tellOnce();
}

void MachineSleep::slept()
{
    pause();
    tellOnce();
}

std::string MachineSleep::pausedLine(float secondsLeft)
{
    return "palvrin: the machine slept during the exposure: paused with " + HdecToHh(secondsLeft)
        + " left; press Start to go on";
}

void MachineSleep::pause()
{
    if (exposure.pauseForSleep())
        untold = true;
}

void MachineSleep::tellOnce()
{
    if (!untold)
        return;
    untold = false;
    tell(pausedLine(exposure.Counter));
}
