#pragma once

// The simulated interface's record: one line per call, "<monotonic seconds> <OPERATION>
// <argument>", e.g. "1234.500012 OPENCOM COM2,1200,N,8,1", "1235.500230 CLOSECOM". Appended
// to the file named by PORT_SIM_LOG, else written to standard error, each line in one write.

#include "Outcome.h"

#include <ctime>
#include <string>
#include <string_view>

namespace port {

// Pure formatting: seconds with six decimals, from the nanoseconds truncated.
std::string simLogLine(const timespec &time, std::string_view operation, std::string_view argument);

class SimLog
{
public:
    static Outcome<SimLog> open();

    SimLog(SimLog &&other) noexcept;
    SimLog &operator=(SimLog &&other) noexcept;
    SimLog(const SimLog &) = delete;
    SimLog &operator=(const SimLog &) = delete;
    ~SimLog();

    // 0 when the line was written, else the errno.
    int write(std::string_view operation, std::string_view argument = {});
    void close();

    const std::string &name() const { return m_name; }

private:
    SimLog(int fd, bool owned, std::string name) : m_fd(fd), m_owned(owned), m_name(std::move(name))
    {
    }

    int m_fd = -1;
    bool m_owned = false; // standard error is not ours to close
    std::string m_name;
};

} // namespace port
