// SPDX-License-Identifier: GPL-3.0-or-later
#include "ProgramSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace {

// Both ends stay open until the process ends, so a signal that comes during the exit still
// finds the pipe, and is then simply not read.
int pipeEnds[2] = {-1, -1};

// The thread that runs the event loop; the one a core dump is wanted of.
pthread_t loopThread;

// SIGQUIT's core dump, of the process as it is when the signal comes, but made by a copy of it:
// the program itself goes on to end in order, lamp off and locks removed, while the copy
// writes its core, which can take seconds. The copy holds only this thread, with every
// mapping of the process; it does nothing but dump, so it touches neither the lines nor the
// locks (its descriptors are duplicates: closing them ends nothing while the program still
// has them).
void dumpCopy()
{
    const pid_t copy = ::_Fork();
    if (copy != 0)
        return; // the program; or no copy, then no core: the orderly end matters more
    struct sigaction core = {};
    core.sa_handler = SIG_DFL;
    sigemptyset(&core.sa_mask);
    ::sigaction(SIGQUIT, &core, nullptr);
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGQUIT);
    ::pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
    ::raise(SIGQUIT);
    ::_exit(128 + SIGQUIT); // only if the default action was to be ignored after all
}

void handle(int signal)
{
    const int saved = errno;
    // A core of the event loop's thread, the one that is held up when the program is: a signal
    // that another thread took is passed on to it.
    if (signal == SIGQUIT && !::pthread_equal(::pthread_self(), loopThread)) {
        ::pthread_kill(loopThread, SIGQUIT);
        errno = saved;
        return;
    }
    // One core however often Ctrl-\ is pressed before the program has ended.
    static volatile std::sig_atomic_t dumped = 0;
    if (signal == SIGQUIT && !dumped) {
        dumped = 1;
        dumpCopy();
    }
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
                     "palvrin: SIGTERM, SIGHUP, SIGINT and SIGQUIT will end the program at once,"
                     " and SIGTSTP stop it with the lamp as it is: %s\n",
                     std::strerror(errno));
        return;
    }
    m_notifier = new QSocketNotifier(pipeEnds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &ProgramSignals::readPending);

    loopThread = ::pthread_self();
    struct sigaction action = {};
    action.sa_handler = handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGTSTP})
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
