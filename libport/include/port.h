// SPDX-License-Identifier: GPL-3.0-or-later
/* Serial-port line control: open one port, then set its DTR, RTS and TXD lines.
 *
 * The library holds at most one open port. Every line operation acts on it; with no port open
 * it does nothing and returns 0. Reasons for a failure go to standard error, one line each,
 * starting with "port: ". The calls are meant for one thread; they are serialised all the same.
 *
 * A COM name stands for /dev/ttyS<n-1> unless the variable PORT_COMn or the user's
 * palvrin/ports.conf maps it elsewhere: to a device path, to "sim" (no device: each call is
 * written as a line to the file named by PORT_SIM_LOG, or to standard error) or to "none".
 * The record named by PORT_SIM_LOG is a regular file or a FIFO, used by one process at a time;
 * anything else is refused without being opened.
 */
#ifndef PORT_H
#define PORT_H

#include <stdint.h> /* NOLINT(modernize-deprecated-headers): C programs include it too */

#ifdef __cplusplus
extern "C" {
#endif

#define PORT_API __attribute__((visibility("default")))

/* mode: "COMn,baud,parity,databits,stopbits", for example "COM2,1200,N,8,1": n from 1 to 256,
 * a termios baud rate, parity N, E or O, 5 to 8 data bits, 1 or 2 stop bits; nothing else, no
 * blanks. Returns non-zero when the port is open, 0 when it is not. A port already open is
 * closed first, even when the new one then fails to open.
 *
 * On success DTR and RTS are low, the line is raw in the given frame with CLOCAL and HUPCL,
 * and the port is held exclusively (a lock file, taken before the device is opened, and
 * TIOCEXCL), until CLOSECOM or the end of the process.
 *
 * The rate is validated but not applied: the line is held at B0 while it is open (nothing is
 * ever sent), so it is left at B0 however the port closes, and Linux then opens it the next
 * time without raising DTR and RTS. The first open of a port since boot (or of an adapter
 * plugged in again) still raises both for a moment, before the library can lower them. On a
 * driver that does not keep B0, or that raises the lines on open even at B0, the rate is
 * applied as given, and one line on standard error says so. */
PORT_API int16_t OPENCOM(const char *mode);

/* state 0 or 1 (any non-zero value counts as 1). Return 1 when the line was set, 0 when not.
 * TXD(1) holds the transmit line in the break state; TXD(0) releases it. A failure is reported
 * once, not on every call, until some line call succeeds again.
 *
 * A device that goes away while open (a USB adapter pulled out: EIO, ENODEV or ENXIO) is
 * reported once, and its descriptor closed; the lock is kept. Line calls then return 0 at once
 * and say nothing until the mapped path leads to a device again: the next call opens it as
 * OPENCOM did (lock, settings, DTR and RTS low), says so in one line, then sets its line. When
 * the path leads to a device already as the call finds the old one gone (back under another
 * name), that call opens it the same way and sets its line, and returns 1 if it did. */
PORT_API int16_t DTR(int state);
PORT_API int16_t RTS(int state);
PORT_API int16_t TXD(int state);

/* Closes the port: the break is released, DTR and RTS are lowered and the lock is removed.
 * Returns 1 when a port was open, 0 when none was. A normal exit of the process does the
 * same; abort() and the crash signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL) lower DTR and RTS and
 * remove the lock, with one line on standard error, before they take their course (the previous
 * handler, or the default action); and on any other end the kernel lowers them (HUPCL). The
 * simulated interface records the lines lowered, after its CLOSECOM line: TXD 0, DTR 0, RTS 0. */
PORT_API int16_t CLOSECOM(void);

#ifdef __cplusplus
}
#endif

#endif
