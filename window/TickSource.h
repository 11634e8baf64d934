// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "ExposureClock.h"
#include "TickTimer.h"

#include <QObject>

#include <optional>

class QSocketNotifier;

// Tdown's timer: a timer file armed at the absolute CLOCK_MONOTONIC deadline the exposure's clock
// gives and read through the event loop. The kernel wakes the loop at the deadline itself, where
// the loop's own timers round their waits to whole milliseconds. Each expiry is reported to the
// clock, and a tick that fell due is told by timeout(): ticks that fell due while the process
// could not run (stopped, starved) come one after another as soon as it runs again.
//
// Waking the event loop through its poll costs a few tenths of a millisecond, which would be
// added to every tick, so the file is armed WakeEarly before the deadline and the last stretch
// is slept with clock_nanosleep to the deadline itself (the thread's timer slack is set to the
// least for that sleep: the kernel arms a timer file without slack, but not a sleep).
class TickSource : public QObject, private TickTimer
{
    Q_OBJECT

public:
    explicit TickSource(ExposureClock &clock, QObject *parent = nullptr);
    ~TickSource() override;

    bool isActive() const { return deadline.has_value(); }
    // False when no timer file could be had (told on standard error): no exposure may start.
    bool isReady() const { return fd >= 0; }
    // How long before a deadline the loop is woken: more than its wake-up takes, even the one in
    // a few hundred on a virtual machine that takes 3-4 ms, and still a short sleep (a third of
    // a screen frame) for the event loop to be held in once a second.
    static constexpr Clock::Time WakeEarly = std::chrono::milliseconds(5);

signals:
    void timeout();

private:
    void arm(std::optional<Clock::Time> next) override;
    void expired();

    ExposureClock &clock;
    std::optional<Clock::Time> deadline;
    int fd = -1;
    QSocketNotifier *notifier = nullptr;
};
