// SPDX-License-Identifier: GPL-3.0-or-later
// The machine's sleep: suspend to RAM mid-exposure on the 16550 and on the FTDI adapter (with no
// warning, then paused by the warning first), the adapter pulled out across a sleep, and the
// dummy bus's adapter asleep with DTR high.
#include "judges.h"
#include "judging.h"

#include <algorithm>
#include <cmath>

namespace {

// Where the virtual machine cannot suspend, the scenario says why in `key` and is not judged.
bool cannotSleep(Scenario &s, int scenario, const char *key)
{
    const auto why = s.out.one(scenario, key);
    if (why)
        s.figure("skipped: suspend to RAM does not work in this virtual machine: " + *why);
    return why.has_value();
}

// Scenario 15's marks, on either boot.
struct SleepMarks
{
    std::size_t startedUp, sleeping, quiet, resume, ended, startB, warned, resumeB, endedB;
};

// The 16550's driver lowers DTR for the sleep and raises it again at wake: the guard's thread
// lowers it within 50 ms, while the exposure's own thread makes no call, and nothing raises it
// again until Start. False where a raise was never lowered, which ends the judging.
bool unwarnedOnUart(Scenario &s, const SleepMarks &m, long slept)
{
    // Every raise after the sleep began is the driver's.
    const auto wake = edges(s.trace, m.sleeping, m.resume, Trace::Mcr, Uart::Dtr);
    double worst = 0;
    int raises = 0;
    for (std::size_t i = 0; i < wake.size(); ++i) {
        if (!wake[i].high)
            continue;
        ++raises;
        if (!s.check(i + 1 < wake.size(), "DTR raised at wake and never lowered"))
            return false;
        const double lit = s.ms(wake[i].index, wake[i + 1].index);
        worst = std::max(worst, lit);
        s.check(wake[i + 1].index < m.quiet,
                "DTR raised at wake was lowered only once the exposure's thread ran again");
    }
    s.timing(worst <= WakeRaiseMaxMs,
             text("DTR raised at wake stayed high %.3f ms, more than "
                  "%.0f ms",
                  worst, WakeRaiseMaxMs));
    s.check(!s.trace.before(m.resume).dtr(), "DTR high before Start after the sleep");
    s.check(raises <= 1, text("DTR raised %d times between the sleep and Start", raises));
    const auto after = edges(s.trace, m.resume, m.ended, Trace::Mcr, Uart::Dtr);
    s.check(after.size() == 2 && after[0].high && !after[1].high,
            text("after Start DTR changed %zu times, not a rise and a fall", after.size()));
    s.figure(raises ? text("no warning: asleep %ld ms; the driver raised DTR at wake, the "
                           "guard lowered it %.3f ms later",
                           slept, worst)
                    : std::string("no warning: the driver did not raise DTR at wake"));
    // The driver lowered DTR for the sleep: the line says so, and claims no light meanwhile.
    const auto told = s.out.all(15, "told");
    const std::string line = told.empty() ? std::string() : told.front();
    s.check(line.starts_with("palvrin: the machine slept without warning for ")
                && line.find("; its serial driver (") != std::string::npos
                && line.find(") switched the lamp off for the sleep; paused with ")
                    != std::string::npos
                && line.find("may have stayed on") == std::string::npos,
            "the line at wake: \"" + line + "\"");
    s.figure("no warning: \"" + line + "\"");
    return true;
}

// The FTDI adapter's driver sends nothing at suspend, so DTR stays high into the sleep, and at
// wake the program says so in one line naming the driver, pauses with a time left that a Start
// then gives exactly, and lights the lamp within 50 ms of Start even when the adapter is back
// under another name.
void unwarnedOnFtdi(Scenario &s, const SleepMarks &m, long slept, double selectedMs)
{
    s.check(!s.out.one(15, "relink"),
            "the adapter did not come back: " + s.out.one(15, "relink").value_or(""));
    const auto told = s.out.all(15, "told");
    const std::string shown = s.out.one(15, "paused_shows").value_or("?");
    const std::string line = told.empty() ? std::string() : told.front();
    s.check(line.starts_with("palvrin: the machine slept without warning for ")
                && line.find(", and the lamp may have stayed on meanwhile: its serial driver "
                             "(ftdi_sio) keeps DTR through a sleep; paused with "
                             + shown + " left")
                    != std::string::npos,
            "the line at wake: \"" + line + "\"");
    s.check(!s.trace.before(m.resume).dtr(), "DTR high before Start after the sleep");
    double keptMs = 0;
    for (const auto &e : edges(s.trace, m.sleeping, m.resume, Trace::Mcr, Uart::Dtr))
        if (!e.high) {
            keptMs = s.ms(m.sleeping, e.index);
            break;
        }
    const double before = highMs(s.trace, m.startedUp, m.resume);
    const double after = highMs(s.trace, m.resume, m.ended);
    const double left = double(s.out.number(15, "left_ms").value_or(-1));
    s.timing(std::fabs(after - left) <= PulseToleranceMs,
             text("no warning: after Start DTR high %.3f ms, not the %.0f ms left within %.0f ms",
                  after, left, PulseToleranceMs));
    const auto on = onAfter(s, m.resume, m.ended);
    s.timing(on && *on <= 50.0,
             text("no warning: the lamp on %.3f ms after Start, more than 50 ms", on.value_or(-1)));
    s.figure("no warning: \"" + line + "\"");
    s.figure(text("no warning: asleep %ld ms, DTR kept high %.3f ms from the sleep's start; "
                  "%.3f ms of light before Start, %.3f ms after it (%.0f ms left, %+.3f ms), on "
                  "%.3f ms after Start; %.3f ms in all for %.0f ms selected",
                  slept, keptMs, before, after, left, after - left, on.value_or(-1), before + after,
                  selectedMs));
    const auto backAs = s.out.all(15, "back_as");
    if (backAs.size() == 2)
        s.figure("the adapter came back at wake as " + backAs[0] + " (no warning), then as "
                 + backAs[1] + " (warned), behind the same stable name");
}

} // namespace

