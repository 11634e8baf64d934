// SPDX-License-Identifier: GPL-3.0-or-later
// Keeps the processor busy: WORKERS processes that each walk a buffer larger than the usual
// caches, for at most SECONDS or until SIGTERM. The benchmarks' runs "with the cores busy".
//
//     spin WORKERS SECONDS
#define _DEFAULT_SOURCE

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

enum { BufferBytes = 8 << 20 };

static void work(unsigned seconds)
{
    // Never outlive the parent, nor the time asked for, whatever happens to the parent.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    alarm(seconds);
    volatile unsigned char *buffer = malloc(BufferBytes);
    if (!buffer)
        _exit(1);
    for (unsigned round = 0;; ++round)
        for (size_t i = 0; i < BufferBytes; i += 64)
            buffer[i] = (unsigned char)(buffer[i] + round);
}

int main(int argc, char *argv[])
{
    if (argc != 3) {
        fprintf(stderr, "usage: spin WORKERS SECONDS\n");
        return 2;
    }
    const int workers = atoi(argv[1]);
    const unsigned seconds = (unsigned)atoi(argv[2]);
    if (workers < 1 || seconds < 1) {
        fprintf(stderr, "spin: WORKERS and SECONDS must be at least 1\n");
        return 2;
    }

    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGALRM);
    sigprocmask(SIG_BLOCK, &ending, NULL);

    pid_t *children = calloc((size_t)workers, sizeof *children);
    for (int i = 0; i < workers; ++i) {
        children[i] = fork();
        if (children[i] == 0) {
            sigprocmask(SIG_UNBLOCK, &ending, NULL);
            work(seconds);
        }
    }
    alarm(seconds);
    int signal_number;
    sigwait(&ending, &signal_number);
    for (int i = 0; i < workers; ++i)
        if (children[i] > 0)
            kill(children[i], SIGKILL);
    while (wait(NULL) > 0) { }
    return 0;
}
