/* Step marks: guest drivers write them to the UART's scratch register (offset 7), which the
 * driver never touches once the port is probed, so each one lands in the register-write trace
 * exactly where the step happened. The trace analyser keys every assertion on them.
 * A mark is (scenario << 4) | step; 0xF is a scenario's last step. */
#ifndef RD_MARKS_H
#define RD_MARKS_H

#define RD_UART_BASE 0x2f8 /* the guest's ttyS1 (COM2) */
#define RD_DEBUGCON 0xe9   /* guest output, off the UART */

/* A boot's run starts with these two in a row, so that nothing the kernel wrote before is read
 * as a mark. */
#define RD_RUN_A 0xB0
#define RD_RUN_B 0x0B

/* 1: open COM2 */
#define RD_S1_BEGIN 0x10
#define RD_S1_OPENED 0x11
/* 2: lines of the open port */
#define RD_S2_BEGIN 0x20
#define RD_S2_DTR_ON 0x21   /* DTR(1) returned */
#define RD_S2_DTR_OFF 0x22  /* DTR(0) returned, one second later */
#define RD_S2_RTS_OFF 0x23  /* RTS(0) returned */
#define RD_S2_BREAK_ON 0x24 /* TXD(1) returned */
#define RD_S2_BREAK_OFF 0x25
#define RD_S2_END 0x2F /* CLOSECOM returned */
/* 3: a holder ends without closing; three ways, each 4 marks apart */
#define RD_S3_BEGIN(way) (0x30 + 4 * (way))
#define RD_S3_ENDING(way) (0x31 + 4 * (way)) /* DTR is high, the process ends now */
#define RD_S3_REAPED(way) (0x32 + 4 * (way))
#define RD_S3_WAYS 3 /* exit, SIGKILL, SIGABRT */
#define RD_S3_END 0x3F
/* 4: a second process while the port is held */
#define RD_S4_BEGIN 0x40
#define RD_S4_HELD 0x41      /* the holder has COM2 open, lines low */
#define RD_S4_ROOT_DONE 0x42 /* root's attempt has ended */
#define RD_S4_USER_DONE 0x43 /* the ordinary user's attempt has ended */
#define RD_S4_FREED 0x44     /* the holder has closed and ended */
#define RD_S4_FREE_DONE 0x45 /* the ordinary user's open of the free port has ended */
#define RD_S4_END 0x4F
/* 5: the kernel console is on the UART (a boot of its own) */
#define RD_S5_BEGIN 0x50
#define RD_S5_OPENED 0x51 /* OPENCOM returned */
#define RD_S5_END 0x5F
/* 6: ports with no UART, and no carrier; each call between a mark before and one after */
#define RD_S6_COM3_CALL 0x60
#define RD_S6_COM3_DONE 0x61
#define RD_S6_COM4_CALL 0x62
#define RD_S6_COM4_DONE 0x63
#define RD_S6_COM2_CALL 0x64
#define RD_S6_COM2_DONE 0x65
#define RD_S6_END 0x6F
/* 7: a whole exposure through the exposure core */
#define RD_S7_BEGIN 0x70
#define RD_S7_STARTED_UP 0x71
#define RD_S7_START 0x72 /* just before the Start operation */
#define RD_S7_ENDED 0x73 /* the end message has been shown */
#define RD_S7_QUIT 0x74  /* after the Quit operation */
#define RD_S7_END 0x7F

#endif
