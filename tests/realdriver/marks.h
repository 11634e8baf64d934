// SPDX-License-Identifier: GPL-3.0-or-later
/* Step marks: guest drivers write them to the UART's modem status and scratch registers
 * (offsets 6 and 7) in one 16-bit write, which the driver never makes, so each one lands in the
 * register-write trace exactly where the step happened: the step in the first byte, the
 * scenario in the second. The trace analyser keys every assertion on them. On the USB boot the
 * same UART is there for the marks alone, and the adapter's control requests land in the same
 * trace, on the same clock. On the boots whose wire is judged in the guest (usbmon on the dummy
 * bus), each mark is also logged there with the guest's monotonic time.
 * A mark is (scenario << 8) | step, each up to 255; 0xFF is a scenario's last step, and
 * scenario 0 is the harness's own. */
#ifndef RD_MARKS_H
#define RD_MARKS_H

#define RD_UART_BASE 0x2f8              /* the guest's ttyS1 (COM2) */
#define RD_MARK_PORT (RD_UART_BASE + 6) /* the modem status register, then the scratch one */
#define RD_DEBUGCON 0xe9                /* guest output, off the UART */
#define RD_PLUGCON 0xea                 /* requests to the host: RD_UNPLUG, RD_PLUG */
#define RD_UNPLUG 'U'                   /* pull the USB adapter out */
#define RD_PLUG 'P'                     /* plug it in again, at the same port */

#define RD_MARK(scenario, step) (((unsigned)(scenario) << 8) | (unsigned)(step))
#define RD_MARK_SCENARIO(mark) ((unsigned)(mark) >> 8)
#define RD_MARK_STEP(mark) (0xFFu & (unsigned)(mark))
#define RD_END_STEP 0xFF

/* A boot's run starts with this mark, so that nothing the kernel wrote before is read as one. */
#define RD_RUN RD_MARK(0, 0xB0)

/* Scenarios that run on both wires, with their steps. */
/* Open COM2: 1 on the 16550, 8 on the USB adapter */
#define RD_OPEN_BEGIN 0x0
#define RD_OPEN_OPENED 0x1
/* Lines of the open port: 2 and 9 */
#define RD_LINES_BEGIN 0x0
#define RD_LINES_DTR_ON 0x1   /* DTR(1) returned */
#define RD_LINES_DTR_OFF 0x2  /* DTR(0) returned, one second later */
#define RD_LINES_RTS_OFF 0x3  /* RTS(0) returned */
#define RD_LINES_BREAK_ON 0x4 /* TXD(1) returned */
#define RD_LINES_BREAK_OFF 0x5
/* A holder ends without closing, three ways, each 4 steps apart: 3 and 10 */
#define RD_ORPHAN_BEGIN(way) ((unsigned)(4 * (way)))
#define RD_ORPHAN_ENDING(way) ((unsigned)(1 + 4 * (way))) /* DTR is high, it ends now */
#define RD_ORPHAN_REAPED(way) ((unsigned)(2 + 4 * (way)))
/* its OPENCOM has returned, before its DTR(1) */
#define RD_ORPHAN_OPENED(way) ((unsigned)(3 + 4 * (way)))
#define RD_ORPHAN_WAYS 3 /* exit, SIGKILL, SIGABRT */

/* 1 to 3 on the 16550 are the scenarios above; then the 16550's own. */
/* 4: a second process while the port is held */
#define RD_S4_BEGIN RD_MARK(4, 0x0)
#define RD_S4_HELD RD_MARK(4, 0x1)      /* the holder has COM2 open, lines low */
#define RD_S4_ROOT_DONE RD_MARK(4, 0x2) /* root's attempt has ended */
#define RD_S4_USER_DONE RD_MARK(4, 0x3) /* the ordinary user's attempt has ended */
#define RD_S4_FREED RD_MARK(4, 0x4)     /* the holder has closed and ended */
#define RD_S4_FREE_DONE RD_MARK(4, 0x5) /* the ordinary user's open of the free port has ended */
#define RD_S4_END RD_MARK(4, RD_END_STEP)
/* 14: a second process holds the port by flock alone, as picocom does */
#define RD_S14_BEGIN RD_MARK(14, 0x0)
#define RD_S14_HELD                                                                                \
    RD_MARK(14, 0x1) /* the holder has it open and flock'd, lines as its open left them */
