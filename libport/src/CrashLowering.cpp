// SPDX-License-Identifier: GPL-3.0-or-later
#include "CrashLowering.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <mutex>

namespace libport {

namespace {

constexpr std::array<int, 5> CrashSignals = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

// What the handler reads: lock-free atomics only, as a signal may come on any thread at any
// moment, the library's own calls included.
struct Watched
{
    std::atomic<int> fd{-1};
    std::atomic<pid_t> owner{0};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<pid_t>::is_always_lock_free);

// More than the library ever holds at once (one port, and the test's own devices).
std::array<Watched, 8> watched;

// The handlers there were before ours, by the index of their signal; written only while ours
// are not installed.
std::array<struct sigaction, CrashSignals.size()> previous{};

std::mutex installing;  // never taken in the handler
bool installed = false; // under `installing`

std::size_t indexOf(int signal)
{
    std::size_t i = 0;
    while (i + 1 < CrashSignals.size() && CrashSignals[i] != signal)
        ++i;
    return i;
}

void lowerWatched()
{
    const pid_t self = ::getpid();
    const int lines = TIOCM_DTR | TIOCM_RTS;
    for (const Watched &slot : watched) {
        const int fd = slot.fd.load();
        if (fd >= 0 && slot.owner.load() == self)
            ::ioctl(fd, TIOCMBIC, &lines);
    }
}

void resetToDefault(int signal)
{
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
}

// Async-signal-safe throughout: ioctl, getpid, sigaction, sigprocmask and raise.
void onCrash(int signal, siginfo_t *info, void *context)
{
    const int saved = errno;
    lowerWatched();
    const struct sigaction &before = previous[indexOf(signal)];
    // A fault (si_code > 0) comes again as soon as the handler returns, at the same
    // instruction; a signal that was sent (abort's raise, a kill) has to be sent again.
    const bool fault = info && info->si_code > 0;
    if (!(before.sa_flags & SA_SIGINFO)
        && (before.sa_handler == SIG_DFL || before.sa_handler == SIG_IGN)) {
        // The kernel does not let a fault be ignored: it takes the default action.
        if (before.sa_handler == SIG_DFL || fault) {
            resetToDefault(signal);
            if (!fault)
                ::raise(signal); // blocked while this runs: delivered as it returns
        }
        errno = saved;
        return;
    }
    // The handler that was there, as the kernel would have run it.
    ::sigprocmask(SIG_BLOCK, &before.sa_mask, nullptr);
    if (static_cast<unsigned>(before.sa_flags) & SA_RESETHAND) // an unsigned flag in an int
        resetToDefault(signal);
    errno = saved;
    if (before.sa_flags & SA_SIGINFO)
        before.sa_sigaction(signal, info, context);
    else
        before.sa_handler(signal);
}

void install()
{
    struct sigaction ours = {};
    ours.sa_sigaction = onCrash;
    sigemptyset(&ours.sa_mask);
    // On the alternate stack where one is set up (a sanitizer's), so that a stack overflow's
    // SIGSEGV still runs it.
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    for (std::size_t i = 0; i < CrashSignals.size(); ++i)
        ::sigaction(CrashSignals[i], &ours, &previous[i]);
    installed = true;
}

void uninstall()
{
    for (std::size_t i = 0; i < CrashSignals.size(); ++i) {
        struct sigaction current = {};
        // One installed over ours keeps ours as its own previous: left as it is.
        if (::sigaction(CrashSignals[i], nullptr, &current) == 0 && (current.sa_flags & SA_SIGINFO)
            && current.sa_sigaction == onCrash)
            ::sigaction(CrashSignals[i], &previous[i], nullptr);
    }
    installed = false;
}

} // namespace

void watchForCrash(int fd)
{
    if (fd < 0)
        return;
    const std::lock_guard hold(installing);
    const pid_t self = ::getpid();
    for (Watched &slot : watched) {
        // Free, or left by the parent this process was forked from.
        if (slot.fd.load() < 0 || slot.owner.load() != self) {
            slot.fd.store(-1);
            slot.owner.store(self);
            slot.fd.store(fd);
            if (!installed)
                install();
            return;
        }
    }
}

void unwatchForCrash(int fd)
{
    if (fd < 0)
        return;
    const std::lock_guard hold(installing);
    const pid_t self = ::getpid();
    bool more = false;
    for (Watched &slot : watched) {
        if (slot.fd.load() == fd)
            slot.fd.store(-1); // a forked child's inherited one too
        else if (slot.fd.load() >= 0 && slot.owner.load() == self)
            more = true;
    }
    if (!more && installed)
        uninstall();
}

} // namespace libport
