// SPDX-License-Identifier: GPL-3.0-or-later
#include "CrashLowering.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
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

// A lock file: its path is written while `inUse` is false, and read by the handler only while it
// is true.
struct WatchedLock
{
    std::atomic<bool> inUse{false};
    pid_t owner = 0;
    dev_t device = 0;
    ino_t inode = 0;
    char path[4096] = {};
};
static_assert(std::atomic<bool>::is_always_lock_free);
// A device has a few names to be locked under (lockNames()).
std::array<WatchedLock, 16> watchedLocks;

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

// True when some line was lowered.
bool lowerWatched()
{
    const pid_t self = ::getpid();
    const int lines = TIOCM_DTR | TIOCM_RTS;
    bool lowered = false;
    for (const Watched &slot : watched) {
        const int fd = slot.fd.load();
        if (fd >= 0 && slot.owner.load() == self) {
            ::ioctl(fd, TIOCMBIC, &lines);
            lowered = true;
        }
    }
    return lowered;
}

// Each lock file still this process's, the very file it made.
void removeWatchedLocks()
{
    const pid_t self = ::getpid();
    for (const WatchedLock &lock : watchedLocks) {
        if (!lock.inUse.load() || lock.owner != self)
            continue;
        const int fd = ::open(lock.path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        struct stat status = {};
        if (::fstat(fd, &status) == 0 && status.st_dev == lock.device
            && status.st_ino == lock.inode)
            ::unlink(lock.path);
        ::close(fd);
    }
}

// "port: the process dies by signal 11 with its port open: DTR and RTS lowered, its locks
// removed", made without allocating.
void tellCrash(int signal)
{
    char line[128] = "port: the process dies by signal ";
    std::size_t at = std::strlen(line);
    char digits[12];
    std::size_t count = 0;
    for (auto n = static_cast<unsigned>(signal); count == 0 || n != 0; n /= 10)
        digits[count++] = static_cast<char>('0' + n % 10);
    while (count > 0)
        line[at++] = digits[--count];
    static const char rest[] = " with its port open: DTR and RTS lowered, its locks removed\n";
    std::memcpy(line + at, rest, sizeof rest - 1);
    at += sizeof rest - 1;
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line, at);
}

void resetToDefault(int signal)
{
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    ::sigaction(signal, &fallback, nullptr);
}

// Async-signal-safe throughout: ioctl, getpid, open, fstat, unlink, close, write, sigaction,
// sigprocmask and raise. Told once, however many signals come on the way out.
void onCrash(int signal, siginfo_t *info, void *context)
{
    const int saved = errno;
    static std::atomic<bool> told{false};
    if (lowerWatched()) {
        removeWatchedLocks();
        if (!told.exchange(true))
            tellCrash(signal);
    }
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

// One installed over ours keeps ours as its own previous: then ours stays installed for good,
// and hands every signal on while nothing is watched, as installing it again over the other
// would make the two call each other.
void uninstall()
{
    for (int signal : CrashSignals) {
        struct sigaction current = {};
        if (::sigaction(signal, nullptr, &current) != 0 || !(current.sa_flags & SA_SIGINFO)
            || current.sa_sigaction != onCrash)
            return;
    }
    for (std::size_t i = 0; i < CrashSignals.size(); ++i)
        ::sigaction(CrashSignals[i], &previous[i], nullptr);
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

void watchLockForCrash(const std::string &path, dev_t device, ino_t inode)
{
    const std::lock_guard hold(installing);
    if (path.size() >= sizeof WatchedLock::path)
        return;
    const pid_t self = ::getpid();
    for (WatchedLock &lock : watchedLocks) {
        // Free, or left by the parent this process was forked from.
        if (!lock.inUse.load() || lock.owner != self) {
            lock.inUse.store(false);
            lock.owner = self;
            lock.device = device;
            lock.inode = inode;
            std::memcpy(lock.path, path.c_str(), path.size() + 1);
            lock.inUse.store(true);
            return;
        }
    }
}

void unwatchLockForCrash(const std::string &path)
{
    const std::lock_guard hold(installing);
    for (WatchedLock &lock : watchedLocks) {
        if (lock.inUse.load() && path == lock.path)
            lock.inUse.store(false);
    }
}

} // namespace libport
