// SPDX-License-Identifier: GPL-3.0-or-later
#include "Announcer.h"

#include "TimeTexts.h"

namespace {

// A whole minute this soon after a start or a resume would cut off the words that told it.
constexpr int QuietTicks = 10;

} // namespace

std::string Announcer::tdownSwitched(TdownSwitch how, int ticksLeft)
{
    switch (how) {
    case TdownSwitch::FreshStart:
    case TdownSwitch::Resume:
        phase = Phase::Running;
        ticksSinceTold = 0;
        return "Exposition en cours, " + timeLeftWords(ticksLeft);
    case TdownSwitch::Pause:
        phase = Phase::Paused;
        return "Exposition en pause, lampe éteinte, " + timeLeftWords(ticksLeft);
    case TdownSwitch::Off: phase = Phase::Idle; return {};
    }
    return {};
}

std::string Announcer::ledSet(LedState state)
{
    if (state != LedState::Idle || phase == Phase::Idle)
        return {};
    phase = Phase::Idle;
    return "Exposition annulée, lampe éteinte";
}

std::string Announcer::countShown(int secondsLeft)
{
    if (phase != Phase::Running)
        return {};
    ++ticksSinceTold;
    if (secondsLeft <= 0 || secondsLeft % 60 != 0 || ticksSinceTold < QuietTicks)
        return {};
    ticksSinceTold = 0;
    return timeLeftWords(secondsLeft);
}

std::string Announcer::countdownName(int secondsShown)
{
    return "Temps restant : " + spokenTime(secondsShown);
}
