// SPDX-License-Identifier: GPL-3.0-or-later
#include "NoSigpipe.h"

#include "FileDescriptor.h"

#include <pthread.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace libport {

int writeAllNoSigpipe(int fd, std::string_view data)
{
    sigset_t pipe;
    ::sigemptyset(&pipe);
    ::sigaddset(&pipe, SIGPIPE);
    sigset_t previous;
    if (::pthread_sigmask(SIG_BLOCK, &pipe, &previous) != 0)
        return writeAll(fd, data);
    // A SIGPIPE that was already waiting is somebody else's: it stays.
    sigset_t pending;
    ::sigemptyset(&pending);
    ::sigpending(&pending);
    const bool waiting = ::sigismember(&pending, SIGPIPE) == 1;

    const int error = writeAll(fd, data);
    if (error == EPIPE && !waiting) {
        // The write raised it on this thread, where it is blocked: take it before unblocking.
        const timespec now{};
        while (::sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) { }
    }
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return error;
}

} // namespace libport