#define RD_S14_ROOT_DONE RD_MARK(14, 0x2) /* root's attempt has ended */
#define RD_S14_USER_DONE RD_MARK(14, 0x3) /* the ordinary user's attempt has ended */
#define RD_S14_END RD_MARK(14, RD_END_STEP)
/* 5: the kernel console is on the UART (a boot of its own) */
#define RD_S5_BEGIN RD_MARK(5, 0x0)
#define RD_S5_OPENED RD_MARK(5, 0x1) /* OPENCOM returned */
#define RD_S5_END RD_MARK(5, RD_END_STEP)
/* 6: ports with no UART, and no carrier; each call between a mark before and one after */
#define RD_S6_COM3_CALL RD_MARK(6, 0x0)
#define RD_S6_COM3_DONE RD_MARK(6, 0x1)
#define RD_S6_COM4_CALL RD_MARK(6, 0x2)
#define RD_S6_COM4_DONE RD_MARK(6, 0x3)
#define RD_S6_COM2_CALL RD_MARK(6, 0x4)
#define RD_S6_COM2_DONE RD_MARK(6, 0x5)
#define RD_S6_END RD_MARK(6, RD_END_STEP)
/* 7: a whole exposure through the exposure core */
#define RD_S7_BEGIN RD_MARK(7, 0x0)
#define RD_S7_STARTED_UP RD_MARK(7, 0x1)
#define RD_S7_START RD_MARK(7, 0x2) /* just before the Start operation */
#define RD_S7_ENDED RD_MARK(7, 0x3) /* the end message has been shown */
#define RD_S7_QUIT RD_MARK(7, 0x4)  /* after the Quit operation */
#define RD_S7_END RD_MARK(7, RD_END_STEP)

/* The USB boot: 8 to 10 as 1 to 3, then the adapter pulled out and plugged in again. */
#define RD_USB_OPEN 8
#define RD_USB_LINES 9
#define RD_USB_ORPHAN 10
/* 11: pulled out while the lamp is on, plugged in again while the exposure still runs */
#define RD_S11_STARTED_UP RD_MARK(11, 0x1)
#define RD_S11_RUNNING RD_MARK(11, 0x2) /* Start and a first tick: DTR is high */
#define RD_S11_UNPLUG RD_MARK(11, 0x3)  /* asked the host to pull the adapter out */
#define RD_S11_GONE RD_MARK(11, 0x4)    /* its device node and link are gone */
#define RD_S11_LOST RD_MARK(11, 0x5)    /* the tick that found it gone has returned */
#define RD_S11_QUIET_A RD_MARK(11, 0x6) /* before ticks with the adapter gone */
#define RD_S11_QUIET_B RD_MARK(11, 0x7) /* after them */
#define RD_S11_PLUG RD_MARK(11, 0x8)    /* asked the host to plug it in again */
#define RD_S11_BACK RD_MARK(11, 0x9)    /* its node is back, the link made again */
#define RD_S11_OTHER RD_MARK(11, 0xA)   /* another process's OPENCOM has ended */
#define RD_S11_TICK RD_MARK(11, 0xB)    /* the next tick has returned */
#define RD_S11_ENDED RD_MARK(11, 0xC)   /* the exposure's last tick has returned */
#define RD_S11_END RD_MARK(11, RD_END_STEP)
/* 12: pulled out while the lamp is on, Stop pressed, plugged in again */
#define RD_S12_BEGIN RD_MARK(12, 0x0)
#define RD_S12_RUNNING RD_MARK(12, 0x1)
#define RD_S12_UNPLUG RD_MARK(12, 0x2)
#define RD_S12_GONE RD_MARK(12, 0x3)
#define RD_S12_STOPPED RD_MARK(12, 0x4) /* Stop has returned */
#define RD_S12_PLUG RD_MARK(12, 0x5)
#define RD_S12_BACK RD_MARK(12, 0x6)
#define RD_S12_IDLE RD_MARK(12, 0x7) /* a while later, with no call made */
#define RD_S12_CANCELLED                                                                           \
    RD_MARK(12, 0x8) /* Cancel has returned: its DTR(0) opened the port again */
#define RD_S12_END RD_MARK(12, RD_END_STEP)
/* 13: plugged in again before any line call noticed: the dead descriptor still holds ttyUSB0,
 * so the adapter comes back as ttyUSB1, and its link with it */
#define RD_S13_BEGIN RD_MARK(13, 0x0)
#define RD_S13_RUNNING RD_MARK(13, 0x1)
#define RD_S13_UNPLUG RD_MARK(13, 0x2)
#define RD_S13_GONE RD_MARK(13, 0x3)
#define RD_S13_PLUG RD_MARK(13, 0x4)
#define RD_S13_BACK RD_MARK(13, 0x5) /* ttyUSB1 is there, the link leads to it */
#define RD_S13_LOST                                                                                \
    RD_MARK(13, 0x6)                 /* the tick that found the old descriptor dead has returned   \
                                      */
