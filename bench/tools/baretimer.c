// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's own limit for a tick: a timer file armed at absolute CLOCK_MONOTONIC deadlines,
// start + k × 1000 ms, each woken through poll, with nothing else to do. Prints how late each
// wake-up came, in ms, one line per deadline.
//
//     baretimer COUNT
#define _GNU_SOURCE

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

static int64_t now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

int main(int argc, char *argv[])
{
    if (argc != 2 || atoi(argv[1]) < 1) {
        fprintf(stderr, "usage: baretimer COUNT\n");
        return 2;
    }
    const int count = atoi(argv[1]);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
    if (timer < 0) {
        perror("baretimer: timerfd_create");
        return 1;
    }
    const int64_t start = now_ns();
    for (int k = 1; k <= count; ++k) {
        const int64_t deadline = start + (int64_t)k * 1000000000;
        struct itimerspec when = {.it_value = {.tv_sec = (time_t)(deadline / 1000000000),
                                               .tv_nsec = (long)(deadline % 1000000000)}};
        if (timerfd_settime(timer, TFD_TIMER_ABSTIME, &when, NULL) != 0) {
            perror("baretimer: timerfd_settime");
            return 1;
        }
        struct pollfd wait = {.fd = timer, .events = POLLIN};
        while (poll(&wait, 1, -1) < 0 && errno == EINTR) { }
        const int64_t woken = now_ns();
        uint64_t expiries;
        if (read(timer, &expiries, sizeof expiries) < 0) {
            perror("baretimer: read");
            return 1;
        }
        printf("%.4f\n", (double)(woken - deadline) / 1e6);
        fflush(stdout);
    }
    return 0;
}
