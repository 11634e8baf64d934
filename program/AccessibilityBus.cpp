// SPDX-License-Identifier: GPL-3.0-or-later
#include "AccessibilityBus.h"

#include "Accessibility.h"
#include "BusProbe.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// An address no client can connect to: Qt's bridge then gives up at once, without a word.
constexpr const char *NoBus = "unix:path=/dev/null";

// The address shown in the line on standard error: printable characters only.
std::string shown(const std::string &address)
{
    std::string out;
    for (char c : address)
        out += c >= 0x20 && c < 0x7f ? c : '?';
    return out;
}

} // namespace

void prepareAccessibility()
{
    // Qt's bridge would wait on its bus with no time limit, from the first label text on.
    keepBridgeOffSilentBus(BusPatience);
    installAccessibleInterfaces();
}

void keepBridgeOffSilentBus(std::chrono::milliseconds patience)
{
    // Qt's bridge connects, from the first text a label is given, to the accessibility bus when
    // its address is set, else to the session bus, and waits for the bus's answer without a
    // time limit: a bus that takes the connection and never answers would keep the window
    // from ever opening. Screen readers cannot be reached through such a bus anyway.
    const char *variable = std::getenv("AT_SPI_BUS_ADDRESS");
    if (variable && !*variable)
        variable = nullptr;
    const char *name = variable ? "AT_SPI_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS";
    const std::string address = variable ? std::string(variable) : sessionBusAddress();
    if (address.empty() || probeBus(address, patience) != BusAnswer::Silent)
        return;
    ::setenv(name, NoBus, 1);
    std::fprintf(stderr,
                 "palvrin: the %s bus (%s) took the connection but did not answer within %g s:"
                 " accessibility is off for this run, so that the window does not wait on it\n",
                 variable ? "accessibility" : "session", shown(address).c_str(),
                 std::chrono::duration<double>(patience).count());
}
