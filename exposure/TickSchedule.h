// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <chrono>

// When Tdown's ticks fall due: every interval from the fresh start, on absolute deadlines, so
// a late tick never pushes the later ones back. A pause keeps what was left of the running
// interval and a resume counts that rest first, so the deadlines shift by the time paused and
// by nothing else. Plain arithmetic on the times it is given: it reads no clock.
class TickSchedule
{
public:
    using Time = std::chrono::nanoseconds; // on Clock
    static constexpr Time Interval = std::chrono::milliseconds(1000);

    void freshStart(Time now);
    void pause(Time now);
    void resume(Time now);
    void off();

    bool isOn() const { return on; }
    // The deadline of the next tick; meaningful while on.
    Time next() const { return deadline; }
    // While on, the next tick has fallen due.
    bool isDue(Time now) const { return on && now >= deadline; }
    // The deadline of the `ticks`-th tick from now on, the first being next(): when the lamp
    // goes off with that many ticks left. Meaningful while on.
    Time lampOff(int ticks) const;
    // The tick that fell due is taken: the next one is an interval after its deadline, which
    // may already be past after a stall.
    void taken();
    // Paused: the ticks whose deadlines had passed when the pause came and that were not taken
    // (the process was held up, or frozen for the machine's sleep) are taken now, and the rest of
    // the interval they leave is kept. Returns how many.
    int takeOverdue();

private:
    bool on = false;
    Time deadline{};
    Time left = Interval; // of the running interval, kept through a pause
};
