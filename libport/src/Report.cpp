#include "Report.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace port {

void report(std::string_view text)
{
    std::string line = "port: ";
    line += text;
    line += '\n';
    const char *data = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t written = ::write(STDERR_FILENO, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return; // nowhere else to say it
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

std::string errorText(int error)
{
    char buffer[256];
    // GNU strerror_r returns the text, which need not be in the buffer.
    return ::strerror_r(error, buffer, sizeof buffer);
}

} // namespace port
