// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "Clock.h"
#include "LampKeeper.h"
#include "TickSchedule.h"
#include "TickTimer.h"
#include "WindowControls.h"

#include <functional>
#include <optional>

// The exposure's time: Tdown's schedule, its pauses, the lamp's end and the machine's sleep. The
// exposure switches Tdown here. A pause and a resume are counted from the instants the lamp's
// own line calls switched it (the guard keeps them), each end is given to the guard, which
// switches the lamp off itself if the window is held up past it, and Tdown's timer is set at the
// next deadline. The timer reports each expiry back (takeTick), and the exposure ticks when one
// fell due. The instants counted depend on whether the lamp's line call came before Tdown's
// switch or after it: the exposure keeps that order (Exposure.cpp, lampFirst).
class ExposureClock
{
public:
    using Time = Clock::Time;

    // `now` is Clock's unless a test gives a virtual one.
    explicit ExposureClock(LampKeeper &guard, std::function<Time()> now = &Clock::now);

    // Tdown's timer: none until given, and taken back (nullptr) before it goes.
    void useTimer(TickTimer *timer);

    // Tdown's deadlines are TickSchedule's. ticksLeft: the ticks still to come (Counter); at a
    // fresh start or a resume the lamp is to go off at the last of them.
    void switchTdown(TdownSwitch how, int ticksLeft);

    // A raise of a fresh start, or of a tick awaiting the lamp, has returned: the light counts
    // from it, as a raise that had to open the device again (an adapter back under another
    // name) reached the line only then, and from none that did not reach it.
    void lampRaised();
    // Just after a pause: the ticks that had fallen due before it and were not taken yet (the
    // process held up, or frozen while the machine went to sleep) are counted now, so that the
    // time left shown is the time a resume gives. Returns how many.
    int takeOverdue();

    // A fresh start's or a resume's raise did not reach the line (the device gone, and not back
    // yet): nothing is counted until one does. Tdown stays on meanwhile, and each of its ticks,
    // LampRetry apart, only raises the lamp again.
    static constexpr Time LampRetry = std::chrono::milliseconds(100);
    bool awaitingLamp() const { return awaiting; }

    bool isOn() const { return schedule.isOn() || awaiting; }
    // The deadline of the next tick; meaningful while on.
    Time next() const { return awaiting ? retryAt : schedule.next(); }
    bool isDue(Time at) const { return awaiting ? at >= retryAt : schedule.isDue(at); }
    // Tdown's timer has expired: true when a tick has fallen due. It is then taken, and the
    // timer is set for the next before the tick runs, which may switch Tdown.
    bool takeTick();

    // The machine's sleep, found by the guard at wake, from its thread or in a line call.
    void onSleep(std::function<void()> found);
    // How long the machine has slept since this last said so, if it has; until it has been
    // asked, the guard keeps the lamp off.
    std::optional<Time> takeSleep();

private:
    void arm();
    void awaitLamp(int ticksLeft);

    LampKeeper &guard;
    std::function<Time()> now;
    TickSchedule schedule;
    TickTimer *timer = nullptr;
    Time freshStartAt{};   // of the running exposure
    int freshTicks = 0;    // its ticks, counted from there
    bool awaiting = false; // for a raise that reaches the line
    int awaitedTicks = 0;  // the ticks left once it has
    Time retryAt{};        // the next raise tried
};
