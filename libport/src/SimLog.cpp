#include "SimLog.h"

#include "Report.h"
#include "Text.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace port {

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
        return SimLog(STDERR_FILENO, false, "standard error");
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        const int error = errno;
        return Outcome<SimLog>::failure("cannot open the simulation log " + printable(path) + ": "
                                        + errorText(error));
    }
    return SimLog(fd, true, printable(path));
}

SimLog::SimLog(SimLog &&other) noexcept
    : m_fd(other.m_fd), m_owned(other.m_owned), m_name(std::move(other.m_name))
{
    other.m_fd = -1;
}

SimLog &SimLog::operator=(SimLog &&other) noexcept
{
    if (this != &other) {
        close();
        m_fd = other.m_fd;
        m_owned = other.m_owned;
        m_name = std::move(other.m_name);
        other.m_fd = -1;
    }
    return *this;
}

SimLog::~SimLog()
{
    close();
}

int SimLog::write(std::string_view operation, std::string_view argument)
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const std::string line = simLogLine(now, operation, argument);
    // One write, so that a reader never sees half a line; with O_APPEND several writers'
    // lines stay whole too.
    ssize_t written;
    do {
        written = ::write(m_fd, line.data(), line.size());
    } while (written < 0 && errno == EINTR);
    if (written < 0)
        return errno;
    return static_cast<std::size_t>(written) == line.size() ? 0 : EIO;
}

void SimLog::close()
{
    if (m_fd >= 0 && m_owned)
        ::close(m_fd);
    m_fd = -1;
}

} // namespace port
