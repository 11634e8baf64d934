// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceHolders.h"

#include "FileDescriptor.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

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

struct DirCloser
{
    void operator()(DIR *dir) const { ::closedir(dir); }
};
using Directory = std::unique_ptr<DIR, DirCloser>;

// Opens a directory below dirFd; the stream owns the descriptor.
Directory openDirectory(int dirFd, const char *path)
{
    FileDescriptor fd(::openat(dirFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return nullptr;
    Directory dir(::fdopendir(fd.get()));
    if (dir)
        fd.release();
    return dir;
}

bool holds(int procFd, const std::string &pid, dev_t device)
{
    const Directory fds = openDirectory(procFd, (pid + "/fd").c_str());
    if (!fds)
        return false; // not ours to read, or gone meanwhile
    const int fdsFd = ::dirfd(fds.get());
    while (const dirent *entry = ::readdir(fds.get())) {
        if (entry->d_name[0] == '.')
            continue;
        struct stat status
        {
        };
        // Follows the descriptor to its file; pipes and sockets have no device number.
        if (::fstatat(fdsFd, entry->d_name, &status, 0) == 0 && S_ISCHR(status.st_mode)
            && status.st_rdev == device)
            return true;
    }
    return false;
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

std::optional<DeviceHolder> findDeviceHolder(dev_t device, const std::string &proc)
{
    const Directory processes = openDirectory(AT_FDCWD, proc.c_str());
    if (!processes)
        return std::nullopt;
    const int procFd = ::dirfd(processes.get());
    const pid_t self = selfIn(procFd);
    while (const dirent *entry = ::readdir(processes.get())) {
        const pid_t pid = pidOf(entry->d_name);
        if (pid <= 0 || pid == self)
            continue;
        const std::string name = entry->d_name;
        if (holds(procFd, name, device))
            return DeviceHolder{pid, commandName(procFd, name)};
    }
    return std::nullopt;
}

} // namespace port
