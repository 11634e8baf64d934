// SPDX-License-Identifier: GPL-3.0-or-later
// The scenarios every wire runs (the 16550, the FTDI adapter and the dummy bus's four): the
// boot's first open, the lines on the open port, and holders that end without closing.
#include "judges.h"
#include "judging.h"

#include <cmath>

namespace {

const char *const AtRate = "ospeed=9 ispeed=9 8N1 raw=1 clocal=1 hupcl=1"; // B1200

// What the library said at one open, under `key`: nothing of B0 where the driver keeps it (a
// stale lock taken over is told too), else the one line that says the rate is applied and the
// opens raise the lines.
void saidAtOpen(Scenario &s, const std::string &key, B0 b0, const std::string &which)
{
    std::vector<std::string> ofB0;
    for (const auto &line : s.out.all(s.number, key))
        if (line.find(" B0") != std::string::npos) // not "ttyUSB0"
            ofB0.push_back(line);
    if (b0 == B0::Kept) {
        s.check(ofB0.empty(),
                which + ": the library said \"" + (ofB0.empty() ? "" : ofB0[0])
                    + "\" on a driver that keeps B0");
        return;
    }
    const bool told = ofB0.size() == 1 && ofB0[0].starts_with("port: ")
        && ofB0[0].find("does not keep B0") != std::string::npos
        && ofB0[0].find("raise DTR and RTS") != std::string::npos;
    s.check(told,
            text("%s: the library said %zu lines of B0, not one that the driver does not "
                 "keep it and its opens raise the lines%s%s",
                 which.c_str(), ofB0.size(), ofB0.empty() ? "" : ": ",
                 ofB0.empty() ? "" : ofB0[0].c_str()));
    if (told)
        s.figure(which + ": \"" + ofB0[0] + "\"");
}

// The open's raise between two marks, lowered before the second within 5 ms; the blip in ms.
std::optional<double> openBlip(Scenario &s, std::size_t from, std::size_t to,
                               const std::string &which)
{
    const auto raise = firstRaise(s.trace, from, to);
    if (!s.check(raise.has_value(), which + ": no raise of DTR/RTS seen on open"))
        return std::nullopt;
    const auto low = loweredAfter(s.trace, *raise, to);
    if (!s.check(low.has_value(), which + ": DTR/RTS not low once OPENCOM returned"))
        return std::nullopt;
    const double blip = s.ms(*raise, *low);
    s.timing(blip <= OpenBlipMaxMs,
             text("%s: DTR/RTS high %.3f ms after the kernel's raise, more than %.1f ms",
                  which.c_str(), blip, OpenBlipMaxMs));
    return blip;
}

} // namespace

// 1 and 8: the boot's first OPENCOM on COM2 (the port's saved speed is the driver's own, not
// B0, so the kernel raises both lines) leaves them low within 5 ms of that raise, the line held
// at B0 with 8N1, raw, CLOCAL and HUPCL; or at the rate, told once, where the driver has no B0.
void openCom2(Scenario &s, B0 b0)
{
    std::vector<std::size_t> at;
    if (!s.marks(
            {s.step(RD_OPEN_BEGIN), s.step(RD_OPEN_OPENED), RD_MARK(s.number + 1, RD_LINES_BEGIN)},
            at))
        return;
    s.reported("opencom", 1, "OPENCOM(\"COM2,1200,N,8,1\")");
    const std::size_t begin = at[0], opened = at[1], next = at[2];
    // The kernel raises both on open; the first write that sets either is that raise.
    const auto raise = firstRaise(s.trace, begin, next);
    if (!s.check(raise.has_value(),
                 "no raise of DTR/RTS seen on open: the trace does not show the kernel's open"))
        return;
    auto low = loweredAfter(s.trace, *raise, next);
    const Uart raised = s.trace.writes()[*raise].after;
    s.check(raised.dtr() && raised.rts(),
            "the kernel's raise " + s.trace.shown(*raise) + " is not DTR and RTS together");
    if (!s.check(low.has_value() && *low < opened,
                 "DTR/RTS not low from OPENCOM's return on (MCR " + hex(s.trace.before(opened).mcr)
                     + " at its return, " + hex(s.trace.before(next).mcr) + " later)"))
        return;
    const double blip = s.ms(*raise, *low);
    s.timing(blip <= OpenBlipMaxMs,
             text("DTR/RTS high %.3f ms after the kernel's raise, more than %.1f ms", blip,
                  OpenBlipMaxMs));
    s.figure(text("first open of the boot: DTR and RTS low again %.3f ms after the kernel "
                  "raised them (%s %s, then %s)",
                  blip, s.usb() ? "modem control" : "MCR", shownValue(s, *raise).c_str(),
                  shownValue(s, *low).c_str()));

    // The rate is validated, not applied: the descriptor reads back B0, and the wire keeps
    // whatever rate the driver had (it sends nothing).
    const auto settings = s.out.one(s.number, "settings");
    const char *const wanted = b0 == B0::Kept ? HeldAtB0 : AtRate;
    s.check(settings && *settings == wanted,
            "read back on the library's descriptor: " + settings.value_or("(not reported)")
                + ", not " + wanted);
    saidAtOpen(s, "said", b0, "the first open");
    const Uart u = s.trace.before(opened);
    s.check(u.format() == "8N1",
            "line format " + u.format() + " (LCR " + hex(u.lcr) + "), not 8N1");
    s.check(!u.brk(), "break set after OPENCOM");
    if (s.usb()) {
        s.figure(text("read back %s 8N1 raw, CLOCAL, HUPCL; the adapter left at %u baud, data "
                      "format %s",
                      b0 == B0::Kept ? "B0" : "1200 baud", u.baud, u.format().c_str()));
        return;
    }
    s.check(!(u.lcr & Uart::Dlab), "divisor latch left selected");
    s.figure(text("read back B0 8N1 raw, CLOCAL, HUPCL; the UART left at divisor %#06x = %u "
                  "baud, LCR %s = %s",
                  u.divisor(), u.baud, hex(u.lcr).c_str(), u.format().c_str()));
}

