// SPDX-License-Identifier: GPL-3.0-or-later
// Every scenario of the real-driver test, one row each, and the boots that play them: each
// boot's plan of guest commands is written from this table, and its record judged by the row's
// judge (host/judges.h says which file holds each).
#include "scenarios.h"

#include "judges.h"

// Each row gives the scenario's number, the boot that plays it, the guest commands it adds to that
// boot's plan, a description and the judge of its record. Rows on one boot are kept in the order
// they play, which is why each sleeping row comes last on its boot.
const std::vector<Entry> &scenarios()
{
    // Built once, on the first call, as a function-local static. Numbers are not unique on their
    // own: 15 is on both the "main" and the "usb" boots, judged by machineSleep each time. A row
    // with no commands judges the record left by an earlier row's commands on the same boot; for
    // example, 12 and 13 follow 11's "rdusb replug", and their judges read 11's "link" output.
    static const std::vector<Entry> table = {
        {1, "main", {"rdlines lines 1"}, "OPENCOM on COM2", openKeepingB0},
        {2, "main", {}, "DTR pulse, RTS(0), TXD break", breakSent},
        {3, "main", {"rdlines orphan 3"}, "holder ends without CLOSECOM", orphansKeepingB0},
        {4, "main", {"rdlines second"}, "second process while held", second},
        {14,
         "main",
         {"rdlines flock"},
         "second process holding the UART by flock alone",
         flockHeld},
        {6, "main", {"rdlines absent"}, "ports without a UART, no carrier", absent},
        {7,
         "main",
         {"rdexpose wire", "env PORT_COM2=sim PORT_SIM_LOG=/tmp/sim.log rdexpose sim"},
         "a whole exposure through the core",
         exposure},
        {16, "main", {}, "no raise at any later open", laterOpens}, // no marks of its own
        // Last on its boot: the machine sleeps, which the scenarios before need not see.
        {15,
         "main",
         {"rdsleep"},
         "the machine sleeps mid-exposure, then paused by the warning first",
         machineSleep},
        {5, "console", {"rdlines console"}, "kernel console on the UART", console},
        {RD_USB_OPEN,
         "usb",
         {"rdlines lines 8"},
         "USB adapter: OPENCOM on COM2 by its stable name",
         openKeepingB0},
        {RD_USB_LINES, "usb", {}, "USB adapter: DTR pulse, RTS(0), TXD break", breakSent},
        {RD_USB_ORPHAN,
         "usb",
         {"rdlines orphan 10"},
         "USB adapter: holder ends without CLOSECOM",
         orphansKeepingB0},
        {11,
         "usb",
         {"rdusb replug"},
         "USB adapter pulled out with the lamp on, back while running",
         unplugRunning},
        {12, "usb", {}, "USB adapter pulled out, Stop meanwhile, back", unplugStopped},
        {13, "usb", {}, "USB adapter back before any call noticed, as ttyUSB1", unplugRenamed},
        // Last on its boot: the machine sleeps, with the adapter's driver keeping DTR.
        {15,
         "usb",
         {"rdsleep usb"},
         "USB adapter through suspend to RAM, unwarned, then paused by the warning",
         machineSleep},
        {RD_USB_SLEEP_REPLUG,
         "usb",
         {},
         "USB adapter out during a sleep, then replugged while paused",
         sleepReplugUsb},
        {20, "acm", {"rdlines lines 20"}, "CDC-ACM: OPENCOM on COM2", openKeepingB0},
        {21, "acm", {}, "CDC-ACM: DTR pulse, RTS(0), TXD on a device without break", noBreak},
        {22,
         "acm",
         {"rdlines orphan 22"},
         "CDC-ACM: holder ends without CLOSECOM",
         orphansKeepingB0},
        {23, "ch341", {"rdlines lines 23"}, "CH341: OPENCOM on COM2", openKeepingB0},
        {24, "ch341", {}, "CH341: DTR pulse, RTS(0), TXD break", breakSent},
        {25,
         "ch341",
         {"rdlines orphan 25"},
         "CH341: holder ends without CLOSECOM",
         orphansKeepingB0},
        {26,
         "cp210x",
         {"rdlines lines 26"},
         "CP210x: OPENCOM on COM2, B0 or the rate as its driver takes",
         openWithoutB0},
        {27, "cp210x", {}, "CP210x: DTR pulse, RTS(0), TXD break", breakSent},
        {28,
         "cp210x",
         {"rdlines orphan 28"},
         "CP210x: holders' opens (raising, told, where B0 is not kept); ends without CLOSECOM",
         orphansWithoutB0},
        {29, "pl2303", {"rdlines lines 29"}, "PL2303: OPENCOM on COM2", openKeepingB0},
        {30, "pl2303", {}, "PL2303: DTR pulse, RTS(0), TXD break", breakSent},
        {31,
         "pl2303",
         {"rdlines orphan 31"},
         "PL2303: holder ends without CLOSECOM",
         orphansOnPl2303},
        {32, "acm", {"rdreplug 32"}, "CDC-ACM: pulled out with DTR high, plugged in again", replug},
        // Last on its boot: the machine sleeps, which the scenarios before need not see.
        {36, "acm", {"rdbussleep 36"}, "CDC-ACM: the machine sleeps with DTR high", busSleep},
        {33, "ch341", {"rdreplug 33"}, "CH341: pulled out with DTR high, plugged in again", replug},
        {34,
         "cp210x",
         {"rdreplug 34"},
         "CP210x: pulled out with DTR high, plugged in again",
         replug},
        {35,
         "pl2303",
         {"rdreplug 35"},
         "PL2303: pulled out with DTR high, plugged in again",
         replug},
        {37, "ch341", {}, "CH341: the device model's log agrees with usbmon", modelAgrees},
        {38, "cp210x", {}, "CP210x: the device model's log agrees with usbmon", modelAgrees},
        {39, "pl2303", {}, "PL2303: the device model's log agrees with usbmon", modelAgrees},
    };
    // A reference to the static table, valid for the rest of the program; callers share the one
    // copy and cannot change it.
    return table;
}

// Tells each boot name in the scenario table which kind of wire its trace records.
const std::vector<BootKind> &bootKinds()
{
    // Every boot name used in the table has one entry here. "main" and "console" both trace a
    // 16550 UART, while each USB boot names its own adapter kind.
    static const std::vector<BootKind> boots = {
        {"main", Trace::Wire::Uart16550}, {"console", Trace::Wire::Uart16550},
        {"usb", Trace::Wire::UsbAdapter}, {"acm", Trace::Wire::Acm},
        {"ch341", Trace::Wire::Ch341},    {"cp210x", Trace::Wire::Cp210x},
        {"pl2303", Trace::Wire::Pl2303},
    };
    // Returned by reference like the table, so the vector is built on the first call only.
    return boots;
}
