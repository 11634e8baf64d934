// SPDX-License-Identifier: GPL-3.0-or-later
/* What every guest driver shares: marks in the UART trace, report lines on the guest's output,
 * standard error captured, and the serial-line library loaded the way the program loads it. */
#ifndef RD_GUEST_H
#define RD_GUEST_H

#include "marks.h"

#include <port.h>

/* A C header, included by the C++ drivers too: C's headers and C's (void). */
/* NOLINTBEGIN(modernize-deprecated-headers,modernize-redundant-void-arg) */
#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/io.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Report lines: "rd s<N> <key> <value>"; the analyser reads them next to the trace. */
static inline void rd_say(int scenario, const char *key, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
static inline void rd_say(int scenario, const char *key, const char *format, ...)
{
    char value[512];
    va_list args;
    va_start(args, format);
    vsnprintf(value, sizeof value, format, args);
    va_end(args);
    printf("rd s%d %s %s\n", scenario, key, value);
    fflush(stdout);
}

static inline void rd_fail(const char *what)
{
    printf("rd fatal %s\n", what);
    fflush(stdout);
    exit(99);
}

/* One 16-bit write, so that a mark is never split by another process's. Where the wire is
 * judged in the guest (RD_MARK_LOG names the log), the mark's monotonic time is logged too, on
 * usbmon's clock, in one append. */
static inline void rd_mark(unsigned value)
{
    static int allowed = 0;
    static int log = -2;
    if (!allowed) {
        if (ioperm(RD_MARK_PORT, 2, 1) != 0)
            rd_fail("ioperm on the mark registers");
        allowed = 1;
    }
    if (log == -2) {
        const char *path = getenv("RD_MARK_LOG");
        log = path ? open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666) : -1;
        if (path && log < 0)
            rd_fail("open the mark log");
    }
    outw((unsigned short)value, RD_MARK_PORT);
    if (log >= 0) {
        struct timespec t;
        clock_gettime(CLOCK_MONOTONIC, &t);
        char line[64];
        const int n = snprintf(line, sizeof line, "%lld.%06ld %#x\n", (long long)t.tv_sec,
                               t.tv_nsec / 1000, value);
        if (write(log, line, (size_t)n) != n)
            rd_fail("write the mark log");
    }
}

/* A request to the host, which answers by plugging or unplugging the USB adapter. */
static inline void rd_request(char request)
{
    static int allowed = 0;
    if (!allowed) {
        if (ioperm(RD_PLUGCON, 1, 1) != 0)
            rd_fail("ioperm on the plug requests' port");
        allowed = 1;
    }
    outb((unsigned char)request, RD_PLUGCON);
}

static inline int64_t rd_now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

/* Standard error of library calls, kept in a file so that any length fits. */
static inline int rd_capture_begin(void)
{
    fflush(stderr);
    int saved = dup(2);
    FILE *file = tmpfile();
    if (saved < 0 || !file)
        rd_fail("capture standard error");
    dup2(fileno(file), 2);
    fclose(file); /* fd 2 keeps it */
    return saved;
}

/* Reports each captured line as "<key> <line>" and returns how many there were. */
static inline int rd_capture_end(int saved, int scenario, const char *key)
{
    fflush(stderr);
    int captured = dup(2);
    dup2(saved, 2);
    close(saved);
    FILE *file = fdopen(captured, "r");
    if (!file)
        rd_fail("read captured standard error");
    if (fseek(file, 0, SEEK_SET) != 0)
        rd_fail("rewind captured standard error");
    char line[512];
    int lines = 0;
    while (fgets(line, sizeof line, file)) {
        line[strcspn(line, "\n")] = 0;
        rd_say(scenario, key, "%s", line);
        ++lines;
    }
    fclose(file);
    return lines;
}

/* The library's descriptor of a device, found through /proc: the drivers open none. A node
 * removed while open still counts ("/dev/ttyUSB0 (deleted)"). */
static inline int rd_library_fd(const char *device)
{
    const size_t length = strlen(device);
    for (int fd = 3; fd < 64; ++fd) {
        char link[64], target[256];
        snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
        ssize_t n = readlink(link, target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = 0;
        if (strncmp(target, device, length) == 0
            && (target[length] == 0 || strcmp(target + length, " (deleted)") == 0))
            return fd;
    }
    return -1;
}

static inline void rd_describe_status(int status, char *text, size_t size)
{
    if (WIFEXITED(status))
        snprintf(text, size, "exited %d", WEXITSTATUS(status));
    else if (WIFSIGNALED(status))
        snprintf(text, size, "signal %d", WTERMSIG(status));
    else
        snprintf(text, size, "status %d", status);
}

/* The library's entry points, resolved from libport.so.1 by name as the program does. */
struct rd_port
{
    __typeof__(OPENCOM) *opencom;
    __typeof__(DTR) *dtr;
    __typeof__(RTS) *rts;
    __typeof__(TXD) *txd;
    __typeof__(CLOSECOM) *closecom;
};

static inline void *rd_symbol(void *library, const char *name)
{
    void *symbol = dlsym(library, name);
    if (!symbol) {
        printf("rd fatal libport.so.1 has no %s\n", name);
        fflush(stdout);
        exit(99);
    }
    return symbol;
}

static inline struct rd_port rd_load_port(void)
{
    struct rd_port port;
    void *library = dlopen("libport.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        printf("rd fatal cannot load libport.so.1: %s\n", dlerror());
        fflush(stdout);
        exit(99);
    }
    /* dlsym gives object pointers; POSIX guarantees they convert to function pointers. */
    *(void **)&port.opencom = rd_symbol(library, "OPENCOM");
    *(void **)&port.dtr = rd_symbol(library, "DTR");
    *(void **)&port.rts = rd_symbol(library, "RTS");
    *(void **)&port.txd = rd_symbol(library, "TXD");
    *(void **)&port.closecom = rd_symbol(library, "CLOSECOM");
    return port;
}

/* A scenario that starts on COM2 opened with DTR high, as the lamp is on: its number from the
 * command line (its only argument), its first mark, OPENCOM and DTR(1), and the mark that they
 * have returned. */
struct rd_lit
{
    int scenario;
    struct rd_port port;
    int opened, on; /* what OPENCOM and DTR(1) returned */
};

static inline struct rd_lit rd_open_lit(int argc, char **argv, const char *usage)
{
    if (argc != 2)
        rd_fail(usage);
    struct rd_lit lit;
    lit.scenario = atoi(argv[1]);
    lit.port = rd_load_port();
    rd_say(lit.scenario, "begin", "-");
    rd_mark(RD_MARK(lit.scenario, RD_LIT_BEGIN));
    lit.opened = lit.port.opencom("COM2,1200,N,8,1");
    lit.on = lit.port.dtr(1);
    rd_mark(RD_MARK(lit.scenario, RD_LIT_RUNNING));
    return lit;
}

/* DTR(0), what the library says on standard error reported under `key`, and the step's mark
 * once it has returned. */
static inline int rd_lower_telling(const struct rd_port *port, int scenario, unsigned step,
                                   const char *key)
{
    const int saved = rd_capture_begin();
    const int lowered = port->dtr(0);
    rd_mark(RD_MARK(scenario, step));
    rd_capture_end(saved, scenario, key);
    return lowered;
}

/* NOLINTEND(modernize-deprecated-headers,modernize-redundant-void-arg) */

#endif
