// Asserts each line scenario on the UART's register-write trace of the boots, beside what the
// guest drivers reported, and prints each one's measured figure.
//   rd_analyse --main TRACE OUT --console TRACE OUT
// Exit status 0 when every scenario held, 3 when only time limits failed, 1 otherwise.
#include "trace.h"

#include "marks.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Exit status when nothing failed but time limits, which a rerun on a quieter moment may meet.
constexpr int TimingOnly = 3;

// Limits, on the wire's host timestamps.
constexpr double OpenBlipMaxMs = 2.0;    // the kernel's raise on open, until both lines are low
constexpr double PulseToleranceMs = 3.0; // a timed DTR pulse against its duration
constexpr double EndLowMaxMs = 10.0;     // a holder's end, until both lines are low
constexpr double AtOnceMaxMs = 100.0;    // an open that must not wait for anything
constexpr double LogAgainstWireMs = 2.0; // the exposure's calls and records against the wire
constexpr unsigned Divisor1200 = 0x60;   // 115200 / 1200

const char *const Com2Mode = "COM2,1200,N,8,1";
const char *const EndMessage = "Insolation terminée. Vous pouvez retirer le typon";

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
        for (const auto &l : lines)
            check(l.rfind("port: ", 0) == 0, meaning + ": a message not starting \"port: \": " + l);
        return lines.empty() ? std::string("(nothing)") : "\"" + lines.front() + "\"";
    }

    double ms(std::size_t from, std::size_t to) const { return trace.ms(to) - trace.ms(from); }
};

struct Edge
{
    std::size_t index;
    bool high;
};

// Changes of the MCR or LCR bit `mask` between two writes.
std::vector<Edge> edges(const Trace &trace, std::size_t from, std::size_t to, unsigned reg,
                        unsigned mask)
{
    std::vector<Edge> found;
    bool level
        = ((reg == Trace::Mcr ? trace.before(from + 1).mcr : trace.before(from + 1).lcr) & mask)
        != 0;
    for (std::size_t i : trace.between(from, to, int(reg))) {
        const unsigned v = trace.writes()[i].value;
        const bool high = (v & mask) != 0;
        if (high != level)
            found.push_back({i, high});
        level = high;
    }
    return found;
}

