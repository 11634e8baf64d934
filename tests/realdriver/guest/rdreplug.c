// SPDX-License-Identifier: GPL-3.0-or-later
/* Guest driver of the dummy bus's replug: the adapter played by the gadget is pulled out while
 * DTR is high (the gadget unbound from the bus) and plugged in again (bound again), under the
 * library's open port, whose next line call opens it again.
 *   rdreplug SCENARIO */
#include "guest.h"

#include <errno.h>
#include <sys/stat.h>

/* Steps */
#define RD_REPLUG_BEGIN 0x0
#define RD_REPLUG_RUNNING 0x1  /* OPENCOM and DTR(1) have returned */
#define RD_REPLUG_UNPLUG 0x2   /* the gadget is about to be unbound */
#define RD_REPLUG_GONE 0x3     /* its device node is gone */
#define RD_REPLUG_LOST 0x4     /* the DTR(0) that found it gone has returned */
#define RD_REPLUG_PLUG 0x5     /* the gadget is about to be bound again */
#define RD_REPLUG_BACK 0x6     /* its device node is back */
#define RD_REPLUG_REOPENED 0x7 /* the DTR(0) that opened it again has returned */

static const char *const Udc = "/sys/kernel/config/usb_gadget/rd/UDC";
static const int PlugTimeoutMs = 20000;

static void write_udc(const char *value)
{
    FILE *udc = fopen(Udc, "w");
    if (!udc || fputs(value, udc) < 0 || fclose(udc) != 0)
        rd_fail("write the gadget's UDC");
}

static int exists(const char *path)
{
    struct stat status;
    return stat(path, &status) == 0;
}

static void wait_for(const char *path, int present)
{
    for (int waited = 0; exists(path) != present; waited += 2) {
        if (waited > PlugTimeoutMs)
            rd_fail(present ? "the adapter's node never came back" : "the node never went");
        usleep(2000);
    }
}

int main(int argc, char **argv)
{
    setvbuf(stdout, NULL, _IOLBF, 0);
    const char *node = getenv("PORT_COM2");
    if (argc != 2 || !node)
        rd_fail("usage: PORT_COM2=NODE rdreplug SCENARIO");
    const int s = atoi(argv[1]);
    struct rd_port port = rd_load_port();
    rd_say(s, "begin", "-");
    rd_mark(RD_MARK(s, RD_REPLUG_BEGIN));
    const int opened = port.opencom("COM2,1200,N,8,1");
    const int on = port.dtr(1);
    rd_mark(RD_MARK(s, RD_REPLUG_RUNNING));

    rd_mark(RD_MARK(s, RD_REPLUG_UNPLUG));
    write_udc("\n");
    wait_for(node, 0);
    rd_mark(RD_MARK(s, RD_REPLUG_GONE));
    int saved = rd_capture_begin();
    const int lost = port.dtr(0);
    rd_mark(RD_MARK(s, RD_REPLUG_LOST));
    rd_capture_end(saved, s, "lost_said");

    rd_mark(RD_MARK(s, RD_REPLUG_PLUG));
    write_udc("dummy_udc.0\n");
    wait_for(node, 1);
    usleep(200000); /* the driver's probe done, as udev would wait for the node's rules */
    rd_mark(RD_MARK(s, RD_REPLUG_BACK));
    saved = rd_capture_begin();
    const int reopened = port.dtr(0);
    rd_mark(RD_MARK(s, RD_REPLUG_REOPENED));
    rd_capture_end(saved, s, "back_said");
    const int closed = port.closecom();
    rd_mark(RD_MARK(s, RD_END_STEP));
    rd_say(s, "results", "opencom=%d dtr1=%d lost=%d reopened=%d closecom=%d", opened, on, lost,
           reopened, closed);
    return 0;
}
