/* What every guest driver shares: marks in the UART trace, report lines on the guest's output,
 * and the serial-line library loaded the way the program loads it. */
#ifndef RD_GUEST_H
#define RD_GUEST_H

#include "marks.h"

#include <port.h>

#include <dlfcn.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/io.h>
#include <time.h>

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

static inline void rd_mark(unsigned value)
{
    static int allowed = 0;
    if (!allowed) {
        if (ioperm(RD_UART_BASE + 7, 1, 1) != 0)
            rd_fail("ioperm on the scratch register");
        allowed = 1;
    }
    outb((unsigned char)value, RD_UART_BASE + 7);
}

static inline int64_t rd_now_ns(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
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

#endif
