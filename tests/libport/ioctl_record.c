/* SPDX-License-Identifier: GPL-3.0-or-later */
/* Loaded ahead of libc (LD_PRELOAD) into a process under test: every ioctl() it makes on a
 * character device is appended to the file named by IOCTL_RECORD, as "<major>:<minor> <request>"
 * in hexadecimal, then made as usual. A pseudo-terminal has no modem lines to look at, so this is
 * how a test tells that a process issued no line call on it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

typedef int (*IoctlFunction)(int, unsigned long, ...);

int ioctl(int fd, unsigned long request, ...);

int ioctl(int fd, unsigned long request, ...)
{
    va_list args;
    va_start(args, request);
    void *argument = va_arg(args, void *);
    va_end(args);
    static IoctlFunction real;
    if (!real) {
        void *found = dlsym(RTLD_NEXT, "ioctl");
        memcpy(&real, &found, sizeof real); /* ISO C has no cast from data to function */
    }
    const int saved = errno;
    const char *record = getenv("IOCTL_RECORD");
    struct stat status;
    if (record && fstat(fd, &status) == 0 && S_ISCHR(status.st_mode)) {
        const int out = open(record, O_WRONLY | O_APPEND | O_CLOEXEC);
        if (out >= 0) {
            char line[64];
            const int length = snprintf(line, sizeof line, "%u:%u %#lx\n", major(status.st_rdev),
                                        minor(status.st_rdev), request);
            if (length > 0 && write(out, line, (size_t)length) < 0)
                errno = saved;
            close(out);
        }
    }
    errno = saved;
    return real(fd, request, argument);
}
