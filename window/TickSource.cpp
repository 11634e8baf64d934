// SPDX-License-Identifier: GPL-3.0-or-later
#include "TickSource.h"

#include <QSocketNotifier>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/timerfd.h>
#include <unistd.h>

static_assert(TickSchedule::Interval == std::chrono::milliseconds(TickSource::IntervalMs));

namespace {

TickSchedule::Time now()
{
    return LampGuard::now();
}

// A short time slice for this thread (Linux 6.12 and later; older kernels refuse it and nothing
// changes): on a busy machine the scheduler then lets it in as soon as its sleep to a deadline
// ends, instead of at the end of the running program's longer slice.
void askShortSlice()
{
    struct
    {
        std::uint32_t size, policy;
        std::uint64_t flags;
        std::int32_t nice;
        std::uint32_t priority;
        std::uint64_t runtime, deadline, period;
    } attributes{};
    attributes.size = sizeof attributes;
    attributes.policy = SCHED_OTHER;
    attributes.runtime = 500'000; // ns
    syscall(SYS_sched_setattr, 0, &attributes, 0U);
}

} // namespace

TickSource::TickSource(LampGuard &guard, QObject *parent) : QObject(parent), guard(guard)
{
    fd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (fd < 0) {
        // Told here, while errno says why; the window then refuses to start up.
        const int error = errno;
        std::fprintf(stderr, "palvrin: no timer file for the countdown: %s%s\n", strerror(error),
                     error == EMFILE ? " (the descriptor limit, ulimit -n, is too low)" : "");
        return;
    }
    // Only the last stretch before a deadline is slept; a nanosecond of slack keeps it exact.
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
    askShortSlice();
    notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &TickSource::expired);
}

TickSource::~TickSource()
{
    delete notifier;
    if (fd >= 0)
        ::close(fd);
}

void TickSource::apply(TdownSwitch how, int ticksLeft)
{
    switch (how) {
    case TdownSwitch::FreshStart: schedule.freshStart(now()); break;
    // Told just after the line call that switched the lamp: its instant is the one counted.
    case TdownSwitch::Pause: schedule.pause(guard.lampSwitchedAt()); break;
    case TdownSwitch::Resume: schedule.resume(guard.lampSwitchedAt()); break;
    case TdownSwitch::Off: schedule.off(); break;
    }
    arm();
    // A fresh start's end is given before the lamp goes on, a resume's just after. Off keeps
    // the end it had: the lamp goes off just after.
    if (how == TdownSwitch::FreshStart || how == TdownSwitch::Resume)
        guard.lampOffBy(schedule.lampOff(ticksLeft));
    else if (how == TdownSwitch::Pause)
        guard.noEnd();
}

void TickSource::expired()
{
    // Empties the file so that it is readable again only at the next expiry.
    std::uint64_t expiries = 0;
    while (::read(fd, &expiries, sizeof expiries) < 0 && errno == EINTR) { }
    // Woken early on purpose: the rest is slept, so that the tick runs at its deadline.
    if (schedule.isOn() && !schedule.isDue(now()) && schedule.next() - now() <= WakeEarly) {
        const auto deadline = schedule.next().count();
        const timespec at{time_t(deadline / 1'000'000'000), long(deadline % 1'000'000'000)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) { }
    }
    // Nothing when switched off or re-armed since the file became readable.
    if (!schedule.isDue(now())) {
        arm();
        return;
    }
    schedule.taken();
    // Armed before the tick runs, which may switch Tdown off or pause it. A deadline that has
    // passed already (a stall) makes the file readable at once: the next tick follows in the
    // next pass of the event loop, and none after Tdown has been switched off.
    arm();
    emit timeout();
}

void TickSource::arm()
{
    if (fd < 0)
        return; // never started up
    itimerspec when{};
    if (schedule.isOn()) {
        const auto next = (schedule.next() - WakeEarly).count();
        when.it_value.tv_sec = time_t(next / 1'000'000'000);
        when.it_value.tv_nsec = long(next % 1'000'000'000);
    }
    // All zero disarms the timer.
    if (timerfd_settime(fd, TFD_TIMER_ABSTIME, &when, nullptr) != 0)
        qFatal("the countdown's timer cannot be set: %s", strerror(errno));
}
