// SPDX-License-Identifier: GPL-3.0-or-later
// What every judge shares: the limits, the scenario being judged (its checks, its time limits
// and its figures) and the readings of a boot's trace and guest output that judges make.
#pragma once

#include "trace.h"

#include "marks.h"

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Limits, on the wire's host timestamps. Each is what matters for the lamp: a blip shorter
// than a relay can pull in (5 ms or more), never the precise figure, which a loaded host under
// emulation stretches and which each scenario prints (bench/realdriver.sh collects them).
inline constexpr double OpenBlipMaxMs = 5.0; // the kernel's raise on open, until both lines are low
inline constexpr double PulseToleranceMs = 5.0; // a timed DTR pulse against its duration
inline constexpr double EndLowMaxMs = 10.0;     // a holder's end, until both lines are low
// An abort() on the PL2303, whose driver waits 2 s to drain a port at B0 before it lowers the
// lines: only the library's own lowering on the way out comes sooner.
inline constexpr double Pl2303AbortLowMaxMs = 100.0;
inline constexpr double AtOnceMaxMs = 100.0;    // an open that must not wait for anything
inline constexpr double LogAgainstWireMs = 5.0; // the exposure's calls and records against the wire
inline constexpr double QuietCallsMaxMs = 50.0; // line calls with the adapter gone: none may wait
inline constexpr double WakeRaiseMaxMs
    = 50.0; // the driver's raise at wake, until the guard lowers it
inline constexpr long SelectedSecondsUsb = 10; // the exposures of the USB boot
inline constexpr const char *HeldAtB0
    = "ospeed=0 ispeed=0 8N1 raw=1 clocal=1 hupcl=1"; // as the guest reads
inline constexpr const char *Com2Mode = "COM2,1200,N,8,1";

// The words of a failure or a figure, printf's way.
std::string text(const char *format, ...) __attribute__((format(printf, 1, 2)));
std::string hex(unsigned v); // "0x0b"

// A boot's record, as the analyser loaded it.
struct Boot
{
    std::string name;
    Trace trace;
    GuestOut out;
    bool loaded = false;
    std::string error;
};

// One scenario being judged on its boot's record: what failed, what only missed a time limit,
// and the figures it measured.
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
                        unsigned mask);
// The write from which DTR and RTS stay low up to `to`, if they end low.
std::optional<std::size_t> loweredAfter(const Trace &trace, std::size_t from, std::size_t to);
// The first write from `from` on that raises DTR or RTS: on an open, the kernel's raise.
std::optional<std::size_t> firstRaise(const Trace &trace, std::size_t from, std::size_t to);
// Writes between two marks that leave DTR or RTS high, the lines being low before: on an open
// after the boot's first, there must be none.
std::size_t raisesIn(const Trace &trace, std::size_t from, std::size_t to);
// The time DTR was high between two writes.
double highMs(const Trace &trace, std::size_t from, std::size_t to);
// The time the light takes to come on after a Start's mark: the first rise of DTR, which may
// follow the adapter's open again (its blip lowered first).
std::optional<double> onAfter(const Scenario &s, std::size_t from, std::size_t to);
// Requests that reached the adapter (line levels, data format) between two marks.
std::size_t requests(const Scenario &s, std::size_t from, std::size_t to);
// A write as its figure shows it: "MCR 0x0b" on the 16550, the request's value on the adapter.
std::string shownValue(const Scenario &s, std::size_t index);
// The level of DTR and RTS at a mark, checked.
void levelsAt(Scenario &s, std::size_t at, bool dtr, const std::string &when);

// What the library said during one step: exactly these lines.
void saidExactly(Scenario &s, const std::string &key, const std::vector<std::string> &expected,
                 const std::string &meaning);
// A reported text, or a failure.
void reportedText(Scenario &s, const std::string &key, const std::string &expected,
                  const std::string &meaning);
