// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgramSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// Both ends stay open until the process ends, so a signal that comes during the exit still
// finds the pipe, and is then simply not read.
int pipeEnds[2] = {-1, -1};

void handle(int signal)
{
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    // Non-blocking: with the pipe full, the signals already in it are enough.
    [[maybe_unused]] const ssize_t written = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

} // namespace

ProgramSignals::ProgramSignals(QObject *parent) : QObject(parent)
{
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr,
                     "palvrin: SIGTERM and SIGHUP will end the program at once, and SIGTSTP stop"
                     " it with the lamp as it is: %s\n",
                     std::strerror(errno));
        return;
    }
    m_notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ProgramSignals::readPending);

    struct sigaction action = {};
    action.sa_handler = handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGHUP, SIGTSTP})
        ::sigaction(signal, &action, nullptr);
}

void ProgramSignals::readPending()
{
    unsigned char numbers[16];
    ssize_t count;
    while ((count = ::read(pipeEnds[0], numbers, sizeof numbers)) > 0) {
        for (ssize_t i = 0; i < count; ++i) {
            if (numbers[i] == SIGTSTP)
                stopHere();
            else
                emit endRequested();
        }
    }
}

void ProgramSignals::stopHere()
{
    emit stopping();
    // SIGSTOP rather than the default action of SIGTSTP: that one does nothing in a process
    // group with no shell to continue it, which would not stop the program but would still have
    // paused the exposure for nothing. Returns once the program is continued.
    ::raise(SIGSTOP);
    emit continued();
}
