// SPDX-License-Identifier: GPL-3.0-or-later
#include "LampGuard.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>
#include <utility>

namespace {

// The guard whose thread must not call the lines once the process is exiting: exit() from
// anywhere (the toolkit calls it when the display's connection breaks) runs the serial-line
// library's own clean-up, which lowers the lines, while this thread may still be waiting.
std::atomic<LampGuard *> exitingGuard{nullptr};
std::once_flag exitHookRegistered;

// The keeper cannot go without its wake-ups: the lamp's end would go unkept.
int checked(int fd, const char *what)
{
    if (fd < 0) {
        std::fprintf(stderr, "palvrin: no %s for the lamp guard: %s\n", what, std::strerror(errno));
        std::exit(EXIT_FAILURE);
    }
    return fd;
}

// The wall clock's timer, set far ahead: the kernel cancels it whenever the wall clock is set,
// and it sets it at every wake from sleep, which wakes the keeper then.
void armClockTimer(int fd)
{
    itimerspec when{};
    when.it_value.tv_sec = time_t(1) << 40; // tens of thousands of years on
    timerfd_settime(fd, TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &when, nullptr);
}

void drain(int fd)
{
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) { }
}

} // namespace

LampGuard::Time LampGuard::sleptSoFar()
{
    // Read close together: the difference moves only while the machine sleeps.
    const Time monotonic = Clock::now();
    const Time boot = Clock::read(CLOCK_BOOTTIME);
    return boot - monotonic;
}

LampGuard::LampGuard(InterfaceLines &lines, SleepClock slept)
    : lines(lines), slept(slept), sleptBefore(slept())
{
    wakeFd = checked(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "event file");
    endTimer = checked(timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK), "timer file");
    clockTimer = checked(timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK), "timer file");
    armClockTimer(clockTimer);

    // Signals are the window's thread's business: this one never sees them, so no wait of
    // its own is cut short and no handler runs here.
    sigset_t all, before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    keeper = std::thread(&LampGuard::keepEnds, this);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    exitingGuard = this;
}

LampGuard::~LampGuard()
{
    exitingGuard = nullptr;
    {
        const std::lock_guard hold(mutex);
        ending = true;
    }
    wakeKeeper();
    keeper.join();
    ::close(wakeFd);
    ::close(endTimer);
    ::close(clockTimer);
}

void LampGuard::wakeKeeper()
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t written = ::write(wakeFd, &one, sizeof one);
}

void LampGuard::lampOffBy(Time at)
{
    // A fresh start's end comes before its raise (ExposureClock says why). The thread is told
    // when the lamp goes on, once the line has been driven: waking it here could hand the
    // processor to it between Tdown's start and the lamp's, which would shorten the light on a
    // busy machine.
    bool lit;
    {
        const std::lock_guard hold(mutex);
        end = at;
        endKept = false;
        lit = lampOn;
        keeperBehind = !lit;
    }
    // A resume's end comes once the lamp is back on: nothing to wait for then.
    if (lit)
        wakeKeeper();
}

void LampGuard::noEnd()
{
    // Nothing to wake the thread for: with no end it has nothing to do when it looks again.
    const std::lock_guard hold(mutex);
    end.reset();
    endKept = false;
}

LampGuard::Time LampGuard::lampSwitchedAt()
{
    const std::lock_guard hold(mutex);
    return switchedAt;
}

bool LampGuard::lampLit()
{
    const std::lock_guard hold(mutex);
    return lampOn;
}

void LampGuard::onSleep(std::function<void()> found)
{
    // Once this returns, the one replaced is not running and will not run again.
    const std::lock_guard hold(telling);
    sleepFound = std::move(found);
}

std::optional<LampGuard::Time> LampGuard::takeSleep()
{
    const std::lock_guard hold(mutex);
    lookForSleep();
    if (!std::exchange(sleepUntaken, false))
        return std::nullopt;
    return std::exchange(untakenSleep, Time{});
}

bool LampGuard::lookForSleep()
{
    const Time sofar = slept();
    if (sofar - sleptBefore < SleepFound)
        return false;
    untakenSleep += sofar - sleptBefore;
    sleptBefore = sofar;
    sleepUntaken = true;
    if (lampOn)
        lampOff(Why::Sleep);
    return true;
}

void LampGuard::tellSleep()
{
    const std::lock_guard hold(telling);
    if (sleepFound)
        sleepFound();
}

