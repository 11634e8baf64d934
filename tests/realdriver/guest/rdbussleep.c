// SPDX-License-Identifier: GPL-3.0-or-later
/* Guest driver of a machine's sleep with the dummy bus's adapter open and DTR high: suspend to
 * RAM, woken by the RTC's alarm, with no line call through it; then DTR(0), which finds the
 * descriptor alive or, where the driver hung up at resume, dead; and DTR(0) once more, which
 * then opens the adapter again.
 *   rdbussleep SCENARIO */
#include "guest.h"

#include <errno.h>

/* Suspend to RAM, woken by the RTC two seconds on: 0 once the machine slept and woke, else
 * what stopped it in `why`. */
static int sleep_two_seconds(char *why, size_t size)
{
    FILE *alarm = fopen("/sys/class/rtc/rtc0/wakealarm", "w");
    if (!alarm) {
        snprintf(why, size, "no RTC alarm: %s", strerror(errno));
        return -1;
    }
    fputs("0", alarm); /* any alarm left over is cleared first */
    fflush(alarm);
    fputs("+2", alarm);
    if (fclose(alarm) != 0) {
        snprintf(why, size, "the RTC alarm cannot be set: %s", strerror(errno));
        return -1;
    }
    FILE *state = fopen("/sys/power/state", "w");
    if (!state) {
        snprintf(why, size, "no /sys/power/state: %s", strerror(errno));
        return -1;
    }
    fputs("mem", state);
    if (fclose(state) != 0) { /* returns once the machine has woken */
        snprintf(why, size, "suspend to RAM refused: %s", strerror(errno));
        return -1;
    }
    return 0;
}

int main(int argc, char **argv)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    const struct rd_lit lit = rd_open_lit(argc, argv, "usage: rdbussleep SCENARIO");
    const int s = lit.scenario;
    const struct rd_port port = lit.port;
    rd_mark(RD_MARK(s, RD_BUSSLEEP_SLEEPING));
    char why[256];
    struct timespec before, after; /* the boot clock, which counts the sleep */
    clock_gettime(CLOCK_BOOTTIME, &before);
    const int slept = sleep_two_seconds(why, sizeof why);
    clock_gettime(CLOCK_BOOTTIME, &after);
    rd_mark(RD_MARK(s, RD_BUSSLEEP_WOKE));
    if (slept != 0)
        rd_say(s, "unsupported", "%s", why);
    else
        rd_say(s, "slept_ms", "%lld",
               (long long)(after.tv_sec - before.tv_sec) * 1000
                   + (after.tv_nsec - before.tv_nsec) / 1000000);
    usleep(500000); /* the driver's resume work done, as a program's next tick would find it */
    rd_mark(RD_MARK(s, RD_BUSSLEEP_QUIET));
    const int off = rd_lower_telling(&port, s, RD_BUSSLEEP_LOWERED, "said");
    const int again = rd_lower_telling(&port, s, RD_BUSSLEEP_AGAIN, "again_said");
    const int closed = port.closecom();
    rd_mark(RD_MARK(s, RD_END_STEP));
    rd_say(s, "results", "opencom=%d dtr1=%d again=%d closecom=%d", lit.opened, lit.on, again,
           closed);
    rd_say(s, "first_dtr0", "%d", off);
    return 0;
}
