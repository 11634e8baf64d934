// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "TickSchedule.h"
#include "WindowControls.h"

#include <QObject>

class QSocketNotifier;

// Tdown: a timer file armed at the schedule's absolute CLOCK_MONOTONIC deadlines and read
// through the event loop. The kernel wakes the loop at the deadline itself, where the loop's
// own timers round their waits to whole milliseconds. Ticks that fell due while the process
// could not run (stopped, starved) come one after another as soon as it runs again. The kernel
// arms a timer file without the thread's timer slack, so PR_SET_TIMERSLACK would only tighten
// the loop's other waits, for more wake-ups and nothing the ticks gain.
class TickSource : public QObject
{
    Q_OBJECT

public:
    explicit TickSource(QObject *parent = nullptr);
    ~TickSource() override;

    void apply(TdownSwitch how);
    bool isActive() const { return schedule.isOn(); }
    static constexpr int IntervalMs = 1000;

signals:
    void timeout();

private:
    void expired();
    void arm();
    static TickSchedule::Time now();

    TickSchedule schedule;
    int fd = -1;
    QSocketNotifier *notifier = nullptr;
};
