// SPDX-License-Identifier: GPL-3.0-or-later
#include "LockFile.h"

#include "CrashLowering.h"
#include "DeviceHolders.h"
#include "FileDescriptor.h"
#include "Report.h"
#include "Text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace libport {

namespace {

constexpr int Attempts = 5;

std::string pidText(pid_t pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

// The PID of a lock file: blanks, digits, an optional line end. Anything else is no PID.
std::optional<pid_t> readPid(int fd)
{
    char buffer[32];
    ssize_t got;
    do {
        got = ::pread(fd, buffer, sizeof buffer, 0);
    } while (got < 0 && errno == EINTR);
    if (got <= 0 || got == static_cast<ssize_t>(sizeof buffer))
        return std::nullopt;
    const std::string_view text(buffer, static_cast<std::size_t>(got));
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    long long pid = 0;
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && pid < 100000000000LL)
        pid = pid * 10 + (text[i++] - '0');
    if (i == digits || pid <= 0 || pid > 0x7fffffff)
        return std::nullopt;
    if (i < text.size() && text[i] == '\n')
        ++i;
    if (i != text.size())
        return std::nullopt;
    return static_cast<pid_t>(pid);
}

bool alive(pid_t pid)
{
    // EPERM: it exists but belongs to someone else.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

} // namespace

Outcome<std::string> lockDirectory()
{
    using Result = Outcome<std::string>;
    const char *directory = std::getenv("PORT_LOCK_DIR");
    if (!directory)
        return std::string("/run/lock");
    if (directory[0] != '/')
        return Result::failure("PORT_LOCK_DIR: " + quoted(directory)
                               + " is not an absolute directory");
    return std::string(directory);
}

namespace {

std::string lastPart(const std::string &path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "pts_3" for /dev/pts/3; nothing for a path outside /dev.
std::optional<std::string> belowDev(const std::string &path)
{
    static const std::string dev = "/dev/";
    if (!path.starts_with(dev) || path.size() == dev.size())
        return std::nullopt;
    std::string name = path.substr(dev.size());
    std::ranges::replace(name, '/', '_');
    return name;
}

// Why the lock open as fd stands in the way, or its dead owner's PID.
struct Verdict
{
    std::optional<std::string> refusal;
    pid_t staleOwner = 0;
};

Verdict judge(int fd, const std::string &shownPath, const std::string &device)
{
    const auto owner = readPid(fd);
    if (!owner)
        return {"the lock file " + shownPath
                    + " holds no process number; remove it if no program uses " + device,
                0};
    // Our own PID in a lock we do not hold: left by an earlier process with the same PID.
    if (*owner != ::getpid() && alive(*owner)) {
        // Named where it can be seen: a second start of the same program, most often.
        const std::string process = "process " + std::to_string(*owner);
        const auto name = processName(*owner);
        return {device + " is in use by "
                    + (name ? printable(*name) + " (" + process + ", lock " + shownPath + ")"
                            : process + " (lock " + shownPath + ")"),
                0};
    }
    return {std::nullopt, *owner};
}

} // namespace

std::vector<std::string> lockNames(const std::string &path, const std::string &resolved)
{
    std::vector<std::string> names;
    const auto add = [&names](std::string name) {
        if (!name.empty() && std::ranges::find(names, name) == names.end())
            names.push_back(std::move(name));
    };
    add(lastPart(resolved));
    if (const auto name = belowDev(resolved))
        add(*name);
    if (path != resolved)
        add(belowDev(path).value_or(lastPart(path)));
    return names;
}

LockFile::LockFile(std::string path, dev_t device, ino_t inode, pid_t staleOwner)
    : m_path(path), m_held(new Held{std::move(path), device, inode}), m_staleOwner(staleOwner)
{
    watchLockForCrash(m_path, device, inode);
}

void LockFile::Release::operator()(Held *held) const
{
    const std::unique_ptr<Held> owned(held);
    unwatchLockForCrash(held->path);
    const FileDescriptor fd(
        ::open(held->path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd)
        return;
    struct stat status = {};
    if (::fstat(fd.get(), &status) == 0 && status.st_dev == held->device
        && status.st_ino == held->inode && readPid(fd.get()) == ::getpid())
        ::unlink(held->path.c_str());
}

namespace {

// What became of a lock file found in the way.
struct Examined
{
    enum class Kind { Gone, Removed, Refused } kind;
    pid_t owner = 0;    // of a removed stale lock
    std::string reason; // of a refusal
};

Examined refused(std::string reason)
{
    return {Examined::Kind::Refused, 0, std::move(reason)};
}

// Looks at the lock at path and removes it if its process is dead.
Examined examine(const std::string &path, const std::string &device)
{
    const std::string shownPath = printable(path);
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        const int error = errno;
        if (error == ENOENT)
            return {Examined::Kind::Gone, 0, {}}; // released meanwhile
        return refused("cannot read the lock file " + shownPath + ": " + errorText(error));
    }
    // Two processes taking over the same stale lock: the flock serialises them, and the one
    // that comes second finds that the name no longer leads to the file it locked.
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0)
        return refused("the lock file " + shownPath + " is being checked by another process");
    struct stat opened = {};
    struct stat named = {};
    if (::fstat(fd.get(), &opened) != 0 || ::stat(path.c_str(), &named) != 0
        || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return {Examined::Kind::Gone, 0, {}};

    const Verdict verdict = judge(fd.get(), shownPath, device);
    if (verdict.refusal)
        return refused(*verdict.refusal);
    if (::unlink(path.c_str()) != 0) {
        const int error = errno;
        return refused("cannot remove the stale lock " + shownPath + " of process "
                       + std::to_string(verdict.staleOwner) + ": " + errorText(error));
    }
    return {Examined::Kind::Removed, verdict.staleOwner, {}};
}

} // namespace

std::string LockFile::pathFor(const std::string &directory, const std::string &name)
{
    return directory + "/LCK.." + name;
}

std::optional<std::string> LockFile::refusal(const std::string &directory, const std::string &name,
                                             const std::string &device)
{
    const std::string path = pathFor(directory, name);
    const FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) {
        const int error = errno;
        // No lock, or no lock directory: taking the lock tells the latter.
        if (error == ENOENT || error == ENOTDIR)
            return std::nullopt;
        return "cannot read the lock file " + printable(path) + ": " + errorText(error);
    }
    return judge(fd.get(), printable(path), device).refusal;
}

Outcome<LockFile> LockFile::take(const std::string &directory, const std::string &name,
                                 const std::string &device)
{
    using Result = Outcome<LockFile>;
    const std::string path = pathFor(directory, name);

    // The lock appears whole or not at all: written under a private name, then linked. link()
    // fails if the name exists, where rename() would silently replace a live lock.
    std::string temporary = directory + "/LTMP.XXXXXX";
    FileDescriptor fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (!fd) {
        const int error = errno;
        return Result::failure("cannot lock " + device + ": " + printable(directory) + ": "
                               + errorText(error));
    }
    struct stat own = {};
    int writeError
        = ::fchmod(fd.get(), 0644) == 0 ? writeAll(fd.get(), pidText(::getpid())) : errno;
    if (writeError == 0 && ::fstat(fd.get(), &own) != 0)
        writeError = errno;
    fd.reset();
    if (writeError != 0) {
        ::unlink(temporary.c_str());
        return Result::failure("cannot lock " + device + ": " + printable(temporary) + ": "
                               + errorText(writeError));
    }
    auto taken = linkInPlace(temporary, path, device, own);
    ::unlink(temporary.c_str()); // linked, or not wanted
    return taken;
}

Outcome<LockFile> LockFile::linkInPlace(const std::string &temporary, const std::string &path,
                                        const std::string &device, const struct stat &own)
{
    using Result = Outcome<LockFile>;
    pid_t staleOwner = 0;
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        if (::link(temporary.c_str(), path.c_str()) == 0)
            return LockFile(path, own.st_dev, own.st_ino, staleOwner);
        const int error = errno;
        if (error != EEXIST)
            return Result::failure("cannot lock " + device + ": " + printable(path) + ": "
                                   + errorText(error));
        const Examined examined = examine(path, device);
        if (examined.kind == Examined::Kind::Refused)
            return Result::failure(examined.reason);
        if (examined.kind == Examined::Kind::Removed)
            staleOwner = examined.owner;
    }
    return Result::failure("cannot take the lock " + printable(path) + ": it keeps changing");
}

bool LockFile::stillHeld() const
{
    if (!m_held)
        return false;
    const FileDescriptor fd(::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd)
        return false;
    struct stat status = {};
    return ::fstat(fd.get(), &status) == 0 && status.st_dev == m_held->device
        && status.st_ino == m_held->inode && readPid(fd.get()) == ::getpid();
}

} // namespace libport
