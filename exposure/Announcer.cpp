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

std::string Announcer::stateChanged(const ExposureChange &change)
{
    state = change.to;
    cancelNews = false;
    switch (change.to) {
    case ExposureState::Running:
        ticksSinceTold = 0;
        return Running + timeLeftWords(change.secondsLeft);
    case ExposureState::Paused: return Paused + timeLeftWords(change.secondsLeft);
    case ExposureState::Idle:
        // From the end's box, nothing: only a cancel leaves an exposure under way for idle.
        if (change.from != ExposureState::Running && change.from != ExposureState::Paused)
            return {};
        cancelNews = true;
        return Cancelled;
    case ExposureState::Ending: break;
    }
    return {};
}

std::string Announcer::countShown(int secondsLeft)
{
    if (secondsLeft > 0)
        cancelNews = false;
    if (state != ExposureState::Running)
        return {};
    ++ticksSinceTold;
    if (secondsLeft <= 0 || secondsLeft % 60 != 0 || ticksSinceTold < QuietTicks)
        return {};
    ticksSinceTold = 0;
    return timeLeftWords(secondsLeft);
}

std::string Announcer::countdownName(int secondsShown) const
{
    switch (state) {
    case ExposureState::Running: return Running + timeLeftWords(secondsShown);
    case ExposureState::Paused: return Paused + timeLeftWords(secondsShown);
    case ExposureState::Idle:
    case ExposureState::Ending: break;
    }
    if (cancelNews)
        return Cancelled;
    return "Temps restant : " + spokenTime(secondsShown);
}

Announcer::Labelled Announcer::labelled() const
{
    if (underWay())
        return Labelled::Buttons;
    return cancelNews ? Labelled::MinScrol : Labelled::Nothing;
}
