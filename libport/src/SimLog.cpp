// SPDX-License-Identifier: GPL-3.0-or-later
#include "SimLog.h"

#include "NoSigpipe.h"
#include "Report.h"
#include "Text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace libport {

namespace {

constexpr int WriteFlags = O_WRONLY | O_APPEND | O_NOCTTY | O_CLOEXEC;

struct Record
{
    FileDescriptor file;
    bool regular = false;
};

using Opened = Outcome<Record>;

std::string kindOf(mode_t mode)
{
    if (S_ISCHR(mode))
        return "a character device (a terminal, a serial port or another device)";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISDIR(mode))
        return "a directory";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

// The process holding the flock of a file, from /proc/locks; 0 when it cannot be told.
pid_t flockHolder(const struct stat &file)
{
    std::FILE *locks = std::fopen("/proc/locks", "re");
    if (!locks)
        return 0;
    pid_t holder = 0;
    char line[256];
    while (holder == 0 && std::fgets(line, sizeof line, locks)) {
        // "1: FLOCK  ADVISORY  WRITE 1234 00:2d:5678 0 EOF"
        char type[16];
        int pid = 0;
        unsigned majorNumber = 0;
        unsigned minorNumber = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, "%*d: %15s %*s %*s %d %x:%x:%lu", type, &pid, &majorNumber,
                        &minorNumber, &inode)
                == 5
            && std::string_view(type) == "FLOCK" && pid > 0
            && makedev(majorNumber, minorNumber) == file.st_dev && inode == file.st_ino)
            holder = pid;
    }
    std::fclose(locks);
    return holder;
}

// Opens, for writing, the file behind a descriptor opened with O_PATH: the very file that was
// looked at, even if the name is changed meanwhile.
FileDescriptor reopen(const FileDescriptor &node, const char *path, int flags)
{
    const std::string self = "/proc/self/fd/" + std::to_string(node.get());
    FileDescriptor file(::open(self.c_str(), flags));
    if (file || errno != ENOENT)
        return file;
    // No /proc: by name, and only if it still leads to the same file.
    file.reset(::open(path, flags | O_NONBLOCK));
    struct stat looked = {};
    struct stat opened = {};
    if (file
        && (::fstat(node.get(), &looked) != 0 || ::fstat(file.get(), &opened) != 0
            || looked.st_dev != opened.st_dev || looked.st_ino != opened.st_ino)) {
        file.reset();
        errno = ESTALE;
    }
    return file;
}

Opened openRecord(const char *path, const std::string &shown)
{
    const auto cannot = [&shown](int error) {
        return Opened::failure("cannot open the simulation log " + shown + ": " + errorText(error));
    };
    for (int attempt = 0; attempt < 3; ++attempt) {
        // O_PATH looks at the node without opening what it is: a device stays untouched.
        FileDescriptor node(::open(path, O_PATH | O_CLOEXEC));
        if (!node) {
            if (errno != ENOENT)
                return cannot(errno);
            // Nothing there: made here, so a regular file.
            FileDescriptor made(::open(path, WriteFlags | O_CREAT | O_EXCL, 0644));
            if (made)
                return Record{std::move(made), true};
            if (errno != EEXIST)
                return cannot(errno);
            // Made by someone else meanwhile, or a symbolic link to a file not there yet,
            // which is made through the link, as for any appended file.
            FileDescriptor through(::open(path, WriteFlags | O_CREAT | O_NONBLOCK, 0644));
            struct stat status = {};
            if (!through)
                return cannot(errno);
            if (::fstat(through.get(), &status) == 0 && S_ISREG(status.st_mode))
                return Record{std::move(through), true};
            continue;
        }
        struct stat status = {};
        if (::fstat(node.get(), &status) != 0)
            return cannot(errno);
        if (S_ISREG(status.st_mode)) {
            FileDescriptor file = reopen(node, path, WriteFlags);
            if (!file)
                return cannot(errno);
            return Record{std::move(file), true};
        }
        if (S_ISFIFO(status.st_mode)) {
            // Without a reader a blocking open would wait for one for ever. Writes stay
            // non-blocking too: a reader that stops reading loses lines, it never stalls
            // the line calls that switch the lamp.
            FileDescriptor file = reopen(node, path, WriteFlags | O_NONBLOCK);
            if (!file && errno == ENXIO)
                return Opened::failure("the simulation log " + shown
                                       + " is a FIFO that no process reads");
            if (!file)
                return cannot(errno);
            return Record{std::move(file), false};
        }
        return Opened::failure("the simulation log " + shown + " is " + kindOf(status.st_mode)
                               + "; it must be a regular file or a FIFO");
    }
    return Opened::failure("cannot open the simulation log " + shown + ": it keeps changing");
}

} // namespace

std::string simLogLine(const timespec &time, std::string_view operation, std::string_view argument)
{
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "%lld.%06ld", static_cast<long long>(time.tv_sec),
                  static_cast<long>(time.tv_nsec / 1000));
    std::string line = stamp;
    line += ' ';
    line += operation;
    if (!argument.empty()) {
        line += ' ';
        line += argument;
    }
    line += '\n';
    return line;
}

Outcome<SimLog> SimLog::open()
{
    const char *path = std::getenv("PORT_SIM_LOG");
    if (!path || !*path)
        return SimLog(FileDescriptor(), false, "standard error");
    const std::string shown = printable(path);
    auto record = openRecord(path, shown);
    if (!record)
        return Outcome<SimLog>::failure(record.error());
    FileDescriptor &file = record.value().file;
    // Two programs on one record would interleave it, as two on one port would fight over it.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error != EWOULDBLOCK)
            return Outcome<SimLog>::failure("cannot lock the simulation log " + shown + ": "
                                            + errorText(error));
        struct stat status = {};
        const pid_t holder = ::fstat(file.get(), &status) == 0 ? flockHolder(status) : 0;
        return Outcome<SimLog>::failure(
            "the simulation log " + shown + " is in use by "
            + (holder > 0 ? "process " + std::to_string(holder) : std::string("another process")));
    }
    return SimLog(std::move(file), record.value().regular, shown);
}

int SimLog::descriptor() const
{
    return m_file ? m_file.get() : STDERR_FILENO;
}

int SimLog::write(std::string_view operation, std::string_view argument)
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::string line = simLogLine(now, operation, argument);
    // The file is this process's alone (flock), so its end is where the line begins.
    const off_t start = m_regular ? ::lseek(descriptor(), 0, SEEK_END) : -1;
    // One write, so that a reader never sees half a line: a line is far shorter than what a
    // pipe writes whole.
    const int error = writeAllNoSigpipe(descriptor(), line);
    if (error != 0 && start >= 0) {
        // Whole lines or nothing; if even this fails the errno told is still the write's.
        [[maybe_unused]] const int cut = ::ftruncate(descriptor(), start);
    }
    return error;
}

int SimLog::lowerLines()
{
    int first = 0;
    for (const char *line : {"TXD", "DTR", "RTS"}) {
        const int error = write(line, "0");
        if (first == 0)
            first = error;
    }
    return first;
}

} // namespace libport
