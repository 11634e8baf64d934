// SPDX-License-Identifier: GPL-3.0-or-later
#include "ExposureFollowers.h"

#include <utility>

ExposureFollowers::ExposureFollowers(Exposure &exposure, ExposureClock &clock,
                                     std::function<void(const std::string &)> say,
                                     std::function<void(const MachineSleep::Telling &)> tellSleep)
    : exposure(exposure), clock(clock), say(std::move(say)), sleep(exposure, std::move(tellSleep))
{
    // Undone in the destructor, which gives the exposure no listener at all.
    exposure.setStateListener(this);
}

ExposureFollowers::~ExposureFollowers()
{
    exposure.setStateListener(nullptr);
}

void ExposureFollowers::stateChanged(const ExposureChange &change)
{
    // The lock first: it is asked for before the lamp goes on, and let go once it is off.
    sleep.stateChanged(change);
    // The announcer's words are passed on even when empty, after the sleep lock has seen the same
    // change.
    say(words.stateChanged(change));
}

void ExposureFollowers::countShown(int secondsLeft)
{
    say(words.countShown(secondsLeft));
}

void ExposureFollowers::ringEnd()
{
    endSound.ring();
}

void ExposureFollowers::useSleepLock(MachineSleep::Lock *lock)
{
    sleep.setLock(lock);
}

void ExposureFollowers::usePortDriver(MachineSleep::DriverLook look)
{
    sleep.setDriverLook(std::move(look));
}

void ExposureFollowers::takeSleep()
{
    // Only when the clock reports a sleep, with its length, is the sleep follower told of it.
    if (const auto length = clock.takeSleep())
        sleep.slept(*length);
}

void ExposureFollowers::machineSleeping()
{
    // A sleep the clock already found is handed over before this warning.
    takeSleep();
    sleep.sleeping();
}

void ExposureFollowers::machineWoken()
{
    // As before sleeping, a sleep the clock found comes first, then the wake.
    takeSleep();
    sleep.woken();
}
