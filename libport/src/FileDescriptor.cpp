// SPDX-License-Identifier: GPL-3.0-or-later
#include "FileDescriptor.h"

#include <unistd.h>

#include <cerrno>

namespace libport {

void FileDescriptor::reset(int fd)
{
    if (m_fd >= 0 && m_fd != fd)
        ::close(m_fd); // not retried on EINTR: on Linux the descriptor is gone either way
    m_fd = fd;
}

int writeAll(int fd, std::string_view data)
{
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0 && errno == EINTR)
            continue;
        if (written < 0)
            return errno;
        if (written == 0)
            return ENOSPC;
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return 0;
}

} // namespace libport
