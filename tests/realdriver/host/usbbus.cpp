// SPDX-License-Identifier: GPL-3.0-or-later
// What sets the dummy bus's four drivers apart: the CDC-ACM function's missing break, the
// CP210x's B0 as its kernel takes it, the PL2303's slow close, and the device model's log
// against usbmon's.
#include "judges.h"
#include "judging.h"

#include <cstdio>

namespace {

// The CP210x's driver took no B0 before Linux 6.12 (Debian 12's 6.1 clamps the rate to 300);
// 6.12's keeps it. What the library must do follows what the driver read back at the boot's
// first open.
constexpr int Cp210xFirstOpen = 26;
B0 cp210xB0(Scenario &s)
{
    const bool kept
        = s.out.one(Cp210xFirstOpen, "settings") == std::optional<std::string>(HeldAtB0);
    s.figure(kept ? "this kernel's cp210x keeps B0" : "this kernel's cp210x does not keep B0");
    return kept ? B0::Kept : B0::NotKept;
}

} // namespace

void noBreak(Scenario &s)
{
    lines(s, Break::Unsupported);
}

void openWithoutB0(Scenario &s)
{
    openCom2(s, cp210xB0(s));
}

void orphansWithoutB0(Scenario &s)
{
    orphans(s, cp210xB0(s));
}

void orphansOnPl2303(Scenario &s)
{
    orphans(s, B0::Kept, Pl2303AbortLowMaxMs);
}

// The device model's own log (guest/rdmodel.cpp) against usbmon's record of the same boot: the
// same modem-control requests in the same order, and no request the model's table does not
// know (it stalls those, which a driver that changed would meet).
void modelAgrees(Scenario &s)
{
    unsigned modem = 0;
    switch (s.trace.wire()) {
    case Trace::Wire::Ch341: modem = 0xa4; break;
    case Trace::Wire::Cp210x: modem = 0x07; break;
    case Trace::Wire::Pl2303: modem = 0x22; break;
    default: s.check(false, "no device model on this boot"); return;
    }
    std::vector<unsigned> logged, recorded;
    std::vector<std::string> stalled;
    for (const std::string &line : s.out.lines) {
        unsigned type = 0, request = 0, value = 0;
        if (std::sscanf(line.c_str(), "rd model %*s request %x %x %x", &type, &request, &value)
            != 3)
            continue;
        if (line.find("unknown: stalled") != std::string::npos)
            stalled.push_back(line.substr(9));
        else if (request == modem && !(type & 0x80))
            logged.push_back(value);
    }
    for (const Write &w : s.trace.writes())
        if (w.reg == Trace::Mcr)
            recorded.push_back(w.raw);
    s.check(stalled.empty(),
            text("the model stalled %zu requests its table does not know, first "
                 "%s",
                 stalled.size(), stalled.empty() ? "" : stalled[0].c_str()));
    s.check(!recorded.empty() && logged == recorded,
            text("the model logged %zu modem-control requests, usbmon recorded %zu, not the same",
                 logged.size(), recorded.size()));
    s.figure(text("the model logged the same %zu modem-control requests as usbmon; it stalled %zu",
                  logged.size(), stalled.size()));
}
