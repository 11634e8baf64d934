// SPDX-License-Identifier: GPL-3.0-or-later
#include "LampGuard.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <pthread.h>
#include <utility>

namespace {

// The guard whose thread must not call the lines once the process is exiting: exit() from
// anywhere (the toolkit calls it when the display's connection breaks) runs the serial-line
// library's own clean-up, which lowers the lines, while this thread may still be waiting.
std::atomic<LampGuard *> exitingGuard{nullptr};
std::once_flag exitHookRegistered;

} // namespace

LampGuard::Time LampGuard::now()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

LampGuard::LampGuard(InterfaceLines &lines) : lines(lines)
{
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
    endChanged.notify_all();
    keeper.join();
}

void LampGuard::lampOffBy(Time at)
{
    // The thread is told when the lamp goes on, once the line has been driven: waking it here
    // could hand the processor to it between Tdown's start and the lamp's, which would shorten
    // the light on a busy machine.
    const std::lock_guard hold(mutex);
    end = at;
    endKept = false;
    keeperBehind = true;
}

void LampGuard::noEnd()
{
    // Nothing to wake the thread for: with no end it has nothing to do when it looks again.
    const std::lock_guard hold(mutex);
    end.reset();
    endKept = false;
}

std::int16_t LampGuard::OPENCOM(const char *mode)
{
    std::int16_t opened;
    {
        const std::lock_guard hold(mutex);
        opened = lines.OPENCOM(mode);
    }
    // Registered once the library holds its port, so that this runs before the library's own
    // clean-up at exit (they run in the reverse order of their making).
    std::call_once(exitHookRegistered, [] {
        std::atexit([] {
            if (LampGuard *guard = exitingGuard.load()) {
                const std::lock_guard hold(guard->mutex);
                guard->ending = true;
            }
        });
    });
    return opened;
}

void LampGuard::DTR(int state)
{
    bool newEnd = false;
    Time overrun{};
    {
        const std::lock_guard hold(mutex);
        const Time at = now();
        if (state != 0 && end && at > *end + Grace) {
            // A tick that fell due before the end, run only now: the light is over.
            if (lampOn)
                lampOff(at);
        } else if (state != 0) {
            lines.DTR(state);
            lampOn = true;
            newEnd = std::exchange(keeperBehind, false);
        } else {
            lampOff(at);
        }
        overrun = std::exchange(untoldOverrun, Time{});
    }
    if (newEnd)
        endChanged.notify_all();
    if (overrun != Time{})
        tellOverrun(overrun);
}

void LampGuard::RTS(int state)
{
    const std::lock_guard hold(mutex);
    lines.RTS(state);
}

void LampGuard::TXD(int state)
{
    const std::lock_guard hold(mutex);
    lines.TXD(state);
}

void LampGuard::lampOff(Time at)
{
    lines.DTR(0);
    if (lampOn && end && at > *end + Overrun)
        untoldOverrun = at - *end;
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
        if (!end || endKept) {
            endChanged.wait(hold);
            continue;
        }
        // The library's steady clock is CLOCK_MONOTONIC, the clock of the ends.
        const std::chrono::steady_clock::time_point due{
            std::chrono::duration_cast<std::chrono::steady_clock::duration>(*end + Grace)};
        endChanged.wait_until(hold, due);
        // Woken early by a new end, or by the end of the guard: looked at again.
        const Time at = now();
        if (ending || !end || endKept || at <= *end + Grace)
            continue;
        if (lampOn)
            lampOff(at);
        endKept = true;
    }
}
