// SPDX-License-Identifier: GPL-3.0-or-later
// Asserts each line scenario on the record of what reached the wire in the boots (the 16550's
// register writes, the USB adapter's control requests, the dummy bus's control transfers),
// beside what the guest drivers reported, and prints each one's measured figure.
//   rd_analyse --plan DIR                  writes each boot's guest commands, DIR/<boot>.plan
//   rd_analyse --work DIR [--rerun FILE]   judges DIR/<boot>.out and DIR/<boot>.trace
// Exit status 0 when every scenario held, 3 when only time limits failed (FILE then names the
// boots to run again, one a line), 1 otherwise.
#include "Exposure.h"
#include "trace.h"

#include "marks.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Exit status when nothing failed but time limits, which a rerun on a quieter moment may meet.
constexpr int TimingOnly = 3;

// Limits, on the wire's host timestamps. Each is what matters for the lamp: a blip shorter
// than a relay can pull in (5 ms or more), never the precise figure, which a loaded host under
// emulation stretches and which each scenario prints (bench/realdriver.sh collects them).
constexpr double OpenBlipMaxMs = 5.0;    // the kernel's raise on open, until both lines are low
constexpr double PulseToleranceMs = 5.0; // a timed DTR pulse against its duration
constexpr double EndLowMaxMs = 10.0;     // a holder's end, until both lines are low
// An abort() on the PL2303, whose driver waits 2 s to drain a port at B0 before it lowers the
// lines: only the library's own lowering on the way out comes sooner.
constexpr double Pl2303AbortLowMaxMs = 100.0;
constexpr double AtOnceMaxMs = 100.0;    // an open that must not wait for anything
constexpr double LogAgainstWireMs = 5.0; // the exposure's calls and records against the wire
constexpr double QuietCallsMaxMs = 50.0; // line calls with the adapter gone: none may wait
constexpr double WakeRaiseMaxMs = 50.0;  // the driver's raise at wake, until the guard lowers it
constexpr long SelectedSecondsUsb = 10;  // the exposures of the USB boot
const char *const HeldAtB0 = "ospeed=0 ispeed=0 8N1 raw=1 clocal=1 hupcl=1"; // as the guest reads

const char *const Com2Mode = "COM2,1200,N,8,1";