// 2, 9 and the dummy bus's: DTR(1), 1 s, DTR(0) is a 1000 ms pulse; RTS(0) keeps RTS low; TXD
// sets and clears break, or where the device has none, both return 0 and nothing is sent.
void lines(Scenario &s, Break breaks)
{
    std::vector<std::size_t> at;
    if (!s.marks({s.step(RD_LINES_BEGIN), s.step(RD_LINES_DTR_ON), s.step(RD_LINES_DTR_OFF),
                  s.step(RD_LINES_RTS_OFF), s.step(RD_LINES_BREAK_ON), s.step(RD_LINES_BREAK_OFF),
                  s.step(RD_END_STEP)},
                 at))
        return;
    const std::size_t begin = at[0], on = at[1], off = at[2], rtsOff = at[3], brkOn = at[4],
                      brkOff = at[5], end = at[6];
    auto results = s.out.one(s.number, "results");
    const char *expected = breaks == Break::Sent ? "dtr1=1 dtr0=1 rts0=1 txd1=1 txd0=1 closecom=1"
                                                 : "dtr1=1 dtr0=1 rts0=1 txd1=0 txd0=0 closecom=1";
    s.check(results && *results == expected,
            "the calls' results: " + results.value_or("(not reported)") + ", not " + expected);

    auto dtr = edges(s.trace, begin, off, Trace::Mcr, Uart::Dtr);
    if (s.check(dtr.size() == 2 && dtr[0].high && !dtr[1].high && dtr[0].index < on
                    && dtr[1].index > on,
                text("DTR did not rise once at DTR(1) and fall once at DTR(0) (%zu changes)",
                     dtr.size()))) {
        const double pulse = s.ms(dtr[0].index, dtr[1].index);
        s.timing(std::fabs(pulse - 1000.0) <= PulseToleranceMs,
                 text("DTR high %.3f ms, not 1000 ms within %.0f ms", pulse, PulseToleranceMs));
        s.figure(text("DTR high %.3f ms for a 1000 ms pulse (%+.3f ms); DTR(1) on the wire %.3f ms "
                      "after the call began",
                      pulse, pulse - 1000.0, s.ms(begin, dtr[0].index)));
    }
    s.check(!s.trace.before(off).dtr(), "DTR high after DTR(0)");

    // RTS stays low through DTR's pulse and RTS(0).
    bool rtsLow = !s.trace.before(begin).rts();
    for (std::size_t i : s.trace.between(begin, rtsOff))
        rtsLow = rtsLow && !s.trace.writes()[i].after.rts();
    s.check(rtsLow, "RTS went high during DTR's pulse or RTS(0)");
    s.check(!s.trace.before(rtsOff).rts(), "RTS high after RTS(0)");
    s.figure(text("RTS low throughout (%zu %s)", s.trace.between(begin, rtsOff, Trace::Mcr).size(),
                  s.usb() ? "modem control requests" : "MCR writes"));

    const unsigned formatBefore = s.trace.before(rtsOff).lcr & 0x3f;
    auto brk = edges(s.trace, rtsOff, brkOff, Trace::Lcr, Uart::Break);
    s.check(!s.trace.before(rtsOff).brk(), "break set before TXD(1)");
    if (breaks == Break::Unsupported) {
        const std::size_t sent = requests(s, rtsOff, brkOff);
        s.check(sent == 0,
                text("TXD(1) and TXD(0) sent %zu requests to a device without break", sent));
        s.figure(text("no break on this device: TXD(1) and TXD(0) returned 0, %zu requests", sent));
    } else if (s.check(brk.size() == 2 && brk[0].high && brk[0].index < brkOn && !brk[1].high
                           && brk[1].index > brkOn,
                       text("break was not set by TXD(1) and cleared by TXD(0) (%zu changes)",
                            brk.size()))) {
        s.check((s.trace.writes()[brk[0].index].value & 0x3f) == formatBefore,
                "TXD(1) changed the line format");
        const char *reg = s.usb() ? "data format" : "LCR";
        s.figure(text("break set by TXD(1) (%s %s), cleared by TXD(0) %.3f ms later (%s %s)", reg,
                      shownValue(s, brk[0].index).c_str(), s.ms(brk[0].index, brk[1].index), reg,
                      shownValue(s, brk[1].index).c_str()));
    }
    const Uart closed = s.trace.before(end);
    s.check(!closed.dtr() && !closed.rts() && !closed.brk(),
            "after CLOSECOM: MCR " + hex(closed.mcr) + ", LCR " + hex(closed.lcr));
    s.figure(text("CLOSECOM returned after %.1f ms", s.ms(brkOff, end)));
}

