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

namespace {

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

TickSource::TickSource(ExposureClock &clock, QObject *parent) : QObject(parent), clock(clock)
{
    clock.useTimer(this);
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
    clock.useTimer(nullptr);
    delete notifier;
    if (fd >= 0)
        ::close(fd);
}

void TickSource::expired()
{
    // Empties the file so that it is readable again only at the next expiry.
    std::uint64_t expiries = 0;
    while (::read(fd, &expiries, sizeof expiries) < 0 && errno == EINTR) { }
    // Woken early on purpose: the rest is slept, so that the tick runs at its deadline.
    if (deadline && Clock::now() < *deadline && *deadline - Clock::now() <= WakeEarly) {
        const timespec at = Clock::timespecOf(*deadline);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) { }
    }
    if (clock.takeTick())
        emit timeout();
}

void TickSource::arm(std::optional<Clock::Time> next)
{
    deadline = next;
    if (fd < 0)
        return; // never started up
    itimerspec when{};
    if (deadline)
        when.it_value = Clock::timespecOf(*deadline - WakeEarly);
    // All zero disarms the timer.
    if (timerfd_settime(fd, TFD_TIMER_ABSTIME, &when, nullptr) != 0)
        qFatal("the countdown's timer cannot be set: %s", strerror(errno));
}
