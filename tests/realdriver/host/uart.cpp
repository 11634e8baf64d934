// SPDX-License-Identifier: GPL-3.0-or-later
// The 16550's own scenarios: a second process beside the holder, later opens, the kernel
// console, ports without a UART, and a whole exposure through the exposure core.
#include "Exposure.h"
#include "judges.h"
#include "judging.h"

#include <cmath>
#include <cstdlib>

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

namespace {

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

} // namespace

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
