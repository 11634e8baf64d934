// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where an exposure stands, as the exposure's fields make it (Exposure::state).
enum class ExposureState {
    Idle,    // nothing under way: a selection may be made
    Running, // the lamp is on, counting down (or its raise being tried again)
    Paused,  // the lamp off, time left: Start resumes, or starts afresh after a new selection
    Ending,  // the time has run out and the lamp is off: the end told, the reset still to come
};

// A change of state, with the time left as it then stands (Counter).
struct ExposureChange
{
    ExposureState from;
    ExposureState to;
    int secondsLeft;
};

// Told once each time the exposure's state changes, and never when it does not, in the turn
// of the operation that changed it: after the lamp's lowering, before its raise.
class ExposureStateListener
{
public:
    virtual ~ExposureStateListener() = default;
    virtual void stateChanged(const ExposureChange &change) = 0;
};
