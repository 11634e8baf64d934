// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "WindowControls.h"

#include <string>

// What a screen reader is told, once, as the exposure changes state: decided from what the
// exposure sets on the window (its countdown's switch, the indicator, the count shown), so every
// road to a state is told alike, a pause by Stop or by the program being held up. Each call
// gives the words to announce, empty for none.
class Announcer
{
public:
    // A fresh start and a resume say that the lamp is on, a pause that it is off, with the
    // time left; the countdown switched off (the end, whose box speaks for itself) says nothing.
    std::string tdownSwitched(TdownSwitch how, int ticksLeft);

    // The indicator back to idle while the countdown was still under way: a cancel.
    std::string ledSet(LedState state);

    // The countdown showing the seconds left: a whole minute is told, unless the last
    // announcement is too recent for it to be news.
    std::string countShown(int secondsLeft);

    // The countdown as screen readers are to read it: "Temps restant : 1 minute 30 secondes".
    static std::string countdownName(int secondsShown);

    // An exposure is running or paused: the time left is worth reading out on demand.
    bool underWay() const { return phase != Phase::Idle; }

private:
    enum class Phase { Idle, Running, Paused };
    Phase phase = Phase::Idle;
    int ticksSinceTold = 0;
};