#define RD_S13_TICK RD_MARK(13, 0x7) /* the next tick has returned */
#define RD_S13_QUIT RD_MARK(13, 0x8) /* Cancel and Quit have returned */
#define RD_S13_END RD_MARK(13, RD_END_STEP)

/* 4 on the USB boot, which has none of the 16550's own scenarios: the adapter pulled out just
 * before a sleep with no warning and plugged in again after the wake, then pulled out and
 * plugged in again while paused, each time back before Start */
#define RD_USB_SLEEP_REPLUG 4
#define RD_SR_BEGIN 0x40
#define RD_SR_RUNNING 0x41  /* Start, then 1.5 s of light */
#define RD_SR_UNPLUG 0x42   /* asked the host to pull the adapter out, just before "mem" */
#define RD_SR_WOKE 0x43     /* the write has returned: the machine is awake */
#define RD_SR_PLUGGED 0x44  /* the sleep taken, the adapter back and its stable name made */
#define RD_SR_RESUME 0x45   /* just before Start, 1 s later */
#define RD_SR_ENDED 0x46    /* the exposure's last tick has returned */
#define RD_SR_START_B 0x47  /* just before the second exposure's Start */
#define RD_SR_STOPPED 0x48  /* Stop has returned, 1.2 s in */
#define RD_SR_BACK_B 0x49   /* pulled out and back, its stable name made again */
#define RD_SR_RESUME_B 0x4A /* just before Start, 1 s later */
#define RD_SR_ENDED_B 0x4B
#define RD_SR_END 0x4F

/* 15: the machine sleeps (suspend to RAM, woken by the RTC) mid-exposure, on the real lamp
 * guard: first with no warning, then paused by the warning before it sleeps */
#define RD_S15_BEGIN RD_MARK(15, 0x0)
#define RD_S15_STARTED_UP RD_MARK(15, 0x1)
#define RD_S15_RUNNING RD_MARK(15, 0x2)  /* Start, then 1.5 s of light: DTR is high */
#define RD_S15_SLEEPING RD_MARK(15, 0x3) /* just before "mem" is written to /sys/power/state */
#define RD_S15_WOKE RD_MARK(15, 0x4)     /* the write has returned: the machine is awake */
#define RD_S15_QUIET RD_MARK(15, 0x5)    /* 1 s later, the exposure's thread having made no call */
#define RD_S15_RESUME RD_MARK(15, 0x6)   /* just before Start, the sleep taken 2 s before */
#define RD_S15_ENDED RD_MARK(15, 0x7)    /* the exposure's last tick has returned */
#define RD_S15_START_B RD_MARK(15, 0x8)  /* just before the second exposure's Start */
#define RD_S15_WARNED RD_MARK(15, 0x9)   /* the warning has paused it, 1.2 s in */
#define RD_S15_WOKE_B RD_MARK(15, 0xA)   /* awake again */
#define RD_S15_RESUME_B RD_MARK(15, 0xB) /* just before Start, 1 s after the wake */
#define RD_S15_ENDED_B RD_MARK(15, 0xC)
#define RD_S15_END RD_MARK(15, RD_END_STEP)

/* The dummy bus's scenarios that start on COM2 opened with DTR high (rd_open_lit in
 * guest/guest.h): these two steps first, then each one's own. */
#define RD_LIT_BEGIN 0x0
#define RD_LIT_RUNNING 0x1 /* OPENCOM and DTR(1) have returned */
/* 32 to 35: pulled out with DTR high, plugged in again (guest/rdreplug.c) */
#define RD_REPLUG_UNPLUG 0x2   /* the gadget is about to be unbound */
#define RD_REPLUG_GONE 0x3     /* its device node is gone */
#define RD_REPLUG_LOST 0x4     /* the DTR(0) that found it gone has returned */
#define RD_REPLUG_PLUG 0x5     /* the gadget is about to be bound again */
#define RD_REPLUG_BACK 0x6     /* its device node is back */
#define RD_REPLUG_REOPENED 0x7 /* the DTR(0) that opened it again has returned */
/* 36: the machine sleeps with DTR high (guest/rdbussleep.c) */
#define RD_BUSSLEEP_SLEEPING 0x2 /* just before "mem" is written to /sys/power/state */
#define RD_BUSSLEEP_WOKE 0x3     /* the write has returned: the machine is awake */
#define RD_BUSSLEEP_QUIET 0x4    /* half a second later, with no call made */
#define RD_BUSSLEEP_LOWERED 0x5  /* DTR(0) has returned */
#define RD_BUSSLEEP_AGAIN 0x6    /* the second DTR(0) has returned */

#endif
