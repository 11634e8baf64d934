// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ExposureState.h"

#include <string>

// What a screen reader is told, once, as the exposure changes state: decided from the
// exposure's own notice of its state and from the count the window shows, so every road to a
// state is told alike, a pause by Stop or by the program being held up. Each call gives the
// words to announce, empty for none.
//
// The countdown says the same words while they hold, and labels the control with the focus:
// a screen reader then speaks them first when an operation moves the focus (Start goes out of
// use, Cancel gives the focus to MinScrol), in that one utterance, where a notification of its
// own would come after the focus (Orca 43 queues it) or be cut off by it (Orca 48), and its
// Where Am I reads the state and the time left.
class Announcer
{
public:
    // A fresh start and a resume say that the lamp is on, a pause that it is off, with the
    // time left; back to idle from under way is a cancel; the end, whose box speaks for
    // itself, says nothing.
    std::string stateChanged(const ExposureChange &change);

    // The countdown showing the seconds left: a whole minute is told, unless the last
    // announcement is too recent for it to be news. A new selection after a cancel ends its news.
    std::string countShown(int secondsLeft);

    // The countdown as screen readers are to read it: while an exposure runs or is paused, the
    // state with the time left ("Exposition en cours, 1 minute 30 secondes restantes"); just
    // after a cancel, the cancel; otherwise the time shown ("Temps restant : 1 minute 30
    // secondes"), in words a synthesiser reads well where it would spell "01:30" out.
    std::string countdownName(int secondsShown) const;

    // The controls the countdown labels when they have the focus: the buttons while an exposure
    // is under way, and the minutes' selector, where a cancel puts the focus, while its news holds.
    enum class Labelled { Nothing, Buttons, MinScrol };
    Labelled labelled() const;

    // An exposure is running or paused.
    bool underWay() const
    {
        return state == ExposureState::Running || state == ExposureState::Paused;
    }

private:
    ExposureState state = ExposureState::Idle; // as last told
    bool cancelNews = false;                   // idle by a cancel, until a new selection
    int ticksSinceTold = 0;
};
