// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceHolders.h"

#include "FileDescriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace port {

namespace {

// A /proc entry's PID, 0 for the entries that are not processes.
pid_t pidOf(const char *name)
{
    long pid = 0;
    for (const char *c = name; *c; ++c) {
        if (*c < '0' || *c > '9' || pid > INT_MAX / 10)
            return 0;
        pid = pid * 10 + (*c - '0');
    }
    return static_cast<pid_t>(pid);
}

// This process as that /proc knows it: in another PID namespace's /proc, getpid() is not it.
pid_t selfIn(int procFd)
{
    char text[32];
    const ssize_t length = ::readlinkat(procFd, "self", text, sizeof text - 1);
    if (length <= 0)
        return ::getpid();
    text[length] = '\0';
    const pid_t pid = pidOf(text);
    return pid > 0 ? pid : ::getpid();
}

// Calls back with each name in a directory below dirFd, until it returns true; whether one did.
// getdents64 with one buffer: the scan reads a few hundred directories, and a directory
// stream would add two fcntl calls and an allocation to each.
template<typename Visit>
bool anyEntry(int dirFd, const char *path, Visit visit)
{
    const FileDescriptor fd(::openat(dirFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return false; // not ours to read, or gone meanwhile
    alignas(8) char buffer[16384];
    for (;;) {
        const long got = ::syscall(SYS_getdents64, fd.get(), buffer, sizeof buffer);
        if (got <= 0)
            return false;
        for (long at = 0; at < got;) {
            const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
            at += entry->d_reclen;
            if (entry->d_name[0] != '.' && visit(fd.get(), entry->d_name))
                return true;
        }
    }
}

// The majors of pseudo-terminal slaves (/dev/pts/N).
bool isPseudoTerminalSlave(dev_t device)
{
    return major(device) >= 136 && major(device) < 144;
}

bool holds(int procFd, const std::string &pid, dev_t device, dev_t filesystem)
{
    const bool sameFilesystemToo = isPseudoTerminalSlave(device);
    return anyEntry(procFd, (pid + "/fd").c_str(), [&](int fds, const char *name) {
        struct stat status
        {
        };
        // Follows the descriptor to its file; pipes and sockets have no device number.
        return ::fstatat(fds, name, &status, 0) == 0 && S_ISCHR(status.st_mode)
            && status.st_rdev == device && (!sameFilesystemToo || status.st_dev == filesystem);
    });
}

std::string commandName(int procFd, const std::string &pid)
{
    const FileDescriptor fd(::openat(procFd, (pid + "/comm").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return "a process";
    char text[64];
    ssize_t got;
    do {
        got = ::read(fd.get(), text, sizeof text);
    } while (got < 0 && errno == EINTR);
    std::string name(text, got > 0 ? static_cast<std::size_t>(got) : 0);
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    return name.empty() ? "a process" : name;
}

} // namespace

std::optional<DeviceHolder> findDeviceHolder(dev_t device, dev_t filesystem,
                                             const std::string &proc)
{
    const FileDescriptor procFd(::open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!procFd)
        return std::nullopt;
    const pid_t self = selfIn(procFd.get());
    std::optional<DeviceHolder> found;
    anyEntry(procFd.get(), ".", [&](int, const char *name) {
        const pid_t pid = pidOf(name);
        if (pid <= 0 || pid == self || !holds(procFd.get(), name, device, filesystem))
            return false;
        found = DeviceHolder{pid, commandName(procFd.get(), name)};
        return true;
    });
    return found;
}

} // namespace port
