// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Announcer.h"
#include "EndSound.h"
#include "Exposure.h"
#include "ExposureClock.h"
#include "ExposureState.h"
#include "MachineSleep.h"

#include <functional>
#include <string>

// What follows the exposure beside the window: its state goes to the machine's sleep lock and
// to the words for screen readers, the count shown to those words, and its beep to the end's
// sound. The window holds it, shows what it says, and forwards the machine's sleep to it.
class ExposureFollowers : public ExposureStateListener
{
public:
    // `say` shows words to screen readers (empty: none, but the countdown's name may have
    // changed); `tellSleep` tells the user of a sleep at wake.
    ExposureFollowers(Exposure &exposure, ExposureClock &clock,
                      std::function<void(const std::string &)> say,
                      std::function<void(const MachineSleep::Telling &)> tellSleep);
    ~ExposureFollowers() override;
    ExposureFollowers(const ExposureFollowers &) = delete;
    ExposureFollowers &operator=(const ExposureFollowers &) = delete;

    void stateChanged(const ExposureChange &change) override;
    // The countdown shows this many seconds.
    void countShown(int secondsLeft);
    // The exposure's beep: its time is up.
    void ringEnd();

    // The machine's sleep lock, held while the lamp is on; none until given. How to learn
    // what the port's serial driver does when the machine sleeps; unknown until given.
    void useSleepLock(MachineSleep::Lock *lock);
    void usePortDriver(MachineSleep::DriverLook look);
    // A sleep the clock's guard found is taken: before any operation, so that none counts or
    // lights the lamp as if the machine had not slept.
    void takeSleep();
    // The machine is about to sleep, and has woken: its own warning.
    void machineSleeping();
    void machineWoken();

    // What the countdown says, and which controls it labels.
    const Announcer &announcer() const { return words; }

private:
    Exposure &exposure;
    ExposureClock &clock;
    std::function<void(const std::string &)> say;
    MachineSleep sleep;
    Announcer words;
    EndSound endSound;
};
