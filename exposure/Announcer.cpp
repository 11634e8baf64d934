// SPDX-License-Identifier: GPL-3.0-or-later
#include "Announcer.h"

#include "TimeTexts.h"

namespace {

// A whole minute this soon after a start or a resume would cut off the words that told it.
constexpr int QuietTicks = 10;

const char *const Running = "Exposition en cours, ";
const char *const Paused = "Exposition en pause, lampe éteinte, ";
const char *const Cancelled = "Exposition annulée, lampe éteinte";

} // namespace

std::string Announcer::tdownSwitched(TdownSwitch how, int ticksLeft)
{
    switch (how) {
    case TdownSwitch::FreshStart:
    case TdownSwitch::Resume:
        phase = Phase::Running;
        ticksSinceTold = 0;
        return Running + timeLeftWords(ticksLeft);
    case TdownSwitch::Pause: phase = Phase::Paused; return Paused + timeLeftWords(ticksLeft);
    case TdownSwitch::Off:
        // A cancel while running leaves a tick due, which switches Tdown off: still its news.
        if (phase != Phase::Cancelled)
            phase = Phase::Idle;
        return {};
    }
    return {};
}

std::string Announcer::ledSet(LedState state)
{
    if (state != LedState::Idle || !underWay())
        return {};
    phase = Phase::Cancelled;
    return Cancelled;
}

std::string Announcer::countShown(int secondsLeft)
{
    if (phase == Phase::Cancelled && secondsLeft > 0)
        phase = Phase::Idle;
    if (phase != Phase::Running)
        return {};
    ++ticksSinceTold;
    if (secondsLeft <= 0 || secondsLeft % 60 != 0 || ticksSinceTold < QuietTicks)
        return {};
    ticksSinceTold = 0;
    return timeLeftWords(secondsLeft);
}

std::string Announcer::countdownName(int secondsShown) const
{
    switch (phase) {
    case Phase::Running: return Running + timeLeftWords(secondsShown);
    case Phase::Paused: return Paused + timeLeftWords(secondsShown);
    case Phase::Cancelled: return Cancelled;
    case Phase::Idle: break;
    }
    return "Temps restant : " + spokenTime(secondsShown);
}

Announcer::Labelled Announcer::labelled() const
{
    switch (phase) {
    case Phase::Running:
    case Phase::Paused: return Labelled::Buttons;
    case Phase::Cancelled: return Labelled::MinScrol;
    case Phase::Idle: break;
    }
    return Labelled::Nothing;
}
