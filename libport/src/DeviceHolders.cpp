// SPDX-License-Identifier: GPL-3.0-or-later
#include "DeviceHolders.h"

#include "FileDescriptor.h"
#include "Report.h"
#include "Text.h"

#include <linux/kcmp.h>
#include <linux/magic.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>
#include <vector>

namespace libport {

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

// The majors of pseudo-terminal slaves (/dev/pts/N).
bool isPseudoTerminalSlave(dev_t device)
{
    return major(device) >= 136 && major(device) < 144;
}

// errno values of a look into /proc that leave the answer whole: a process that is not ours
// to read, or one that ended meanwhile (its directory, or one of its descriptors, gone).
bool isSkipped(int error)
{
    return error == EACCES || error == EPERM || error == ENOENT || error == ESRCH;
}

// One scan of /proc for the holders of one device. The first failure that hides part of the
// answer (no descriptor or no memory left) ends it, and is kept.
class Scan
{
public:
    Scan(std::string procName, int procFd, dev_t device, dev_t filesystem)
        : m_procName(std::move(procName)),
          m_procFd(procFd),
          m_device(device),
          m_filesystem(filesystem),
          m_sameFilesystemToo(isPseudoTerminalSlave(device)),
          m_self(selfIn(procFd)),
          // kcmp() takes PIDs of this process's namespace: those of another /proc could
          // name other processes.
          m_compareTables(m_self == ::getpid())
    {
    }

    // This process, in the PIDs of the /proc scanned.
    pid_t self() const { return m_self; }

    bool failed() const { return !m_failure.empty(); }
    const std::string &failure() const { return m_failure; }

    // Whether the process `pid` (a /proc entry's name) has the device open in any of its
    // threads' tables.
    bool holds(const char *pid)
    {
        const std::string process = pid;
        m_leaderTable.clear();
        m_skipped = false;
        if (tableHolds(process + "/fd", &m_leaderTable) || failed())
            return true; // found, or no answer: the caller looks at failed()
        if (m_skipped && m_leaderTable.empty())
            return false; // not ours to read, or gone: its threads are no more readable
        // The task directory's link count is two more than the threads: with one, its table
        // was the one just read, and no listing is needed.
        struct stat tasks = {};
        if (::fstatat(m_procFd, (process + "/task").c_str(), &tasks, 0) == 0 && tasks.st_nlink == 3)
            return false;
        std::ranges::sort(m_leaderTable);
        // The threads: most share the main thread's table, which was just read; one whose main
        // thread has ended (its table is empty then) or that has a table of its own is read.
        const pid_t leader = pidOf(pid);
        return anyEntry(m_procFd, process + "/task", false,
                        [&](int, const char *task) {
                            const pid_t thread = pidOf(task);
                            const std::string table = process + "/task/" + task + "/fd";
                            if (thread <= 0 || thread == leader
                                || sharesTable(leader, thread, table))
                                return false;
                            return tableHolds(table, nullptr);
                        })
            || failed();
    }