std::string text(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string text(const char *format, ...)
{
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

struct Boot
{
    std::string name;
    Trace trace;
    GuestOut out;
    bool loaded = false;
    std::string error;
};

class Scenario
{
public:
    Scenario(int number, std::string title, const Boot &boot)
        : number(number), title(std::move(title)), trace(boot.trace), out(boot.out)
    {
    }

    // This scenario's mark of a step.
    unsigned step(unsigned value) const { return RD_MARK(number, value); }
    bool usb() const { return trace.wire() != Trace::Wire::Uart16550; }

    const int number;
    const std::string title;
    const Trace &trace;
    const GuestOut &out;
    std::vector<std::string> figures;
    std::vector<std::string> failures;

    bool check(bool ok, const std::string &what)
    {
        if (!ok)
            failures.push_back(what);
        return ok;
    }
    // A time limit on the wire: a loaded host can stretch it, where nothing else changes.
    bool timing(bool ok, const std::string &what)
    {
        if (!ok)
            timingFailures.push_back(what);
        return ok;
    }
    std::vector<std::string> timingFailures;
    void figure(const std::string &f) { figures.push_back(f); }

    // Every mark the scenario needs, or a failure naming the first missing one.
    bool marks(std::initializer_list<unsigned> values, std::vector<std::size_t> &at)
    {
        for (unsigned v : values) {
            auto m = trace.mark(v);
            if (!m) {
                failures.push_back("mark " + trace.markName(v)
                                   + " missing: the guest never reached that step");
                return false;
            }
            at.push_back(*m);
        }
        for (std::size_t i = 1; i < at.size(); ++i)
            if (at[i] < at[i - 1])
                return check(false, "marks out of order");
        return true;
    }

    // A reported number, or a failure.
    bool reported(const std::string &key, long expected, const std::string &meaning)
    {
        auto n = out.number(number, key);
        if (!n)
            return check(false, "the guest did not report " + key);
        return check(
            *n == expected,
            text("%s: %s gave %ld, expected %ld", meaning.c_str(), key.c_str(), *n, expected));
    }

    // Lines the library wrote on standard error for one call: at least one, each "port: ".
    std::string said(const std::string &key, const std::string &meaning)
    {
        auto lines = out.all(number, key);
        check(!lines.empty(), meaning + ": the library gave no reason on standard error");
        for (const auto &l : lines) {
            std::string what = meaning;
            what += ": a message not starting \"port: \": ";
            what += l;
            check(l.starts_with("port: "), what);
        }
        return lines.empty() ? std::string("(nothing)") : "\"" + lines.front() + "\"";
    }

    double ms(std::size_t from, std::size_t to) const { return trace.ms(to) - trace.ms(from); }
};

struct Edge
{
    std::size_t index;
    bool high;
};

// Changes of the MCR or LCR bit `mask` between two writes, as the state after each write has it
// (a reset of the adapter counts too).
std::vector<Edge> edges(const Trace &trace, std::size_t from, std::size_t to, unsigned reg,
                        unsigned mask)
{
    const auto bit
        = [reg, mask](const Uart &u) { return ((reg == Trace::Mcr ? u.mcr : u.lcr) & mask) != 0; };
    std::vector<Edge> found;
    bool level = bit(trace.before(from + 1));
    for (std::size_t i : trace.between(from, to)) {
        const bool high = bit(trace.writes()[i].after);
        if (high != level)
            found.push_back({i, high});
        level = high;
    }
    return found;
}

// The write from which DTR and RTS stay low up to `to`, if they end low.
std::optional<std::size_t> loweredAfter(const Trace &trace, std::size_t from, std::size_t to)
{
    std::size_t low = 0;
    bool isLow = false;
    for (std::size_t i : trace.between(from, to)) {
        const Uart &u = trace.writes()[i].after;
        if (u.dtr() || u.rts()) {
            isLow = false; // raised again: only the last lowering counts
        } else if (!isLow) {
            isLow = true;
            low = i;
        }
    }
    if (!isLow)
        return std::nullopt;
    return low;
}

// The first write from `from` on that raises DTR or RTS: on an open, the kernel's raise.
std::optional<std::size_t> firstRaise(const Trace &trace, std::size_t from, std::size_t to)
{
    for (std::size_t i : trace.between(from, to, Trace::Mcr))
        if (trace.writes()[i].after.mcr & (Uart::Dtr | Uart::Rts))
            return i;
    return std::nullopt;
}

std::string hex(unsigned v)
{
    return text("0x%02x", v);
}

// Writes between two marks that leave DTR or RTS high, the lines being low before: on an open
// after the boot's first, there must be none.
std::size_t raisesIn(const Trace &trace, std::size_t from, std::size_t to)
{
    std::size_t raises = 0;
    for (std::size_t i : trace.between(from, to, Trace::Mcr))
        if (trace.writes()[i].after.mcr & (Uart::Dtr | Uart::Rts))
            ++raises;
    return raises;
}

// A write as its figure shows it: "MCR 0x0b" on the 16550, the request's value on the adapter.
std::string shownValue(const Scenario &s, std::size_t index)
{
    return s.usb() ? hex(s.trace.writes()[index].raw) : hex(s.trace.writes()[index].value);
}

std::size_t requests(const Scenario &s, std::size_t from, std::size_t to);

// Whether the driver keeps B0: Linux 6.1's CP210x driver has none (it clamps the rate to 300), so
// the library applies the rate, says so at each open, and each open raises DTR and RTS for a
// moment.
enum class B0 { Kept, NotKept };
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
    const bool told = ofB0.size() == 1 && ofB0[0].rfind("port: ", 0) == 0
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

// Whether the device can send a break: the kernel's CDC-ACM function offers none.
enum class Break { Sent, Unsupported };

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
void noBreak(Scenario &s)
{
    lines(s, Break::Unsupported);
}

// 3 and 10: a holder that ends without CLOSECOM leaves both lines low within 10 ms, however it
// ends; and each holder's open, the first after CLOSECOM, then after an exit without it, then
// after SIGKILL, raises neither line. The aborting holder's port is held open past its end by a
// keeper it forked, so the kernel's hang-up cannot come before it is reaped: the lowering seen
// until then is the library's own, from its handler of SIGABRT.
void orphans(Scenario &s, B0 b0, double abortLowMaxMs = EndLowMaxMs)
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

void openWithoutB0(Scenario &s)
{
    openCom2(s, cp210xB0(s));
}
void orphansKeepingB0(Scenario &s)
{
    orphans(s, B0::Kept);
}
void orphansWithoutB0(Scenario &s)
{
    orphans(s, cp210xB0(s));
}
void orphansOnPl2303(Scenario &s)
{
    orphans(s, B0::Kept, Pl2303AbortLowMaxMs);
}

// 4: a second process, as root and as an ordinary user, gets 0 and writes nothing to the MCR.
void second(Scenario &s)
{
    std::vector<std::size_t> at;
    if (!s.marks({RD_S4_BEGIN, RD_S4_HELD, RD_S4_ROOT_DONE, RD_S4_USER_DONE, RD_S4_FREED,
                  RD_S4_FREE_DONE},
                 at))
        return;
    const std::size_t held = at[1], rootDone = at[2], userDone = at[3], freed = at[4],
                      freeDone = at[5];
    if (!s.reported("holder_open", 1, "the first process's OPENCOM"))
        return;
    const Uart h = s.trace.before(held);
    s.check(!h.dtr() && !h.rts(), "the holder's lines are not low (MCR " + hex(h.mcr) + ")");
    s.reported("root_open", 0, "root's second OPENCOM");
    s.reported("user_open", 0, "the ordinary user's second OPENCOM");
    const std::string rootSaid = s.said("root_said", "root's refusal");
    const std::string userSaid = s.said("user_said", "the ordinary user's refusal");
    const auto rootWrites = s.trace.between(held, rootDone, Trace::Mcr).size();
    const auto userWrites = s.trace.between(rootDone, userDone, Trace::Mcr).size();
    s.check(rootWrites == 0, text("root's attempt wrote the MCR %zu times", rootWrites));
    s.check(userWrites == 0,
            text("the ordinary user's attempt wrote the MCR %zu times", userWrites));
    s.figure(text("root: OPENCOM gave %s, %zu MCR writes, %s",
                  s.out.one(4, "root_open").value_or("?").c_str(), rootWrites, rootSaid.c_str()));
    s.figure(text("ordinary user: OPENCOM gave %s, %zu MCR writes, %s",
                  s.out.one(4, "user_open").value_or("?").c_str(), userWrites, userSaid.c_str()));
    // The same user on the freed port opens it, and the trace shows that open's writes: the
    // refusals above were the holder's doing, not the device's permissions or a blind trace.
    s.reported("free_open", 1, "the ordinary user's OPENCOM once the port is free");
    const auto freeWrites = s.trace.between(freed, freeDone, Trace::Mcr).size();
    s.check(freeWrites > 0, "the ordinary user's open of the free port left no MCR write");
    s.figure(text("once freed, the ordinary user opens it (%zu MCR writes)", freeWrites));
}

// 14: a second process holds the UART by flock alone, as picocom does, with DTR and RTS high:
// OPENCOM gives 0 and writes nothing to the MCR, as root (who sees the holder and never opens the
// port) and as the ordinary user (who cannot see into root's process, opens the port and meets the
// flock before any line call: a lowering would show).
void flockHeld(Scenario &s)
{
    std::vector<std::size_t> at;
    if (!s.marks({RD_S14_BEGIN, RD_S14_HELD, RD_S14_ROOT_DONE, RD_S14_USER_DONE, RD_S14_END}, at))
        return;
    const std::size_t held = at[1], rootDone = at[2], userDone = at[3];
    if (!s.reported("holder_flock", 1, "the holder's open and flock"))
        return;
    const Uart h = s.trace.before(held);
    s.check(h.dtr() && h.rts(),
            "the holder's lines are not high as it raised them (MCR " + hex(h.mcr) + ")");
    s.reported("root_open", 0, "root's OPENCOM beside the flock holder");
    s.reported("user_open", 0, "the ordinary user's OPENCOM beside the flock holder");
    const std::string rootSaid = s.said("root_said", "root's refusal");
    const std::string userSaid = s.said("user_said", "the ordinary user's refusal");
    const auto root = s.out.one(14, "root_said").value_or("");
    const auto user = s.out.one(14, "user_said").value_or("");
    s.check(root.find("is in use by rdlines (process ") != std::string::npos,
            "root was not turned away by the holder's open descriptor: " + rootSaid);
    s.check(user.find("flock") != std::string::npos,
            "the ordinary user was not turned away by the flock: " + userSaid);
    const auto rootWrites = s.trace.between(held, rootDone, Trace::Mcr).size();
    const auto userWrites = s.trace.between(rootDone, userDone, Trace::Mcr).size();
    s.check(rootWrites == 0, text("root's attempt wrote the MCR %zu times", rootWrites));
    s.check(userWrites == 0,
            text("the ordinary user's attempt wrote the MCR %zu times", userWrites));
    s.check(s.trace.before(userDone).mcr == h.mcr,
            "the holder's lines changed: MCR " + hex(h.mcr) + " to "
                + hex(s.trace.before(userDone).mcr));
    s.figure(text("root: OPENCOM gave 0, %zu MCR writes, %s", rootWrites, rootSaid.c_str()));
    s.figure(
        text("ordinary user: OPENCOM gave 0, %zu MCR writes, %s", userWrites, userSaid.c_str()));
}

// 16: every OPENCOM of the main boot after its first, beyond scenario 3's: the line was left at
// B0, so none of them raises DTR or RTS, not even for a moment.
void laterOpens(Scenario &s)
{
    struct Open
    {
        unsigned from, to;
        const char *what;
    };
    static const Open opens[] = {
        {RD_S4_BEGIN, RD_S4_HELD, "the holder's open, after SIGABRT"},
        {RD_S4_HELD, RD_S4_USER_DONE, "root's and the ordinary user's refused attempts"},
        {RD_S4_FREED, RD_S4_FREE_DONE, "the reopen after the refused second process"},
        {RD_S6_COM2_CALL, RD_S6_COM2_DONE, "COM2 with no carrier"},
        {RD_S7_BEGIN, RD_S7_STARTED_UP, "the exposure's start-up"},
    };
    for (const Open &o : opens) {
        std::vector<std::size_t> at;
        if (!s.marks({o.from, o.to}, at))
            return;
        const std::size_t raises = raisesIn(s.trace, at[0], at[1]);
        s.check(raises == 0 && !s.trace.before(at[1]).dtr() && !s.trace.before(at[1]).rts(),
                text("%s raised DTR or RTS (%zu MCR writes with either high)", o.what, raises));
        s.figure(text("%s: no raise (%zu MCR writes)", o.what,
                      s.trace.between(at[0], at[1], Trace::Mcr).size()));
    }
}

// 5: the active kernel console on the UART is refused without raising a line or a break.
void console(Scenario &s)
{
    std::vector<std::size_t> at;
    if (!s.marks({RD_S5_BEGIN, RD_S5_OPENED, RD_S5_END}, at))
        return;
    const std::size_t begin = at[0], end = at[2];
    s.reported("opencom", 0, "OPENCOM on the console");
    s.reported("dtr1", 0, "DTR(1) with no port open");
    const std::string said = s.said("said", "the console's refusal");
    std::size_t raises = 0;
    const auto mcr = s.trace.between(begin, end, Trace::Mcr);
    for (std::size_t i : mcr)
        if (s.trace.writes()[i].value & (Uart::Dtr | Uart::Rts))
            ++raises;
    std::size_t breaks = 0;
    for (std::size_t i : s.trace.between(begin, end, Trace::Lcr))
        if (s.trace.writes()[i].value & Uart::Break)
            ++breaks;
    s.check(raises == 0, text("%zu MCR writes with DTR or RTS set", raises));
    s.check(breaks == 0, text("%zu LCR writes with break set", breaks));
    // Refused means untouched: the console's lines stay as the kernel keeps them.
    s.check(s.trace.before(end).mcr == s.trace.before(begin).mcr,
            "the console's MCR went from " + hex(s.trace.before(begin).mcr) + " to "
                + hex(s.trace.before(end).mcr));
    s.figure(
        text("OPENCOM gave %s, %s", s.out.one(5, "opencom").value_or("?").c_str(), said.c_str()));
    s.figure(text("%zu MCR writes (%zu raising DTR/RTS), %zu breaks; MCR %s before, %s after",
                  mcr.size(), raises, breaks, hex(s.trace.before(begin).mcr).c_str(),
                  hex(s.trace.before(end).mcr).c_str()));
}

// 6: COM3 and COM4 have device nodes but no UART: 0 at once. No carrier: COM2 opens at once.
void absent(Scenario &s)
{
    std::vector<std::size_t> at;
    if (!s.marks({RD_S6_COM3_CALL, RD_S6_COM3_DONE, RD_S6_COM4_CALL, RD_S6_COM4_DONE,
                  RD_S6_COM2_CALL, RD_S6_COM2_DONE},
                 at))
        return;
    s.check(s.out.all(6, "blocked").empty(), "an open blocked");
    static const char *const names[2] = {"COM3", "COM4"};
    static const char *const keys[2] = {"com3", "com4"};
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t call = at[2 * i], done = at[2 * i + 1];
        const std::string key = keys[i];
        s.reported(key + "_open", 0, std::string("OPENCOM(\"") + names[i] + ",...\")");
        const std::string said = s.said(key + "_said", std::string(names[i]) + "'s failure");
        const double ms = s.ms(call, done);
        s.timing(ms <= AtOnceMaxMs, text("%s took %.1f ms", names[i], ms));
        s.figure(text("%s: OPENCOM gave %s in %.2f ms, %s", names[i],
                      s.out.one(6, key + "_open").value_or("?").c_str(), ms, said.c_str()));
    }
    const auto touched = s.trace.between(at[0], at[3], Trace::Mcr).size();
    s.check(touched == 0, text("COM3/COM4 attempts wrote COM2's MCR %zu times", touched));
    s.reported("carrier", 0, "the carrier (DCD) seen by the guest");
    s.reported("com2_open", 1, "OPENCOM(\"COM2,...\") with no carrier");
    const double ms2 = s.ms(at[4], at[5]);
    s.timing(ms2 <= AtOnceMaxMs, text("COM2 without carrier took %.1f ms", ms2));
    s.figure(text("no carrier: COM2 opened in %.2f ms", ms2));
}

struct Call
{
    double ms;
    std::string call; // "DTR 1", as the simulated interface records it
};

// "<µs> <call>" lines of a guest driver's log.
std::vector<Call> parseCalls(const std::vector<std::string> &lines)
{
    std::vector<Call> calls;
    for (const auto &v : lines) {
        char *rest = nullptr;
        const double us = std::strtod(v.c_str(), &rest);
        if (rest != v.c_str() && *rest == ' ')
            calls.push_back({us / 1e3, std::string(rest + 1)});
    }
    return calls;
}

// When the calls changed DTR, DTR being low before the first.
std::vector<double> dtrChanges(const std::vector<Call> &calls)
{
    std::vector<double> changes;
    bool level = false;
    for (const auto &c : calls) {
        if (c.call != "DTR 1" && c.call != "DTR 0")
            continue;
        const bool high = c.call == "DTR 1";
        if (high != level)
            changes.push_back(c.ms);
        level = high;
    }
    return changes;
}

// 7: a whole 3 s exposure through the exposure core: the wire's DTR pulse is 3000 ms, and the
// simulated interface's record of the same road is the wire's within 5 ms.
void exposure(Scenario &s)
{
    std::vector<std::size_t> at;
    if (!s.marks({RD_S7_BEGIN, RD_S7_STARTED_UP, RD_S7_START, RD_S7_ENDED, RD_S7_QUIT}, at))
        return;
    const std::size_t startedUp = at[1], start = at[2], ended = at[3], quit = at[4];
    s.reported("started_up", 1, "startUp()");
    auto selected = s.out.one(7, "selected");
    s.check(selected && *selected == "00:03", "selected " + selected.value_or("(nothing)"));
    s.reported("ticks", 3, "ticks of the monotonic timer");
    s.reported("beeps", 1, "beeps at the end");
    auto message = s.out.one(7, "message");
    s.check(message && *message == Exposure::EndMessage,
            "end message " + message.value_or("(none)"));
    s.reported("closed", 1, "the window closed by Quit");

    const Uart up = s.trace.before(startedUp);
    s.check(!up.dtr() && !up.rts() && !up.brk(),
            "after start-up: MCR " + hex(up.mcr) + ", LCR " + hex(up.lcr)
                + ", not all lines at rest");
    s.check(up.format() == "8N1", "after start-up: " + up.format() + ", not 8N1");

    auto wire = edges(s.trace, start, quit, Trace::Mcr, Uart::Dtr);
    auto rts = edges(s.trace, start, quit, Trace::Mcr, Uart::Rts);
    s.check(rts.empty() && !s.trace.before(start).rts(), "RTS rose during the exposure");
    if (!s.check(
            wire.size() == 2 && wire[0].high && !wire[1].high && wire[1].index < ended,
            text("DTR did not rise once and fall once before the end (%zu changes)", wire.size())))
        return;
    const double pulse = s.ms(wire[0].index, wire[1].index);
    s.timing(std::fabs(pulse - 3000.0) <= PulseToleranceMs,
             text("DTR high %.3f ms, not 3000 ms within %.0f ms", pulse, PulseToleranceMs));
    s.check(!s.trace.before(quit).dtr() && !s.trace.before(quit).rts(), "lines not low after Quit");

    // The run's own calls, in µs from the Start mark: when each returned, DTR's change must
    // already be on the wire.
    const auto calls = parseCalls(s.out.all(7, "call"));
    s.check(!calls.empty() && calls.front().call == std::string("OPENCOM ") + Com2Mode,
            "the first call is not COM2's OPENCOM");
    const auto called = dtrChanges(calls);
    const double rise = s.ms(start, wire[0].index), fall = s.ms(start, wire[1].index);
    if (s.check(called.size() == 2,
                text("the calls change DTR %zu times, not twice", called.size()))) {
        s.timing(std::fabs(rise - called[0]) < LogAgainstWireMs,
                 text("DTR rose %.3f ms after Start on the wire, its call returned at %.3f ms",
                      rise, called[0]));
        s.timing(std::fabs(fall - called[1]) < LogAgainstWireMs,
                 text("DTR fell %.3f ms after Start on the wire, its call returned at %.3f ms",
                      fall, called[1]));
    }
    s.figure(text("3 s selected: DTR high %.3f ms on the wire (%+.3f ms), 3 ticks", pulse,
                  pulse - 3000.0));

    // The same road on the simulated interface: the same calls, and its record's DTR pulse
    // the wire's within 5 ms.
    s.reported("sim_started_up", 1, "startUp() on the simulated interface");
    s.reported("sim_ticks", 3, "ticks on the simulated interface");
    std::vector<Call> record;
    for (const auto &line : s.out.all(7, "sim_log")) {
        char *rest = nullptr;
        const double seconds = std::strtod(line.c_str(), &rest);
        if (rest == line.c_str() || *rest != ' ') {
            s.check(false, "a simulated record line without its time: " + line);
            return;
        }
        record.push_back({seconds * 1e3, std::string(rest + 1)});
    }
    std::size_t same = 0;
    while (same < calls.size() && same < record.size() && calls[same].call == record[same].call)
        ++same;
    s.check(same == calls.size() && same == record.size(),
            text("the simulated record (%zu calls) parts from the wire run's calls (%zu) at call "
                 "%zu: \"%s\" against \"%s\"",
                 record.size(), calls.size(), same + 1,
                 same < record.size() ? record[same].call.c_str() : "(end)",
                 same < calls.size() ? calls[same].call.c_str() : "(end)"));
    const auto simulated = dtrChanges(record);
    if (!s.check(simulated.size() == 2,
                 text("the simulated record changes DTR %zu times, not twice", simulated.size())))
        return;
    const double simPulse = simulated[1] - simulated[0];
    s.timing(
        std::fabs(pulse - simPulse) < LogAgainstWireMs,
        text("DTR high %.3f ms on the wire, %.3f ms in the simulated record", pulse, simPulse));
    s.figure(text("simulated record: the same %zu calls, DTR high %.3f ms, %.3f ms from the wire",
                  record.size(), simPulse, std::fabs(pulse - simPulse)));
}

// The library's lines on the adapter's loss and return, as a user sees them.
std::string lossLine(const std::string &link, const std::string &call)
{
    return "port: COM2: " + link + " is gone (" + call
        + ": Input/output error); line calls do nothing until it is back, then it is opened again";
}

std::string backLine(const std::string &link, const std::string &device)
{
    return "port: COM2: " + link + " is back (" + device + "); opened again";
}

// What the library said during one step: exactly these lines.
void saidExactly(Scenario &s, const std::string &key, const std::vector<std::string> &expected,
                 const std::string &meaning)
{
    const auto lines = s.out.all(s.number, key);
    std::string got;
    for (const auto &l : lines)
        got += "\n        \"" + l + "\"";
    std::string wanted;
    for (const auto &l : expected)
        wanted += "\n        \"" + l + "\"";
    s.check(lines == expected,
            meaning + ": the library said" + (got.empty() ? " nothing" : got) + "\n      instead of"
                + (wanted.empty() ? " nothing" : wanted));
}

// Requests that reached the adapter (line levels, data format) between two marks.
std::size_t requests(const Scenario &s, std::size_t from, std::size_t to)
{
    return s.trace.between(from, to, Trace::Mcr).size()
        + s.trace.between(from, to, Trace::Lcr).size();
}

void reportedText(Scenario &s, const std::string &key, const std::string &expected,
                  const std::string &meaning)
{
    const auto value = s.out.one(s.number, key);
    s.check(value && *value == expected,
            meaning + ": " + key + " is " + value.value_or("(not reported)") + ", not " + expected);
}

// The adapter opened again between two marks, as OPENCOM opens it. When the kernel kept the
// saved B0 of the name it comes back under, the open raises nothing: RTS stays low throughout
// (a DTR(1) in the same call raises DTR alone), and the write given is the first of the window.
// Under a new name (a minor never opened), or when the kernel forgot the saved speed, it is a
// first open: the kernel raises both lines, lowered within 5 ms, and the write given is the one
// that lowered them. The figure says which.
std::optional<std::size_t> openedAgain(Scenario &s, std::size_t from, std::size_t to, bool newName,
                                       std::string &figure)
{
    const Uart u = s.trace.before(to);
    s.check(u.format() == "8N1", "opened again with data format " + u.format() + ", not 8N1");
    bool rts = false;
    for (std::size_t i : s.trace.between(from, to))
        rts = rts || s.trace.writes()[i].after.rts();
    if (!newName && !rts) {
        const std::size_t sent = requests(s, from, to);
        if (!s.check(sent > 0, "no request reached the adapter: it was not opened"))
            return std::nullopt;
        s.check(!s.trace.before(from + 1).dtr(), "DTR high before the adapter was opened again");
        figure = text("opened again under the same name: the kernel kept the saved B0, no raise "
                      "(%zu requests), data format %s",
                      sent, u.format().c_str());
        return from;
    }
    const auto raise = firstRaise(s.trace, from, to);
    if (!s.check(raise.has_value(),
                 "no kernel's raise of DTR/RTS at the first open of a new name: the adapter was "
                 "not opened"))
        return std::nullopt;
    const Uart raised = s.trace.writes()[*raise].after;
    s.check(raised.dtr() && raised.rts(),
            "the kernel's raise " + s.trace.shown(*raise) + " is not DTR and RTS together");
    std::optional<std::size_t> low;
    for (std::size_t i : s.trace.between(*raise, to))
        if (!s.trace.writes()[i].after.dtr() && !s.trace.writes()[i].after.rts()) {
            low = i;
            break;
        }
    if (!s.check(low.has_value(), "the lines raised by the open were never lowered"))
        return std::nullopt;
    const double blip = s.ms(*raise, *low);
    s.timing(blip <= OpenBlipMaxMs,
             text("opened again: DTR/RTS high %.3f ms after the kernel's raise, more than %.1f ms",
                  blip, OpenBlipMaxMs));
    figure = text("%s: the kernel's raise lowered after %.3f ms, the adapter at %u baud, data "
                  "format %s",
                  newName ? "first open of the new name"
                          : "opened again under the same name, but the kernel did not keep the "
                            "saved B0: a first open",
                  blip, u.baud, u.format().c_str());
    return low;
}

// The level of DTR and RTS at a mark, checked.
void levelsAt(Scenario &s, std::size_t at, bool dtr, const std::string &when)
{
    const Uart u = s.trace.before(at);
    s.check(u.dtr() == dtr && !u.rts() && !u.brk(),
            when + ": DTR " + (u.dtr() ? "high" : "low") + ", RTS " + (u.rts() ? "high" : "low")
                + (u.brk() ? ", break" : "") + "; expected DTR " + (dtr ? "high" : "low")
                + ", RTS low");
}

// 11: pulled out while the lamp is on: the program goes on, the loss told once, the descriptor
// closed, the lock kept, later ticks quiet and quick. Plugged in again while the exposure runs:
// another process is turned away, and the next tick opens it again and switches the lamp on.
void unplugRunning(Scenario &s)
{
    std::vector<std::size_t> at;
    if (!s.marks({RD_S11_STARTED_UP, RD_S11_RUNNING, RD_S11_UNPLUG, RD_S11_GONE, RD_S11_LOST,
                  RD_S11_QUIET_A, RD_S11_QUIET_B, RD_S11_PLUG, RD_S11_BACK, RD_S11_OTHER,
                  RD_S11_TICK, RD_S11_ENDED, RD_S11_END},
                 at))
        return;
    const std::size_t running = at[1], unplug = at[2], gone = at[3], lost = at[4], quietA = at[5],
                      quietB = at[6], plug = at[7], back = at[8], other = at[9], tick = at[10],
                      ended = at[11];
    const std::string link = s.out.one(s.number, "link").value_or("?");
    s.reported("started_up", 1, "startUp() on the adapter");
    s.reported("running", 1, "the exposure running before the adapter is pulled out");
    s.reported("unplugged", 1, "the adapter's node gone once pulled out");
    // The holder killed at the end of scenario 10 left its locks behind (the device's name and
    // the stable name's): taking them over is the only thing start-up may say.
    for (const auto &l : s.out.all(s.number, "startup_said"))
        s.check(l.starts_with("port: COM2: took over the stale lock /run/lock/LCK.."),
                "start-up said \"" + l + "\"");
    // Start-up's OPENCOM, after scenario 10's holders: the line was left at B0, no raise.
    if (const auto previous = s.trace.mark(RD_MARK(RD_USB_ORPHAN, RD_END_STEP));
        s.check(previous && *previous < at[0], "scenario 10's end mark missing")) {
        const std::size_t raises = raisesIn(s.trace, *previous, at[0]);
        s.check(raises == 0, text("start-up's open raised DTR or RTS (%zu requests)", raises));
        s.figure(text("start-up's open: no raise (%zu requests)", requests(s, *previous, at[0])));
    }
    levelsAt(s, running, true, "the exposure running");
    s.figure(text("adapter pulled out with the lamp on; its node gone %.1f ms later",
                  s.ms(unplug, gone)));

    // The tick that finds it gone.
    saidExactly(s, "lost_said", {lossLine(link, "DTR 1")}, "the tick that found the adapter gone");
    s.reported("fd_after_loss", 0, "the library's descriptor of the dead adapter, after the loss");
    reportedText(s, "lock_while_gone", "self", "the lock while the adapter is gone");
    s.figure("the next tick: \"" + lossLine(link, "DTR 1") + "\"; descriptor closed, lock kept");

    // Ticks with the adapter gone: nothing said, nothing waited for.
    saidExactly(s, "quiet_said", {}, "ticks with the adapter gone");
    const double quiet = s.ms(quietA, quietB);
    s.timing(quiet <= QuietCallsMaxMs,
             text("3 ticks with the adapter gone took %.3f ms, more than %.0f ms", quiet,
                  QuietCallsMaxMs));
    s.figure(text("3 more ticks with it gone: %.3f ms together, nothing on standard error", quiet));

    // Plugged in again: under its old name, the lock still this program's.
    reportedText(s, "back_as", "ttyUSB0", "the name the adapter came back under");
    reportedText(s, "other_status", "exited 0", "another process's OPENCOM meanwhile (0: refused)");
    const auto otherSaid = s.out.all(s.number, "other_said");
    // "is in use by process 104" or, where /proc shows the holder, "by rdusb (process 104"
    s.check(otherSaid.size() == 1 && otherSaid[0].find("is in use by ") != std::string::npos
                && otherSaid[0].find("process ") != std::string::npos,
            "another process was not turned away by the lock: "
                + (otherSaid.empty() ? std::string("(it said nothing)") : otherSaid[0]));
    s.check(requests(s, back, other) == 0,
            text("another process's attempt reached the adapter (%zu requests)",
                 requests(s, back, other)));
    s.figure(text("plugged in again as ttyUSB0 after %.1f ms; another process turned away (%s), "
                  "%zu requests",
                  s.ms(plug, back), otherSaid.empty() ? "?" : otherSaid[0].c_str(),
                  requests(s, back, other)));

    // The next tick: opened again as at start-up, then DTR high.
    saidExactly(s, "back_said", {backLine(link, "/dev/ttyUSB0")}, "the tick after the return");
    reportedText(s, "lock_after_return", "self", "the lock after the return");
    std::string opened;
    if (const auto low = openedAgain(s, other, tick, false, opened)) {
        const auto dtr = edges(s.trace, *low, tick, Trace::Mcr, Uart::Dtr);
        s.check(dtr.size() == 1 && dtr[0].high,
                text("DTR did not rise once after the open was lowered (%zu changes)", dtr.size()));
        levelsAt(s, tick, true, "after the next tick");
        s.figure(opened);
        if (dtr.size() == 1)
            s.figure(text("the same tick: DTR high again %.3f ms after the lines were lowered, "
                          "RTS low",
                          s.ms(*low, dtr[0].index)));
    }

    // And the exposure ends as ever.
    s.reported("ticks", SelectedSecondsUsb, "ticks of the exposure");
    s.reported("beeps", 1, "beeps at the end");
    auto message = s.out.one(s.number, "message");
    s.check(message && *message == Exposure::EndMessage,
            "end message " + message.value_or("(none)"));
    const auto fall = edges(s.trace, tick, ended, Trace::Mcr, Uart::Dtr);
    s.check(fall.size() == 1 && !fall[0].high,
            text("DTR did not stay high to the end and fall once (%zu changes)", fall.size()));
    levelsAt(s, ended, false, "the exposure's end");

    // What each DTR(1) returned, Start's and every tick's: set while the adapter was there,
    // not set from the loss until its return, set again from the tick after it.
    std::string results;
    for (const auto &c : s.out.all(s.number, "call"))
        if (c.starts_with("DTR 1 "))
            results += c.substr(6);
    const std::string expected
        = "11" + std::string(4, '0') + std::string(std::size_t(SelectedSecondsUsb - 5), '1');
    s.check(results == expected, "DTR(1) returned " + results + ", not " + expected);
    s.figure("DTR(1) of Start and each tick returned " + results
             + " (loss at the 2nd tick, back "
               "at the 6th)");
    s.check(lost < quietA, "marks out of order");
}

// 12: pulled out while the lamp is on, Stop pressed meanwhile, plugged in again: nothing is
// opened or raised until a line call, and the call that opens it again (Cancel's) keeps DTR low.
void unplugStopped(Scenario &s)
{
    std::vector<std::size_t> at;
    if (!s.marks({RD_S12_BEGIN, RD_S12_RUNNING, RD_S12_UNPLUG, RD_S12_GONE, RD_S12_STOPPED,
                  RD_S12_PLUG, RD_S12_BACK, RD_S12_IDLE, RD_S12_CANCELLED, RD_S12_END},
                 at))
        return;
    const std::size_t running = at[1], plug = at[5], back = at[6], idle = at[7], cancelled = at[8],
                      end = at[9];
    const std::string link = s.out.one(11, "link").value_or("?");
    s.reported("running", 1, "the exposure running before the adapter is pulled out");
    levelsAt(s, running, true, "the exposure running");
    saidExactly(s, "stop_said", {lossLine(link, "DTR 0")}, "Stop with the adapter gone");
    s.reported("timer_after_stop", 0, "the countdown after Stop");
    reportedText(s, "back_as", "ttyUSB0", "the name the adapter came back under");
    s.figure("Stop with the adapter out: \"" + lossLine(link, "DTR 0") + "\"");

    const std::size_t idleRequests = requests(s, plug, idle);
    s.check(idleRequests == 0,
            text("%zu requests reached the adapter before any line call", idleRequests));
    s.reported("fd_while_idle", 0, "the library's descriptor before any line call");
    const auto raisedIdle = edges(s.trace, back, idle, Trace::Mcr, Uart::Dtr);
    s.check(raisedIdle.empty(), "DTR rose before any line call");
    s.figure(
        text("plugged in again: %.1f ms with no line call, no request, DTR low", s.ms(back, idle)));

    saidExactly(s, "cancel_said", {backLine(link, "/dev/ttyUSB0")}, "Cancel after the return");
    s.reported("fd_after_cancel", 1, "the library's descriptor after Cancel");
    std::string opened;
    if (const auto low = openedAgain(s, idle, cancelled, false, opened)) {
        const auto dtr = edges(s.trace, *low, end, Trace::Mcr, Uart::Dtr);
        s.check(dtr.empty(), text("DTR changed %zu times after the open was lowered", dtr.size()));
        s.figure("Cancel: " + opened);
        s.figure(text("DTR low from then on (%.1f ms to the scenario's end)", s.ms(*low, end)));
    }
    levelsAt(s, cancelled, false, "after Cancel");
    levelsAt(s, end, false, "the scenario's end");
}

// 13: plugged in again before any call noticed: the dead descriptor holds the old name, so the
// adapter comes back as ttyUSB1 and its stable name with it. The next tick finds the old
// descriptor dead and, the stable name leading to a live device already, opens it and raises DTR
// within the same call, the lock moving to the new name; the tick after only drives DTR.
void unplugRenamed(Scenario &s)
{
    std::vector<std::size_t> at;
    if (!s.marks({RD_S13_BEGIN, RD_S13_RUNNING, RD_S13_UNPLUG, RD_S13_GONE, RD_S13_PLUG,
                  RD_S13_BACK, RD_S13_LOST, RD_S13_TICK, RD_S13_QUIT, RD_S13_END},
                 at))
        return;
    const std::size_t running = at[1], back = at[5], lost = at[6], tick = at[7], quit = at[8];
    const std::string link = s.out.one(11, "link").value_or("?");
    s.reported("running", 1, "the exposure running before the adapter is pulled out");
    levelsAt(s, running, true, "the exposure running");
    reportedText(s, "back_as", "ttyUSB1", "the name the adapter came back under");
    reportedText(s, "link_to", "ttyUSB1", "the stable name's device");

    saidExactly(s, "lost_said", {lossLine(link, "DTR 1"), backLine(link, "/dev/ttyUSB1")},
                "the tick on the dead descriptor");
    s.figure("back as ttyUSB1 before any call; the next tick: \"" + lossLine(link, "DTR 1")
             + "\", then \"" + backLine(link, "/dev/ttyUSB1") + "\"");
    std::string opened;
    if (const auto low = openedAgain(s, back, lost, true, opened)) {
        const auto dtr = edges(s.trace, *low, lost, Trace::Mcr, Uart::Dtr);
        s.check(dtr.size() == 1 && dtr[0].high,
                text("DTR did not rise once after the open was lowered (%zu changes)", dtr.size()));
        s.figure("the same tick, through the stable name: " + opened + ", then DTR high");
    }
    levelsAt(s, lost, true, "after the tick that found the old descriptor dead");

    saidExactly(s, "back_said", {}, "the tick after");
    reportedText(s, "lock_new", "self", "the lock of ttyUSB1");
    reportedText(s, "lock_old", "none", "the lock of ttyUSB0, the old name");
    levelsAt(s, tick, true, "after the tick");
    s.figure("lock moved from LCK..ttyUSB0 to LCK..ttyUSB1");
    s.reported("closed", 1, "the window closed by Quit");
    levelsAt(s, quit, false, "after Cancel and Quit");
}

// The dummy bus's replug (guest/rdreplug.c): the gadget unbound while DTR is high, the DTR(0)
// that finds it gone told once and sending nothing, then bound again: the next DTR(0) opens it
// again as OPENCOM does (the re-enumerated device's first open, lowered within 5 ms, or no raise
// where the kernel kept B0), and leaves DTR and RTS low.
void replug(Scenario &s)
{
    enum { Begin, Running, Unplug, Gone, Lost, Plug, Back, Reopened };
    std::vector<std::size_t> at;
    if (!s.marks({s.step(Begin), s.step(Running), s.step(Unplug), s.step(Gone), s.step(Lost),
                  s.step(Plug), s.step(Back), s.step(Reopened), s.step(RD_END_STEP)},
                 at))
        return;
    reportedText(s, "results", "opencom=1 dtr1=1 lost=0 reopened=1 closecom=1", "the calls");
    s.check(s.trace.before(at[Unplug]).dtr(), "DTR was not high when the adapter was pulled out");
    const std::size_t sent = requests(s, at[Gone], at[Lost]);
    s.check(sent == 0, text("%zu requests while the adapter was out", sent));
    const auto lost = s.out.all(s.number, "lost_said");
    s.check(
        lost.size() == 1 && lost[0].rfind("port: ", 0) == 0
            && lost[0].find("is gone") != std::string::npos,
        text("the DTR(0) with the adapter out said %zu lines, not that it is gone", lost.size()));
    std::string figure;
    if (openedAgain(s, at[Back], at[Reopened], false, figure))
        s.figure("plugged in again, the next DTR(0): " + figure);
    const Uart u = s.trace.before(at[Reopened]);
    s.check(!u.dtr() && !u.rts(), "DTR or RTS high once the adapter was opened again");
    s.said("back_said", "opened again");
}

// The machine sleeps with the dummy bus's adapter open and DTR high (guest/rdbussleep.c), no
// line call through it: what the driver does at suspend and resume is printed. Then DTR(0)
// finds the descriptor alive, or dead where the driver hung up at resume (told once, 0), and a
// second DTR(0) opens the adapter again; neither raises DTR or RTS, and both end low.
void busSleep(Scenario &s)
{
    if (auto why = s.out.one(s.number, "unsupported")) {
        s.figure("skipped: suspend to RAM does not work in this virtual machine: " + *why);
        return;
    }
    enum { Begin, Running, Sleeping, Woke, Quiet, Lowered, Again };
    std::vector<std::size_t> at;
    if (!s.marks({s.step(Begin), s.step(Running), s.step(Sleeping), s.step(Woke), s.step(Quiet),
                  s.step(Lowered), s.step(Again), s.step(RD_END_STEP)},
                 at))
        return;
    reportedText(s, "results", "opencom=1 dtr1=1 again=1 closecom=1", "the calls");
    s.check(s.trace.before(at[Sleeping]).dtr(), "DTR was not high when the machine went to sleep");
    const auto through = edges(s.trace, at[Sleeping], at[Quiet], Trace::Mcr, Uart::Dtr);
    const bool hungUp = !s.trace.before(at[Quiet]).dtr();
    s.figure(text("asleep %ld ms; through the sleep and resume DTR changed %zu times (%s), %zu "
                  "requests",
                  s.out.number(s.number, "slept_ms").value_or(-1), through.size(),
                  hungUp ? "low at resume: the driver hung up" : "still high: nothing sent",
                  requests(s, at[Sleeping], at[Quiet])));
    const auto first = s.out.number(s.number, "first_dtr0");
    const auto said = s.out.all(s.number, "said");
    if (first == 0L) {
        s.check(said.size() == 1 && said[0].find("is gone") != std::string::npos,
                "the first DTR(0) failed without telling once that the adapter is gone");
        s.said("again_said", "the second DTR(0), which opens the adapter again");
    } else if (first == 1L && !said.empty()) {
        // The node was back already: the call that found the descriptor dead opened it again
        // and applied itself.
        s.check(said.size() == 2 && said[0].find("is gone") != std::string::npos
                    && said[1].find("is back") != std::string::npos,
                "the first DTR(0) opened the adapter again without telling once that it was gone "
                "and is back");
    } else {
        s.check(first == 1L && said.empty(),
                "the first DTR(0) after the sleep: " + std::to_string(first.value_or(-1)));
    }
    std::size_t raises = 0;
    for (unsigned line : {Uart::Dtr, Uart::Rts})
        for (const Edge &e : edges(s.trace, at[Quiet], at[Again], Trace::Mcr, line))
            raises += e.high ? 1 : 0;
    s.check(raises == 0, text("DTR(0) after the sleep raised DTR or RTS (%zu times)", raises));
    const Uart u = s.trace.before(at[Again]);
    s.check(!u.dtr() && !u.rts(), "DTR or RTS high after DTR(0)");
    if (first == 0L)
        s.figure("DTR(0) after the sleep: \"" + (said.empty() ? "" : said.front())
                 + "\"; the next DTR(0) opened it again, no raise");
    else if (!said.empty())
        s.figure("DTR(0) after the sleep found the descriptor dead and opened the adapter again "
                 "in the same call, no raise");
    else
        s.figure("DTR(0) after the sleep: the descriptor had lived");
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

bool report(const Scenario &s)
{
    const bool ok = s.failures.empty() && s.timingFailures.empty();
    std::printf("scenario %d, %s: %s\n", s.number, s.title.c_str(), ok ? "ok" : "FAILED");
    for (const auto &f : s.figures)
        std::printf("    %s\n", f.c_str());
    for (const auto &f : s.failures)
        std::printf("    FAILED: %s\n", f.c_str());
    for (const auto &f : s.timingFailures)
        std::printf("    FAILED (time limit): %s\n", f.c_str());
    return ok;
}

// The time DTR was high between two writes.
double highMs(const Trace &trace, std::size_t from, std::size_t to)
{
    double total = 0;
    bool level = trace.before(from + 1).dtr();
    double since = trace.ms(from);
    for (std::size_t i : trace.between(from, to)) {
        const bool high = trace.writes()[i].after.dtr();
        if (high && !level)
            since = trace.ms(i);
        if (!high && level)
            total += trace.ms(i) - since;
        level = high;
    }
    return level ? total + trace.ms(to) - since : total;
}

// 15: the machine sleeps mid-exposure. With no warning, the driver lowers DTR for the sleep and
// raises it again at wake; the guard's thread lowers it within 50 ms, while the exposure's own
// thread makes no call, and nothing raises it again until Start. Paused by the warning first,
// nothing raises it at wake at all, and the light is the selected 3 s.
void machineSleep(Scenario &s)
{
    if (auto why = s.out.one(15, "unsupported")) {
        s.figure("skipped: suspend to RAM does not work in this virtual machine: " + *why);
        return;
    }
    std::vector<std::size_t> at;
    if (!s.marks({RD_S15_STARTED_UP, RD_S15_RUNNING, RD_S15_SLEEPING, RD_S15_WOKE, RD_S15_QUIET,
                  RD_S15_RESUME, RD_S15_ENDED, RD_S15_START_B, RD_S15_WARNED, RD_S15_WOKE_B,
                  RD_S15_RESUME_B, RD_S15_ENDED_B},
                 at))
        return;
    const std::size_t sleeping = at[2], quiet = at[4], resume = at[5], ended = at[6];
    const std::size_t startB = at[7], warned = at[8], resumeB = at[10], endedB = at[11];
    s.reported("found", 1, "the sleep found at wake");
    s.reported("told_unwarned", 1, "lines told after the sleep with no warning");
    s.reported("told_warned", 1, "lines told after the warned sleep");
    const auto slept = s.out.number(15, "slept_ms");
    // The alarm has a whole second's grain, and the way into sleep takes some of it.
    s.check(slept && *slept >= 100,
            "CLOCK_BOOTTIME moved on only " + std::to_string(slept.value_or(0))
                + " ms beyond CLOCK_MONOTONIC: the machine did not sleep");
    s.check(s.trace.before(sleeping).dtr(), "DTR not high when the machine went to sleep");

    // No warning: every raise after the sleep began is the driver's, and lowered within 50 ms.
    const auto wake = edges(s.trace, sleeping, resume, Trace::Mcr, Uart::Dtr);
    double worst = 0;
    int raises = 0;
    for (std::size_t i = 0; i < wake.size(); ++i) {
        if (!wake[i].high)
            continue;
        ++raises;
        if (!s.check(i + 1 < wake.size(), "DTR raised at wake and never lowered"))
            return;
        const double lit = s.ms(wake[i].index, wake[i + 1].index);
        worst = std::max(worst, lit);
        s.check(wake[i + 1].index < quiet,
                "DTR raised at wake was lowered only once the exposure's thread ran again");
    }
    s.timing(worst <= WakeRaiseMaxMs,
             text("DTR raised at wake stayed high %.3f ms, more than "
                  "%.0f ms",
                  worst, WakeRaiseMaxMs));
    s.check(!s.trace.before(resume).dtr(), "DTR high before Start after the sleep");
    s.check(raises <= 1, text("DTR raised %d times between the sleep and Start", raises));
    const auto after = edges(s.trace, resume, ended, Trace::Mcr, Uart::Dtr);
    s.check(after.size() == 2 && after[0].high && !after[1].high,
            text("after Start DTR changed %zu times, not a rise and a fall", after.size()));
    s.figure(raises ? text("no warning: asleep %ld ms; the driver raised DTR at wake, the "
                           "guard lowered it %.3f ms later",
                           slept.value_or(0), worst)
                    : std::string("no warning: the driver did not raise DTR at wake"));
    // The driver lowered DTR for the sleep: the line says so, and claims no light meanwhile.
    const auto told = s.out.all(15, "told");
    const std::string line = told.empty() ? std::string() : told.front();
    s.check(line.find("palvrin: the machine slept without warning for ") == 0
                && line.find("; its serial driver (") != std::string::npos
                && line.find(") switched the lamp off for the sleep; paused with ")
                    != std::string::npos
                && line.find("may have stayed on") == std::string::npos,
            "the line at wake: \"" + line + "\"");
    s.figure("no warning: \"" + line + "\"");

    // Warned: low from the warning on, not one raise until Start.
    s.check(!s.trace.before(warned).dtr(), "DTR high after the warning's pause");
    const auto asleep = edges(s.trace, warned, resumeB, Trace::Mcr, Uart::Dtr);
    s.check(asleep.empty(),
            text("DTR changed %zu times through the warned sleep, "
                 "with the exposure paused",
                 asleep.size()));
    const double light = highMs(s.trace, startB, endedB);
    s.timing(std::fabs(light - 3000.0) <= PulseToleranceMs,
             text("warned: DTR high %.3f ms in all, not 3000 ms within %.0f ms", light,
                  PulseToleranceMs));
    s.check(!s.trace.before(endedB).dtr(), "DTR high after the second exposure's end");
    s.figure(text("warned: no DTR change through the sleep, %.3f ms of light in all (%+.3f ms)",
                  light, light - 3000.0));
}

// The time the light takes to come on after a Start's mark: the first rise of DTR, which may
// follow the adapter's open again (its blip lowered first).
std::optional<double> onAfter(const Scenario &s, std::size_t from, std::size_t to)
{
    for (const auto &e : edges(s.trace, from, to, Trace::Mcr, Uart::Dtr))
        if (e.high)
            return s.ms(from, e.index);
    return std::nullopt;
}

// 15 on the USB boot: the FTDI adapter through a real suspend to RAM. Its driver sends nothing
// at suspend, so with no warning DTR stays high into the sleep, and at wake the program says so
// in one line naming the driver, pauses with a time left that a Start then gives exactly, and
// lights the lamp within 50 ms of Start even when the adapter is back under another name.
// Paused by the warning first, DTR does not change through the sleep and the light is the
// selection.
void machineSleepUsb(Scenario &s)
{
    if (auto why = s.out.one(15, "unsupported")) {
        s.figure("skipped: suspend to RAM does not work in this virtual machine: " + *why);
        return;
    }
    std::vector<std::size_t> at;
    if (!s.marks({RD_S15_STARTED_UP, RD_S15_RUNNING, RD_S15_SLEEPING, RD_S15_WOKE, RD_S15_QUIET,
                  RD_S15_RESUME, RD_S15_ENDED, RD_S15_START_B, RD_S15_WARNED, RD_S15_WOKE_B,
                  RD_S15_RESUME_B, RD_S15_ENDED_B},
                 at))
        return;
    const std::size_t startedUp = at[0], sleeping = at[2], resume = at[5], ended = at[6];
    const std::size_t startB = at[7], warned = at[8], resumeB = at[10], endedB = at[11];
    const double selectedMs = 1000.0 * double(s.out.number(15, "selected").value_or(0));
    s.reported("found", 1, "the sleep found at wake");
    s.reported("told_unwarned", 1, "lines told after the sleep with no warning");
    s.reported("told_warned", 1, "lines told after the warned sleep");
    s.check(!s.out.one(15, "relink"),
            "the adapter did not come back: " + s.out.one(15, "relink").value_or(""));
    const auto slept = s.out.number(15, "slept_ms");
    s.check(slept && *slept >= 100,
            "CLOCK_BOOTTIME moved on only " + std::to_string(slept.value_or(0))
                + " ms beyond CLOCK_MONOTONIC: the machine did not sleep");
    s.check(s.trace.before(sleeping).dtr(), "DTR not high when the machine went to sleep");

    // No warning: the one line names the driver that kept the lamp on, with the time left.
    const auto told = s.out.all(15, "told");
    const std::string shown = s.out.one(15, "paused_shows").value_or("?");
    const std::string line = told.empty() ? std::string() : told.front();
    s.check(line.find("palvrin: the machine slept without warning for ") == 0
                && line.find(", and the lamp may have stayed on meanwhile: its serial driver "
                             "(ftdi_sio) keeps DTR through a sleep; paused with "
                             + shown + " left")
                    != std::string::npos,
            "the line at wake: \"" + line + "\"");
    s.check(!s.trace.before(resume).dtr(), "DTR high before Start after the sleep");
    double keptMs = 0;
    for (const auto &e : edges(s.trace, sleeping, resume, Trace::Mcr, Uart::Dtr))
        if (!e.high) {
            keptMs = s.ms(sleeping, e.index);
            break;
        }
    const double before = highMs(s.trace, startedUp, resume);
    const double after = highMs(s.trace, resume, ended);
    const double left = double(s.out.number(15, "left_ms").value_or(-1));
    s.timing(std::fabs(after - left) <= PulseToleranceMs,
             text("no warning: after Start DTR high %.3f ms, not the %.0f ms left within %.0f ms",
                  after, left, PulseToleranceMs));
    const auto on = onAfter(s, resume, ended);
    s.timing(on && *on <= 50.0,
             text("no warning: the lamp on %.3f ms after Start, more than 50 ms", on.value_or(-1)));
    s.figure("no warning: \"" + line + "\"");
    s.figure(text("no warning: asleep %ld ms, DTR kept high %.3f ms from the sleep's start; "
                  "%.3f ms of light before Start, %.3f ms after it (%.0f ms left, %+.3f ms), on "
                  "%.3f ms after Start; %.3f ms in all for %.0f ms selected",
                  slept.value_or(0), keptMs, before, after, left, after - left, on.value_or(-1),
                  before + after, selectedMs));
    const auto backAs = s.out.all(15, "back_as");
    if (backAs.size() == 2)
        s.figure("the adapter came back at wake as " + backAs[0] + " (no warning), then as "
                 + backAs[1] + " (warned), behind the same stable name");

    // Warned: low from the warning on, not one change until Start.
    s.check(!s.trace.before(warned).dtr(), "DTR high after the warning's pause");
    const auto asleep = edges(s.trace, warned, resumeB, Trace::Mcr, Uart::Dtr);
    s.check(asleep.empty(), text("DTR changed %zu times through the warned sleep", asleep.size()));
    const double light = highMs(s.trace, startB, endedB);
    s.timing(std::fabs(light - selectedMs) <= PulseToleranceMs,
             text("warned: DTR high %.3f ms in all, not %.0f ms within %.0f ms", light, selectedMs,
                  PulseToleranceMs));
    const auto onB = onAfter(s, resumeB, endedB);
    s.timing(onB && *onB <= 50.0,
             text("warned: the lamp on %.3f ms after Start, more than 50 ms", onB.value_or(-1)));
    s.check(!s.trace.before(endedB).dtr(), "DTR high after the second exposure's end");
    s.figure(text("warned: no DTR change through the sleep, %.3f ms of light in all (%+.3f ms), "
                  "on %.3f ms after Start",
                  light, light - selectedMs, onB.value_or(-1)));
}

// 4 on the USB boot: the adapter pulled out just before a sleep with no warning and plugged in
// again after the wake; then pulled out and plugged in again while paused. Each time the lamp is
// off until Start, on within 50 ms of it, and the light after Start is the time left.
void sleepReplugUsb(Scenario &s)
{
    constexpr int S = RD_USB_SLEEP_REPLUG;
    if (auto why = s.out.one(S, "refused")) {
        s.figure("skipped: suspend to RAM does not work in this virtual machine: " + *why);
        return;
    }
    std::vector<std::size_t> at;
    if (!s.marks({RD_SR_BEGIN, RD_SR_RUNNING, RD_SR_UNPLUG, RD_SR_WOKE, RD_SR_PLUGGED, RD_SR_RESUME,
                  RD_SR_ENDED, RD_SR_START_B, RD_SR_STOPPED, RD_SR_BACK_B, RD_SR_RESUME_B,
                  RD_SR_ENDED_B, RD_SR_END},
                 at))
        return;
    const std::size_t begin = at[0], plugged = at[4], resume = at[5], ended = at[6];
    const std::size_t startB = at[7], backB = at[9], resumeB = at[10], endedB = at[11];
    s.check(!s.out.one(S, "relink"),
            "the adapter did not come back: " + s.out.one(S, "relink").value_or(""));
    s.reported("out_at_wake", 1, "the adapter out at wake");
    s.reported("found", 1, "the sleep found at wake");
    s.reported("told_count", 1, "lines told after the sleep");
    s.reported("out_while_paused", 1, "the adapter pulled out while paused");
    const std::string shown = s.out.one(S, "paused_shows").value_or("?");
    const auto told = s.out.all(S, "told");
    const std::string line = told.empty() ? std::string() : told.front();
    s.check(line.find("palvrin: the machine slept without warning for ") == 0
                && line.find("(ftdi_sio) keeps DTR through a sleep; paused with " + shown + " left")
                    != std::string::npos,
            "the line at wake: \"" + line + "\"");
    s.check(edges(s.trace, plugged, resume, Trace::Mcr, Uart::Dtr).empty()
                && !s.trace.before(resume).dtr(),
            "DTR not low from the adapter's return to Start");
    const double after = highMs(s.trace, resume, ended);
    const double left = double(s.out.number(S, "left_ms").value_or(-1));
    const auto on = onAfter(s, resume, ended);
    s.timing(std::fabs(after - left) <= PulseToleranceMs,
             text("out in the sleep: after Start DTR high %.3f ms, not the %.0f ms left within "
                  "%.0f ms",
                  after, left, PulseToleranceMs));
    s.timing(on && *on <= 50.0,
             text("out in the sleep: the lamp on %.3f ms after Start, more than 50 ms",
                  on.value_or(-1)));
    const auto backAs = s.out.all(S, "back_as");
    s.figure("out in the sleep: \"" + line + "\"");
    s.figure(text("out in the sleep, back as %s: %.3f ms of light before the sleep's pause, "
                  "%.3f ms after Start (%.0f ms left, %+.3f ms), on %.3f ms after Start",
                  backAs.empty() ? "?" : backAs.front().c_str(), highMs(s.trace, begin, at[2]),
                  after, left, after - left, on.value_or(-1)));

    s.check(edges(s.trace, backB, resumeB, Trace::Mcr, Uart::Dtr).empty()
                && !s.trace.before(resumeB).dtr(),
            "DTR not low from the adapter's return to Start, while paused");
    const double light = highMs(s.trace, startB, endedB);
    const auto onB = onAfter(s, resumeB, endedB);
    s.timing(std::fabs(light - 3000.0) <= PulseToleranceMs,
             text("replugged while paused: DTR high %.3f ms in all, not 3000 ms within %.0f ms",
                  light, PulseToleranceMs));
    s.timing(onB && *onB <= 50.0,
             text("replugged while paused: the lamp on %.3f ms after Start, more than 50 ms",
                  onB.value_or(-1)));
    s.check(!s.trace.before(endedB).dtr(), "DTR high after the last exposure's end");
    s.figure(text("replugged while paused, back as %s: %.3f ms of light in all (%+.3f ms), on "
                  "%.3f ms after Start",
                  backAs.size() > 1 ? backAs[1].c_str() : "?", light, light - 3000.0,
                  onB.value_or(-1)));
}

// Everything the guest reported, for a failure's context.
void printOut(const Boot &boot)
{
    std::printf("%s boot's guest output:\n", boot.name.c_str());
    for (const auto &l : boot.out.lines)
        std::printf("  | %s\n", l.c_str());
}

// A boot's record: DIR/<boot>.out, the guest's output, and DIR/<boot>.trace, QEMU's trace of
// the wire; on the dummy bus the wire is usbmon's record in the guest's output.
bool loadBoot(Boot &boot, const std::string &stem, Trace::Wire wire)
{
    const bool usbmon = wire != Trace::Wire::Uart16550 && wire != Trace::Wire::UsbAdapter;
    boot.loaded = boot.out.load(stem + ".out", boot.error)
        && (usbmon ? boot.trace.loadUsbmon(boot.out.lines, wire, boot.error)
                   : boot.trace.load(stem + ".trace", wire, boot.error));
    bool ok = boot.loaded && boot.out.done && boot.out.problems.empty();
    if (!boot.loaded)
        std::printf("%s boot: %s\n", boot.name.c_str(), boot.error.c_str());
    else if (!boot.out.done)
        std::printf("%s boot: the guest did not reach its end\n", boot.name.c_str());
    for (const auto &p : boot.out.problems)
        std::printf("%s boot: %s\n", boot.name.c_str(), p.c_str());
    if (!ok)
        printOut(boot);
    return ok;
}

// The scenarios, in the order each boot runs them: its number (its marks' first byte), the boot
// that runs it, the guest commands that play it (none where an earlier row's commands play it
// too), its title and the judge of what reached the wire. Adding a scenario is a guest driver
// and a row here.
struct Entry
{
    int number;
    const char *boot;
    std::vector<const char *> commands;
    const char *title;
    std::function<void(Scenario &)> judge;
};

const std::vector<Entry> &scenarios()
{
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
         machineSleepUsb},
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
    return table;
}

// The boots, each with the wire its trace shows.
struct BootKind
{
    const char *name;
    Trace::Wire wire;
};
const BootKind bootKinds[] = {
    {"main", Trace::Wire::Uart16550}, {"console", Trace::Wire::Uart16550},
    {"usb", Trace::Wire::UsbAdapter}, {"acm", Trace::Wire::Acm},
    {"ch341", Trace::Wire::Ch341},    {"cp210x", Trace::Wire::Cp210x},
    {"pl2303", Trace::Wire::Pl2303},
};

// Each boot's guest commands, one a line, in DIR/<boot>.plan: the run's mark first.
int writePlans(const std::string &dir)
{
    for (const BootKind &kind : bootKinds) {
        const std::string path = dir + "/" + kind.name + ".plan";
        FILE *plan = std::fopen(path.c_str(), "w");
        if (!plan) {
            std::fprintf(stderr, "rd_analyse: cannot write %s\n", path.c_str());
            return 2;
        }
        std::fprintf(plan, "rdlines run\n");
        for (const Entry &e : scenarios())
            if (kind.name == std::string(e.boot))
                for (const char *command : e.commands)
                    std::fprintf(plan, "%s\n", command);
        std::fclose(plan);
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    const char *work = nullptr, *rerunPath = nullptr;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--plan") == 0)
            return writePlans(argv[i + 1]);
        if (std::strcmp(argv[i], "--work") == 0)
            work = argv[i + 1];
        else if (std::strcmp(argv[i], "--rerun") == 0)
            rerunPath = argv[i + 1];
    }
    if (!work || argc % 2 == 0) {
        std::fprintf(stderr, "usage: rd_analyse --plan DIR | --work DIR [--rerun FILE]\n");
        return 2;
    }
    std::map<std::string, Boot> boots;
    bool ok = true;
    for (const BootKind &kind : bootKinds) {
        Boot &boot = boots[kind.name];
        boot.name = kind.name;
        ok = loadBoot(boot, std::string(work) + "/" + kind.name, kind.wire) && ok;
    }

    int held = 0;
    std::set<std::string> failedBoots; // printed in full below
    std::set<std::string> timingBoots; // boots where only time limits failed
    bool onlyTiming = true;            // every failure a time limit
    for (const Entry &e : scenarios()) {
        const Boot &boot = boots.at(e.boot);
        Scenario s(e.number, e.title, boot);
        if (boot.loaded)
            e.judge(s);
        else
            s.check(false, "the " + boot.name + " boot gave no trace");
        if (report(s))
            ++held;
        else if (boot.loaded && ok)
            failedBoots.insert(boot.name);
        if (!s.timingFailures.empty())
            timingBoots.insert(boot.name);
        onlyTiming = onlyTiming && s.failures.empty();
    }
    for (const auto &[name, boot] : boots)
        if (failedBoots.count(name))
            printOut(boot);
    const int total = int(scenarios().size());
    std::printf("realdriver: %d of %d scenarios held\n", held, total);
    if (ok && held == total)
        return 0;
    if (ok && onlyTiming && rerunPath) {
        if (FILE *rerun = std::fopen(rerunPath, "w")) {
            for (const auto &name : timingBoots)
                std::fprintf(rerun, "%s\n", name.c_str());
            std::fclose(rerun);
        }
    }
    return ok && onlyTiming ? TimingOnly : 1;
}