// 15: the machine sleeps mid-exposure, on the real lamp guard: first with no warning, where
// what must happen follows the port's driver (above), then paused by the warning first, where
// DTR does not change through the sleep and the light is the selection.
void machineSleep(Scenario &s)
{
    if (cannotSleep(s, 15, "unsupported"))
        return;
    std::vector<std::size_t> at;
    if (!s.marks({RD_S15_STARTED_UP, RD_S15_RUNNING, RD_S15_SLEEPING, RD_S15_WOKE, RD_S15_QUIET,
                  RD_S15_RESUME, RD_S15_ENDED, RD_S15_START_B, RD_S15_WARNED, RD_S15_WOKE_B,
                  RD_S15_RESUME_B, RD_S15_ENDED_B},
                 at))
        return;
    const SleepMarks m{at[0], at[2], at[4], at[5], at[6], at[7], at[8], at[10], at[11]};
    const double selectedMs = 1000.0 * double(s.out.number(15, "selected").value_or(0));
    s.reported("found", 1, "the sleep found at wake");
    s.reported("told_unwarned", 1, "lines told after the sleep with no warning");
    s.reported("told_warned", 1, "lines told after the warned sleep");
    const auto slept = s.out.number(15, "slept_ms");
    // The alarm has a whole second's grain, and the way into sleep takes some of it.
    s.check(slept && *slept >= 100,
            "CLOCK_BOOTTIME moved on only " + std::to_string(slept.value_or(0))
                + " ms beyond CLOCK_MONOTONIC: the machine did not sleep");
    s.check(s.trace.before(m.sleeping).dtr(), "DTR not high when the machine went to sleep");
    if (!s.usb()) {
        if (!unwarnedOnUart(s, m, slept.value_or(0)))
            return;
    } else {
        unwarnedOnFtdi(s, m, slept.value_or(0), selectedMs);
    }

    // Warned: low from the warning on, not one change until Start.
    s.check(!s.trace.before(m.warned).dtr(), "DTR high after the warning's pause");
    const auto asleep = edges(s.trace, m.warned, m.resumeB, Trace::Mcr, Uart::Dtr);
    s.check(asleep.empty(),
            text("DTR changed %zu times through the warned sleep, "
                 "with the exposure paused",
                 asleep.size()));
    const double light = highMs(s.trace, m.startB, m.endedB);
    s.timing(std::fabs(light - selectedMs) <= PulseToleranceMs,
             text("warned: DTR high %.3f ms in all, not %.0f ms within %.0f ms", light, selectedMs,
                  PulseToleranceMs));
    s.check(!s.trace.before(m.endedB).dtr(), "DTR high after the second exposure's end");
    if (!s.usb()) {
        s.figure(text("warned: no DTR change through the sleep, %.3f ms of light in all "
                      "(%+.3f ms)",
                      light, light - selectedMs));
        return;
    }
    // Start may open the adapter again first, under its new name.
    const auto onB = onAfter(s, m.resumeB, m.endedB);
    s.timing(onB && *onB <= 50.0,
             text("warned: the lamp on %.3f ms after Start, more than 50 ms", onB.value_or(-1)));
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
    if (cannotSleep(s, S, "refused"))
        return;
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
    s.check(line.starts_with("palvrin: the machine slept without warning for ")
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

// The machine sleeps with the dummy bus's adapter open and DTR high (guest/rdbussleep.c), no
// line call through it: what the driver does at suspend and resume is printed. Then DTR(0)
// finds the descriptor alive, or dead where the driver hung up at resume (told once, 0), and a
// second DTR(0) opens the adapter again; neither raises DTR or RTS, and both end low.
void busSleep(Scenario &s)
{
    if (cannotSleep(s, s.number, "unsupported"))
        return;
    std::vector<std::size_t> at;
    if (!s.marks({s.step(RD_LIT_BEGIN), s.step(RD_LIT_RUNNING), s.step(RD_BUSSLEEP_SLEEPING),
                  s.step(RD_BUSSLEEP_WOKE), s.step(RD_BUSSLEEP_QUIET), s.step(RD_BUSSLEEP_LOWERED),
                  s.step(RD_BUSSLEEP_AGAIN), s.step(RD_END_STEP)},
                 at))
        return;
    const std::size_t sleeping = at[2], quiet = at[4], again = at[6];
    reportedText(s, "results", "opencom=1 dtr1=1 again=1 closecom=1", "the calls");
    s.check(s.trace.before(sleeping).dtr(), "DTR was not high when the machine went to sleep");
    const auto through = edges(s.trace, sleeping, quiet, Trace::Mcr, Uart::Dtr);
    const bool hungUp = !s.trace.before(quiet).dtr();
    s.figure(text("asleep %ld ms; through the sleep and resume DTR changed %zu times (%s), %zu "
                  "requests",
                  s.out.number(s.number, "slept_ms").value_or(-1), through.size(),
                  hungUp ? "low at resume: the driver hung up" : "still high: nothing sent",
                  requests(s, sleeping, quiet)));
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
        for (const Edge &e : edges(s.trace, quiet, again, Trace::Mcr, line))
            raises += e.high ? 1 : 0;
    s.check(raises == 0, text("DTR(0) after the sleep raised DTR or RTS (%zu times)", raises));
    const Uart u = s.trace.before(again);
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
