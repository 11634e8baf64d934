/* Serial-port line control: open one port, then set its DTR, RTS and TXD lines.
 *
 * The library holds at most one open port. Every line operation acts on it; with no port open
 * it does nothing and returns 0. Reasons for a failure go to standard error, one line each.
 */
#ifndef PORT_H
#define PORT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PORT_API __attribute__((visibility("default")))

/* mode: "COMn,baud,parity,databits,stopbits", for example "COM2,1200,N,8,1".
 * Returns non-zero when the port is open, 0 when it is not. */
PORT_API int16_t OPENCOM(const char *mode);

/* state 0 or 1. Return 1 when the line was set, 0 when not. TXD(1) holds the transmit line in
 * the break state; TXD(0) releases it. */
PORT_API int16_t DTR(int state);
PORT_API int16_t RTS(int state);
PORT_API int16_t TXD(int state);

/* Closes the port; the kernel lowers DTR and RTS. Also happens by itself when the process ends. */
PORT_API int16_t CLOSECOM(void);

#ifdef __cplusplus
}
#endif

#endif
