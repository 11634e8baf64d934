#include "LockFile.h"

#include "Report.h"
#include "Text.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace port {

namespace {

constexpr int Attempts = 5;

std::string pidText(pid_t pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
    return text;
}

bool writeAll(int fd, const std::string &text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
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

std::string lockName(const std::string &resolvedDevice)
{
    const std::size_t slash = resolvedDevice.rfind('/');
    return slash == std::string::npos ? resolvedDevice : resolvedDevice.substr(slash + 1);
}

LockFile::LockFile(std::string path, dev_t device, ino_t inode, pid_t staleOwner)
    : m_path(std::move(path)),
      m_device(device),
      m_inode(inode),
      m_staleOwner(staleOwner),
      m_held(true)
{
}

LockFile::LockFile(LockFile &&other) noexcept
    : m_path(std::move(other.m_path)),
      m_device(other.m_device),
      m_inode(other.m_inode),
      m_staleOwner(other.m_staleOwner),
      m_held(other.m_held)
{
    other.m_held = false;
}

LockFile &LockFile::operator=(LockFile &&other) noexcept
{
    if (this != &other) {
        release();
        m_path = std::move(other.m_path);
        m_device = other.m_device;
        m_inode = other.m_inode;
        m_staleOwner = other.m_staleOwner;
        m_held = other.m_held;
        other.m_held = false;
    }
    return *this;
}

LockFile::~LockFile()
{
    release();
}

namespace {

// What became of a lock file found in the way.
struct Examined
{
    enum class Verdict { Gone, Removed, Refused } verdict;
    pid_t owner = 0;    // of a removed stale lock
    std::string reason; // of a refusal
};

Examined refused(std::string reason)
{
    return {Examined::Verdict::Refused, 0, std::move(reason)};
}

// Looks at the lock at path and removes it if its process is dead.
Examined examine(const std::string &path, const std::string &device)
{
    const std::string shownPath = printable(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT)
            return {Examined::Verdict::Gone, 0, {}}; // released meanwhile
        return refused("cannot read the lock file " + shownPath + ": " + errorText(error));
    }
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};

    // Two processes taking over the same stale lock: the flock serialises them, and the one
    // that comes second finds that the name no longer leads to the file it locked.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
        return refused("the lock file " + shownPath + " is being checked by another process");
    struct stat opened
    {
    };
    struct stat named
    {
    };
    if (::fstat(fd, &opened) != 0 || ::stat(path.c_str(), &named) != 0
        || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return {Examined::Verdict::Gone, 0, {}};

    const auto owner = readPid(fd);
    if (!owner)
        return refused("the lock file " + shownPath
                       + " holds no process number; remove it if no program uses " + device);
    // Our own PID in a lock we do not hold: left by an earlier process with the same PID.
    if (*owner != ::getpid() && alive(*owner))
        return refused(device + " is in use by process " + std::to_string(*owner) + " (lock "
                       + shownPath + ")");
    if (::unlink(path.c_str()) != 0) {
        const int error = errno;
        return refused("cannot remove the stale lock " + shownPath + " of process "
                       + std::to_string(*owner) + ": " + errorText(error));
    }
    return {Examined::Verdict::Removed, *owner, {}};
}

} // namespace

std::string LockFile::pathFor(const std::string &directory, const std::string &resolvedDevice)
{
    return directory + "/LCK.." + lockName(resolvedDevice);
}

Outcome<LockFile> LockFile::take(const std::string &directory, const std::string &resolvedDevice)
{
    using Result = Outcome<LockFile>;
    const std::string device = printable(resolvedDevice);
    const std::string path = pathFor(directory, resolvedDevice);

    // The lock appears whole or not at all: written under a private name, then linked. link()
    // fails if the name exists, where rename() would silently replace a live lock.
    std::string temporary = directory + "/LTMP.XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return Result::failure("cannot lock " + device + ": " + printable(directory) + ": "
                               + errorText(error));
    }
    struct stat own
    {
    };
    const bool written
        = ::fchmod(fd, 0644) == 0 && writeAll(fd, pidText(::getpid())) && ::fstat(fd, &own) == 0;
    const int writeError = errno;
    ::close(fd);
    struct Remover
    {
        const std::string &path;
        ~Remover() { ::unlink(path.c_str()); }
    } remover{temporary};
    if (!written)
        return Result::failure("cannot lock " + device + ": " + printable(temporary) + ": "
                               + errorText(writeError));

    pid_t staleOwner = 0;
    int linkError = 0;
    for (int attempt = 0; attempt < Attempts && linkError == 0; ++attempt) {
        if (::link(temporary.c_str(), path.c_str()) == 0)
            return LockFile(path, own.st_dev, own.st_ino, staleOwner);
        if (errno != EEXIST) {
            linkError = errno;
            continue;
        }
        const Examined examined = examine(path, device);
        if (examined.verdict == Examined::Verdict::Refused)
            return Result::failure(examined.reason);
        if (examined.verdict == Examined::Verdict::Removed)
            staleOwner = examined.owner;
    }
    if (linkError != 0)
        return Result::failure("cannot lock " + device + ": " + printable(path) + ": "
                               + errorText(linkError));
    return Result::failure("cannot take the lock " + printable(path) + ": it keeps changing");
}

void LockFile::release()
{
    const bool ours = stillHeld();
    m_held = false;
    if (ours)
        ::unlink(m_path.c_str());
}

bool LockFile::stillHeld() const
{
    if (!m_held)
        return false;
    const int fd = ::open(m_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat status
    {
    };
    const bool ours = ::fstat(fd, &status) == 0 && status.st_dev == m_device
        && status.st_ino == m_inode && readPid(fd) == ::getpid();
    ::close(fd);
    return ours;
}

} // namespace port