    // Calls back with each name in the directory `path` below dirFd, until it returns true;
    // whether one did, or the scan failed meanwhile. A directory that may be skipped (see
    // isSkipped) is not a failure unless `required`. getdents64 with one buffer: the scan reads a
    // few hundred directories, and a directory stream would add two fcntl calls and an allocation
    // to each.
    template<typename Visit>
    bool anyEntry(int dirFd, const std::string &path, bool required, Visit visit)
    {
        const FileDescriptor fd(::openat(dirFd, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd)
            return fail(path, errno, required);
        alignas(8) char buffer[16384];
        for (;;) {
            const long got = ::syscall(SYS_getdents64, fd.get(), buffer, sizeof buffer);
            if (got == 0)
                return false;
            if (got < 0)
                return fail(path, errno, required);
            for (long at = 0; at < got;) {
                const auto *entry = reinterpret_cast<const dirent64 *>(buffer + at);
                at += entry->d_reclen;
                if (entry->d_name[0] != '.' && (visit(fd.get(), entry->d_name) || failed()))
                    return true;
            }
        }
    }

private:
    // Whether a thread's table is the main thread's, read already. kcmp() tells for sure; where
    // it is refused (a container's seccomp filter) a table with the same descriptor numbers is
    // taken for it, which costs a listing instead of a look at every descriptor of every
    // thread (a program with fifty threads and three hundred descriptors each would make the
    // open take tens of milliseconds).
    bool sharesTable(pid_t leader, pid_t thread, const std::string &table)
    {
        if (m_compareTables) {
            const long same = ::syscall(SYS_kcmp, leader, thread, KCMP_FILES, 0UL, 0UL);
            if (same >= 0)
                return same == 0;
            // Not in this kernel, or filtered out: this process's table could be read, so a
            // refusal is not for want of rights over it.
            if (errno == ENOSYS || errno == EPERM)
                m_compareTables = false;
        }
        m_threadTable.clear();
        anyEntry(m_procFd, table, false, [&](int, const char *name) {
            m_threadTable.push_back(pidOf(name));
            return false;
        });
        std::ranges::sort(m_threadTable);
        return !failed() && m_threadTable == m_leaderTable;
    }

    // numbers: if given, gets the table's descriptor numbers.
    bool tableHolds(const std::string &table, std::vector<int> *numbers)
    {
        return anyEntry(m_procFd, table, false, [&](int fds, const char *name) {
            if (numbers)
                numbers->push_back(pidOf(name));
            struct stat status = {};
            // Follows the descriptor to its file; pipes and sockets have no device number.
            if (::fstatat(fds, name, &status, 0) != 0) {
                fail(table + "/" + name, errno, false);
                return false;
            }
            return S_ISCHR(status.st_mode) && status.st_rdev == m_device
                && (!m_sameFilesystemToo || status.st_dev == m_filesystem);
        });
    }

    // Keeps a failure that hides part of the answer; false, so that a skipped one reads as
    // "not here".
    bool fail(const std::string &path, int error, bool required)
    {
        m_skipped = m_skipped || isSkipped(error);
        if ((required || !isSkipped(error)) && m_failure.empty())
            m_failure
                = m_procName + (path == "." ? std::string() : "/" + path) + ": " + errorText(error);
        return false;
    }

    std::string m_procName; // for messages
    int m_procFd;
    dev_t m_device;
    dev_t m_filesystem;
    bool m_sameFilesystemToo;
    pid_t m_self;
    bool m_compareTables;
    bool m_skipped = false;         // something was skipped since holds() began
    std::vector<int> m_leaderTable; // the descriptor numbers of the process looked at
    std::vector<int> m_threadTable; // and of one of its threads
    std::string m_failure;
};

// Its command name, or nothing where it cannot be read (gone meanwhile, /proc mounted with
// hidepid).
std::optional<std::string> commandName(int procFd, const std::string &pid)
{
    const FileDescriptor fd(::openat(procFd, (pid + "/comm").c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return std::nullopt;
    char text[64];
    ssize_t got;
    do {
        got = ::read(fd.get(), text, sizeof text);
    } while (got < 0 && errno == EINTR);
    std::string name(text, got > 0 ? static_cast<std::size_t>(got) : 0);
    if (!name.empty() && name.back() == '\n')
        name.pop_back();
    if (name.empty())
        return std::nullopt;
    return name;
}

} // namespace

Outcome<std::optional<DeviceHolder>> findDeviceHolder(dev_t device, dev_t filesystem,
                                                      const std::string &proc)
{
    using Result = Outcome<std::optional<DeviceHolder>>;
    const std::string shown = printable(proc);
    const FileDescriptor procFd(::open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Not mounted, the directory under it is empty: no process to see is no answer either.
    struct statfs filesystemOfProc = {};
    if (!procFd || ::fstatfs(procFd.get(), &filesystemOfProc) != 0) {
        const int error = errno;
        return Result::failure(shown + ": " + errorText(error));
    }
    if (filesystemOfProc.f_type != PROC_SUPER_MAGIC)
        return Result::failure(shown + " is not mounted");
    Scan scan(shown, procFd.get(), device, filesystem);
    const pid_t self = scan.self();
    std::optional<DeviceHolder> found;
    scan.anyEntry(procFd.get(), ".", true, [&](int, const char *name) {
        const pid_t pid = pidOf(name);
        if (pid <= 0 || pid == self || !scan.holds(name))
            return false;
        if (!scan.failed())
            found = DeviceHolder{pid, commandName(procFd.get(), name).value_or("a process")};
        return true;
    });
    if (scan.failed())
        return Result::failure(scan.failure());
    return found;
}

std::optional<std::string> processName(pid_t pid, const std::string &proc)
{
    const FileDescriptor procFd(::open(proc.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!procFd)
        return std::nullopt;
    return commandName(procFd.get(), std::to_string(pid));
}

} // namespace libport