std::int16_t LampGuard::OPENCOM(const char *mode)
{
    std::int16_t opened;
    {
        const std::lock_guard hold(mutex);
        opened = ending ? 0 : lines.OPENCOM(mode);
    }
    // Registered once the library holds its port, so that this runs before the library's own
    // clean-up at exit (they run in the reverse order of their making).
    std::call_once(exitHookRegistered, [] {
        std::atexit([] {
            if (LampGuard *guard = exitingGuard.load())
                guard->stopLineCalls();
        });
    });
    return opened;
}

void LampGuard::stopLineCalls()
{
    const std::lock_guard hold(mutex);
    ending = true;
}

bool LampGuard::DTR(int state)
{
    bool newEnd = false;
    bool sleepFoundNow = false;
    bool set = false;
    Time overrun{};
    {
        const std::lock_guard hold(mutex);
        if (ending)
            return false;
        const Time at = Clock::now();
        if (state != 0)
            sleepFoundNow = lookForSleep();
        if (state != 0 && (sleepUntaken || (end && at > *end + Grace))) {
            // After a sleep the window has not taken yet, or a tick that fell due before the
            // end, run only now: the lamp stays off. The raise of a resume (no end) or of a
            // fresh start (its end just given) gives its light here, none.
            if (lampOn) {
                lampOff();
            } else if (!end || keeperBehind) {
                switchedAt = at;
                keeperBehind = false;
            }
        } else if (state != 0) {
            const Time called = Clock::now();
            set = lines.DTR(state);
            // The light counts from the raise that reached the line. One that did not (the
            // device gone, and not back) lights nothing: the exposure waits for one that does,
            // and the lamp is on for the guard only once one has.
            if (!lampOn)
                switchedAt = reachedAt(called);
            if (set) {
                newEnd = std::exchange(keeperBehind, false) || !lampOn;
                lampOn = true;
            }
        } else {
            lampOff();
            set = lastLowered;
        }
        overrun = std::exchange(untoldOverrun, Time{});
    }
    if (newEnd)
        wakeKeeper();
    if (sleepFoundNow)
        tellSleep();
    if (overrun != Time{})
        tellOverrun(overrun);
    return set;
}

void LampGuard::RTS(int state)
{
    const std::lock_guard hold(mutex);
    if (!ending)
        lines.RTS(state);
}

void LampGuard::TXD(int state)
{
    const std::lock_guard hold(mutex);
    if (!ending)
        lines.TXD(state);
}

LampGuard::Time LampGuard::reachedAt(Time called)
{
    const Time returned = Clock::now();
    return returned - called > SlowCall ? returned : called;
}

void LampGuard::lampOff(Why why)
{
    const Time called = Clock::now();
    lastLowered = lines.DTR(0);
    const Time at = reachedAt(called);
    if (lampOn && why == Why::Ordered && end && at > *end + Overrun)
        untoldOverrun = at - *end;
    if (lampOn)
        switchedAt = at;
    lampOn = false;
}

void LampGuard::tellOverrun(Time overrun)
{
    // Nothing else to do if it fails; SIGPIPE is ignored by the program.
    std::fprintf(stderr,
                 "palvrin: the lamp went off %.1f s after the end of the exposure: the program was"
                 " held up (stopped, or given no processor time) and could not switch it off in"
                 " time\n",
                 std::chrono::duration<double>(overrun).count());
}

void LampGuard::keepEnds()
{
    std::unique_lock hold(mutex);
    while (!ending) {
        itimerspec when{}; // all zero disarms
        if (end && !endKept)
            when.it_value = Clock::timespecOf(*end + Grace);
        hold.unlock();
        timerfd_settime(endTimer, TFD_TIMER_ABSTIME, &when, nullptr);
        // Woken by a new end or the guard's end (the event file), by the end itself, or at
        // wake from sleep; changes made meanwhile have written the event file.
        pollfd fds[] = {{wakeFd, POLLIN, 0}, {endTimer, POLLIN, 0}, {clockTimer, POLLIN, 0}};
        while (::poll(fds, 3, -1) < 0 && errno == EINTR) { }
        drain(wakeFd);
        drain(endTimer);
        if (fds[2].revents != 0) {
            drain(clockTimer); // ECANCELED: the wall clock was set, or the machine woke
            armClockTimer(clockTimer);
        }
        hold.lock();
        if (ending)
            break;
        const Time at = Clock::now();
        if (lookForSleep()) {
            hold.unlock();
            tellSleep();
            hold.lock();
            continue;
        }
        if (!end || endKept || at <= *end + Grace)
            continue;
        if (lampOn)
            lampOff();
        endKept = true;
    }
}