void breakSent(Scenario &s)
{
    lines(s, Break::Sent);
}

// 3 and 10: a holder that ends without CLOSECOM leaves both lines low within 10 ms, however it
// ends; and each holder's open, the first after CLOSECOM, then after an exit without it, then
// after SIGKILL, raises neither line. The aborting holder's port is held open past its end by a
// keeper it forked, so the kernel's hang-up cannot come before it is reaped: the lowering seen
// until then is the library's own, from its handler of SIGABRT.
void orphans(Scenario &s, B0 b0, double abortLowMaxMs)
{
    static const char *const ways[RD_ORPHAN_WAYS] = {"exit", "kill", "abort"};
    static const char *const statuses[RD_ORPHAN_WAYS] = {"exited 0", "signal 9", "signal 6"};
    static const char *const names[RD_ORPHAN_WAYS] = {"normal exit", "SIGKILL", "SIGABRT"};
    for (int w = 0; w < RD_ORPHAN_WAYS; ++w) {
        std::vector<std::size_t> at;
        if (!s.marks({s.step(RD_ORPHAN_BEGIN(w)), s.step(RD_ORPHAN_OPENED(w)),
                      s.step(RD_ORPHAN_ENDING(w)), s.step(RD_ORPHAN_REAPED(w))},
                     at))
            return;
        const std::size_t begin = at[0], opened = at[1], ending = at[2], reaped = at[3];
        static const char *const before[RD_ORPHAN_WAYS]
            = {"CLOSECOM", "an exit without CLOSECOM", "SIGKILL"};
        const std::string holder = text("holder %d's open, after %s", w + 1, before[w]);
        saidAtOpen(s, std::string("said_") + ways[w], b0, holder);
        if (b0 == B0::NotKept) {
            if (const auto blip = openBlip(s, begin, opened, holder))
                s.figure(text("%s: the raise lowered after %.3f ms, told", holder.c_str(), *blip));
        } else {
            const std::size_t raises = raisesIn(s.trace, begin, opened);
            s.check(raises == 0 && !s.trace.before(opened).dtr() && !s.trace.before(opened).rts(),
                    text("%s raised DTR or RTS (%zu writes)", holder.c_str(), raises));
            s.figure(text("%s: no raise (%zu %s)", holder.c_str(),
                          s.usb() ? requests(s, begin, opened)
                                  : s.trace.between(begin, opened, Trace::Mcr).size(),
                          s.usb() ? "requests" : "MCR writes"));
        }
        auto status = s.out.one(s.number, ways[w]);
        s.check(status && *status == statuses[w],
                std::string(names[w]) + ": the holder ended " + status.value_or("(not reported)")
                    + ", not " + statuses[w]);
        if (!s.check(s.trace.before(ending).dtr(),
                     std::string(names[w]) + ": DTR was not high when the holder ended"))
            continue;
        auto low = loweredAfter(s.trace, ending, reaped);
        if (!s.check(low.has_value(),
                     std::string(names[w]) + ": DTR/RTS still high (MCR "
                         + hex(s.trace.before(reaped).mcr) + ") once the holder was gone"))
            continue;
        const double after = s.ms(ending, *low);
        const double limit = w == 2 ? abortLowMaxMs : EndLowMaxMs;
        s.timing(after <= limit,
                 text("%s: DTR/RTS low only %.3f ms after the end, more than %.0f ms", names[w],
                      after, limit));
        if (w == 2) {
            const auto locks = s.out.one(s.number, "abort_locks");
            s.check(locks && *locks == "0",
                    "SIGABRT: lock files left once the holder was gone: "
                        + locks.value_or("(not reported)"));
        }
        s.figure(text("%s: DTR and RTS low %.3f ms after the end (%s %s)%s", names[w], after,
                      s.usb() ? "modem control" : "MCR", shownValue(s, *low).c_str(),
                      w == 2 ? ", by the library itself: the port was still open" : ""));
    }
}

void openKeepingB0(Scenario &s)
{
    openCom2(s, B0::Kept);
}

void orphansKeepingB0(Scenario &s)
{
    orphans(s, B0::Kept);
}
