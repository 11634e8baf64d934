/* SPDX-License-Identifier: GPL-3.0-or-later */
/* Loaded ahead of libc (LD_PRELOAD) into a process under test: its terminal answers as a serial
 * driver on which the library cannot hold the line at B0, chosen by DRIVER_QUIRK:
 *   refuses-b0    tcsetattr() asking for B0 fails with EINVAL
 *   ignores-b0    tcsetattr() asking for B0 succeeds, but the speed stays what it was
 *   raises-at-b0  the terminal has modem lines, and DTR and RTS read high until lowered, as on a
 *                 driver that raises them on every open, whatever the speed it was left at
 * A pseudo-terminal takes B0 and has no modem lines, so this is how a test meets such a driver. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

int tcsetattr(int fd, int when, const struct termios *settings);
int ioctl(int fd, unsigned long request, ...);

static int quirk(const char *name)
{
    const char *chosen = getenv("DRIVER_QUIRK");
    return chosen && strcmp(chosen, name) == 0;
}

/* ISO C has no cast from data to function pointers. */
static void *next(const char *name)
{
    return dlsym(RTLD_NEXT, name);
}

int tcsetattr(int fd, int when, const struct termios *settings)
{
    int (*real)(int, int, const struct termios *);
    void *found = next("tcsetattr");
    memcpy(&real, &found, sizeof real);
    if (cfgetospeed(settings) == B0 && quirk("refuses-b0")) {
        errno = EINVAL;
        return -1;
    }
    if (cfgetospeed(settings) == B0 && quirk("ignores-b0")) {
        struct termios now;
        if (tcgetattr(fd, &now) != 0)
            return -1;
        struct termios kept = *settings;
        cfsetospeed(&kept, cfgetospeed(&now));
        cfsetispeed(&kept, cfgetispeed(&now));
        return real(fd, when, &kept);
    }
    return real(fd, when, settings);
}

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    static int lines = TIOCM_DTR | TIOCM_RTS; /* as the open left them */
    if (quirk("raises-at-b0") && isatty(fd)
        && (request == TIOCMGET || request == TIOCMBIS || request == TIOCMBIC)) {
        int *value = argument;
        if (request == TIOCMGET)
            *value = lines;
        else if (request == TIOCMBIS)
            lines |= *value;
        else
            lines &= ~*value;
        return 0;
    }
    int (*real)(int, unsigned long, ...);
    void *found = next("ioctl");
    memcpy(&real, &found, sizeof real);
    return real(fd, request, argument);
}
