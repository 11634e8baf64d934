// SPDX-License-Identifier: GPL-3.0-or-later
/* Guest driver of the dummy bus's replug: the adapter played by the gadget is pulled out while
 * DTR is high (the gadget unbound from the bus) and plugged in again (bound again), under the
 * library's open port, whose next line call opens it again.
 *   rdreplug SCENARIO */
#include "guest.h"

#include <errno.h>
#include <sys/stat.h>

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
    if (!node)
        rd_fail("usage: PORT_COM2=NODE rdreplug SCENARIO");
    const struct rd_lit lit = rd_open_lit(argc, argv, "usage: PORT_COM2=NODE rdreplug SCENARIO");
    const int s = lit.scenario;
    const struct rd_port port = lit.port;

    rd_mark(RD_MARK(s, RD_REPLUG_UNPLUG));
    write_udc("\n");
    wait_for(node, 0);
    rd_mark(RD_MARK(s, RD_REPLUG_GONE));
    const int lost = rd_lower_telling(&port, s, RD_REPLUG_LOST, "lost_said");

    rd_mark(RD_MARK(s, RD_REPLUG_PLUG));
    write_udc("dummy_udc.0\n");
    wait_for(node, 1);
    usleep(200000); /* the driver's probe done, as udev would wait for the node's rules */
    rd_mark(RD_MARK(s, RD_REPLUG_BACK));
    const int reopened = rd_lower_telling(&port, s, RD_REPLUG_REOPENED, "back_said");
    const int closed = port.closecom();
    rd_mark(RD_MARK(s, RD_END_STEP));
    rd_say(s, "results", "opencom=%d dtr1=%d lost=%d reopened=%d closecom=%d", lit.opened, lit.on,
           lost, reopened, closed);
    return 0;
}