// The MCR write from which DTR and RTS stay low up to `to`, if they end low.
std::optional<std::size_t> loweredAfter(const Trace &trace, std::size_t from, std::size_t to)
{
    std::size_t low = 0;
    bool isLow = false;
    for (std::size_t i : trace.between(from, to, Trace::Mcr)) {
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

std::string hex(unsigned v)
{
    return text("0x%02x", v);
}

// 1: OPENCOM on COM2 leaves both lines low within 2 ms of the kernel's raise, at 1200 8N1.
void openCom2(Scenario &s)
{
    std::vector<std::size_t> at;
    if (!s.marks({RD_S1_BEGIN, RD_S1_OPENED, RD_S2_BEGIN}, at))
        return;
    s.reported("opencom", 1, "OPENCOM(\"COM2,1200,N,8,1\")");
    const std::size_t begin = at[0], opened = at[1], next = at[2];
    // The kernel raises both on open; the first MCR write with either bit set is that raise.
    std::optional<std::size_t> raise;
    for (std::size_t i : s.trace.between(begin, next, Trace::Mcr))
        if (s.trace.writes()[i].value & (Uart::Dtr | Uart::Rts)) {
            raise = i;
            break;
        }
    if (!s.check(raise.has_value(),
                 "no raise of DTR/RTS seen on open: the trace does not show the kernel's open"))
        return;
    auto low = loweredAfter(s.trace, *raise, next);
    const unsigned raised = s.trace.writes()[*raise].value;
    s.check((raised & (Uart::Dtr | Uart::Rts)) == (Uart::Dtr | Uart::Rts),
            "the kernel's raise " + hex(raised) + " is not DTR and RTS together");
    if (!s.check(low.has_value() && *low < opened,
                 "DTR/RTS not low from OPENCOM's return on (MCR " + hex(s.trace.before(opened).mcr)
                     + " at its return, " + hex(s.trace.before(next).mcr) + " later)"))
        return;
    const double blip = s.ms(*raise, *low);
    s.timing(blip <= OpenBlipMaxMs,
             text("DTR/RTS high %.3f ms after the kernel's raise, more than %.1f ms", blip,
                  OpenBlipMaxMs));
    s.figure(text("DTR and RTS low again %.3f ms after the kernel raised them (MCR %s, then %s)",
                  blip, hex(raised).c_str(), hex(s.trace.writes()[*low].value).c_str()));

    const Uart u = s.trace.before(opened);
    s.check(u.divisor() == Divisor1200,
            text("divisor %#06x, not %#06x (1200 baud)", u.divisor(), Divisor1200));
    s.check(u.format() == "8N1",
            "line format " + u.format() + " (LCR " + hex(u.lcr) + "), not 8N1");
    s.check(!u.brk(), "break set after OPENCOM");
    s.check(!(u.lcr & Uart::Dlab), "divisor latch left selected");
    s.figure(text("divisor %#06x = %u baud, LCR %s = %s", u.divisor(),
                  u.divisor() ? 115200 / u.divisor() : 0, hex(u.lcr).c_str(), u.format().c_str()));
}

// 2: DTR(1), 1 s, DTR(0) is a 1000 ms pulse; RTS(0) keeps RTS low; TXD sets and clears break.
void lines(Scenario &s)
{
    std::vector<std::size_t> at;
    if (!s.marks({RD_S2_BEGIN, RD_S2_DTR_ON, RD_S2_DTR_OFF, RD_S2_RTS_OFF, RD_S2_BREAK_ON,
                  RD_S2_BREAK_OFF, RD_S2_END},
                 at))
        return;
    const std::size_t begin = at[0], on = at[1], off = at[2], rtsOff = at[3], brkOn = at[4],
                      brkOff = at[5], end = at[6];
    auto results = s.out.one(2, "results");
    s.check(results && *results == "dtr1=1 dtr0=1 rts0=1 txd1=1 txd0=1 closecom=1",
            "the calls' results: " + results.value_or("(not reported)"));

    auto dtr = edges(s.trace, begin, off, Trace::Mcr, Uart::Dtr);
    if (s.check(dtr.size() == 2 && dtr[0].high && !dtr[1].high && dtr[0].index < on
                    && dtr[1].index > on,
                text("DTR did not rise once at DTR(1) and fall once at DTR(0) (%zu changes)",
                     dtr.size()))) {
        const double pulse = s.ms(dtr[0].index, dtr[1].index);
        s.timing(std::fabs(pulse - 1000.0) <= PulseToleranceMs,
                 text("DTR high %.3f ms, not 1000 ms within %.0f ms", pulse, PulseToleranceMs));
        s.figure(text("DTR high %.3f ms for a 1000 ms pulse (%+.3f ms)", pulse, pulse - 1000.0));
    }
    s.check(!s.trace.before(off).dtr(), "DTR high after DTR(0)");

    // RTS stays low through DTR's pulse and RTS(0).
    bool rtsLow = !s.trace.before(begin).rts();
    for (std::size_t i : s.trace.between(begin, rtsOff, Trace::Mcr))
        rtsLow = rtsLow && !s.trace.writes()[i].after.rts();
    s.check(rtsLow, "RTS went high during DTR's pulse or RTS(0)");
    s.check(!s.trace.before(rtsOff).rts(), "RTS high after RTS(0)");
    s.figure(text("RTS low throughout (%zu MCR writes)",
                  s.trace.between(begin, rtsOff, Trace::Mcr).size()));

    const unsigned formatBefore = s.trace.before(rtsOff).lcr & 0x3f;
    auto brk = edges(s.trace, rtsOff, brkOff, Trace::Lcr, Uart::Break);
    s.check(!s.trace.before(rtsOff).brk(), "break set before TXD(1)");
    if (s.check(
            brk.size() == 2 && brk[0].high && brk[0].index < brkOn && !brk[1].high
                && brk[1].index > brkOn,
            text("break was not set by TXD(1) and cleared by TXD(0) (%zu changes)", brk.size()))) {
        s.check((s.trace.writes()[brk[0].index].value & 0x3f) == formatBefore,
                "TXD(1) changed the line format");
        s.figure(text("break set by TXD(1) (LCR %s), cleared by TXD(0) %.3f ms later (LCR %s)",
                      hex(s.trace.writes()[brk[0].index].value).c_str(),
                      s.ms(brk[0].index, brk[1].index),
                      hex(s.trace.writes()[brk[1].index].value).c_str()));
    }
    const Uart closed = s.trace.before(end);
    s.check(!closed.dtr() && !closed.rts() && !closed.brk(),
            "after CLOSECOM: MCR " + hex(closed.mcr) + ", LCR " + hex(closed.lcr));
}

// 3: a holder that ends without CLOSECOM leaves both lines low within 10 ms, however it ends.
void orphans(Scenario &s)
{
    static const char *const ways[RD_S3_WAYS] = {"exit", "kill", "abort"};
    static const char *const statuses[RD_S3_WAYS] = {"exited 0", "signal 9", "signal 6"};
    static const char *const names[RD_S3_WAYS] = {"normal exit", "SIGKILL", "SIGABRT"};
    for (int w = 0; w < RD_S3_WAYS; ++w) {
        std::vector<std::size_t> at;
        if (!s.marks(
                {unsigned(RD_S3_BEGIN(w)), unsigned(RD_S3_ENDING(w)), unsigned(RD_S3_REAPED(w))},
                at))
            return;
        const std::size_t begin = at[0], ending = at[1], reaped = at[2];
        auto status = s.out.one(3, ways[w]);
        s.check(status && *status == statuses[w],
                std::string(names[w]) + ": the holder ended " + status.value_or("(not reported)")
                    + ", not " + statuses[w]);
        if (!s.check(s.trace.before(ending).dtr(),
                     std::string(names[w]) + ": DTR was not high when the holder ended"))
            continue;
        (void)begin;
        auto low = loweredAfter(s.trace, ending, reaped);
        if (!s.check(low.has_value(),
                     std::string(names[w]) + ": DTR/RTS still high (MCR "
                         + hex(s.trace.before(reaped).mcr) + ") once the holder was gone"))
            continue;
        const double after = s.ms(ending, *low);
        s.timing(after <= EndLowMaxMs,
                 text("%s: DTR/RTS low only %.3f ms after the end, more than %.0f ms", names[w],
                      after, EndLowMaxMs));
        s.figure(text("%s: DTR and RTS low %.3f ms after the end (MCR %s)", names[w], after,
                      hex(s.trace.writes()[*low].value).c_str()));
    }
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
    for (int i = 0; i < 2; ++i) {
        const std::size_t call = at[std::size_t(2 * i)], done = at[std::size_t(2 * i + 1)];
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
// simulated interface's record of the same road is the wire's within 2 ms.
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
    s.check(message && *message == EndMessage, "end message " + message.value_or("(none)"));
    s.reported("closed", 1, "the window closed by Quit");

    const Uart up = s.trace.before(startedUp);
    s.check(!up.dtr() && !up.rts() && !up.brk(),
            "after start-up: MCR " + hex(up.mcr) + ", LCR " + hex(up.lcr)
                + ", not all lines at rest");
    s.check(up.divisor() == Divisor1200 && up.format() == "8N1",
            text("after start-up: divisor %#06x, %s", up.divisor(), up.format().c_str()));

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
    // the wire's within 2 ms.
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

// Everything the guest reported, for a failure's context.
void printOut(const Boot &boot)
{
    std::printf("%s boot's guest output:\n", boot.name.c_str());
    for (const auto &l : boot.out.lines)
        std::printf("  | %s\n", l.c_str());
}

bool loadBoot(Boot &boot, const char *tracePath, const char *outPath)
{
    boot.loaded = boot.out.load(outPath, boot.error) && boot.trace.load(tracePath, boot.error);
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

} // namespace

int main(int argc, char **argv)
{
    Boot mainBoot{"main", {}, {}, false, {}}, consoleBoot{"console", {}, {}, false, {}};
    const char *paths[4] = {};
    for (int i = 1; i + 2 < argc; i += 3) {
        if (std::strcmp(argv[i], "--main") == 0) {
            paths[0] = argv[i + 1];
            paths[1] = argv[i + 2];
        } else if (std::strcmp(argv[i], "--console") == 0) {
            paths[2] = argv[i + 1];
            paths[3] = argv[i + 2];
        }
    }
    if (!paths[0] || !paths[2]) {
        std::fprintf(stderr, "usage: rd_analyse --main TRACE OUT --console TRACE OUT\n");
        return 2;
    }
    bool ok = loadBoot(mainBoot, paths[0], paths[1]);
    ok = loadBoot(consoleBoot, paths[2], paths[3]) && ok;

    struct Entry
    {
        int number;
        const char *title;
        const Boot &boot;
        std::function<void(Scenario &)> run;
    };
    const Entry entries[] = {
        {1, "OPENCOM on COM2", mainBoot, openCom2},
        {2, "DTR pulse, RTS(0), TXD break", mainBoot, lines},
        {3, "holder ends without CLOSECOM", mainBoot, orphans},
        {4, "second process while held", mainBoot, second},
        {5, "kernel console on the UART", consoleBoot, console},
        {6, "ports without a UART, no carrier", mainBoot, absent},
        {7, "a whole exposure through the core", mainBoot, exposure},
    };
    int held = 0;
    std::set<std::string> failedBoots; // printed in full below
    bool onlyTiming = true;            // every failure a time limit
    for (const auto &e : entries) {
        Scenario s(e.number, e.title, e.boot);
        if (e.boot.loaded)
            e.run(s);
        else
            s.check(false, "the " + e.boot.name + " boot gave no trace");
        if (report(s))
            ++held;
        else if (e.boot.loaded && ok)
            failedBoots.insert(e.boot.name);
        onlyTiming = onlyTiming && s.failures.empty();
    }
    for (const Boot *b : {&mainBoot, &consoleBoot})
        if (failedBoots.count(b->name))
            printOut(*b);
    const int total = int(sizeof entries / sizeof entries[0]);
    std::printf("realdriver: %d of %d scenarios held\n", held, total);
    if (ok && held == total)
        return 0;
    return ok && onlyTiming ? TimingOnly : 1;
}
