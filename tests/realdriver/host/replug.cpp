// SPDX-License-Identifier: GPL-3.0-or-later
// The adapter pulled out and plugged in again: the FTDI adapter with the exposure's calls
// (running, stopped, back under a new name), and the dummy bus's gadget unbound and bound again.
#include "Exposure.h"
#include "judges.h"
#include "judging.h"

namespace {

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

} // namespace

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
    std::vector<std::size_t> at;
    if (!s.marks({s.step(RD_LIT_BEGIN), s.step(RD_LIT_RUNNING), s.step(RD_REPLUG_UNPLUG),
                  s.step(RD_REPLUG_GONE), s.step(RD_REPLUG_LOST), s.step(RD_REPLUG_PLUG),
                  s.step(RD_REPLUG_BACK), s.step(RD_REPLUG_REOPENED), s.step(RD_END_STEP)},
                 at))
        return;
    const std::size_t unplug = at[2], gone = at[3], lost = at[4], back = at[6], reopened = at[7];
    reportedText(s, "results", "opencom=1 dtr1=1 lost=0 reopened=1 closecom=1", "the calls");
    s.check(s.trace.before(unplug).dtr(), "DTR was not high when the adapter was pulled out");
    const std::size_t sent = requests(s, gone, lost);
    s.check(sent == 0, text("%zu requests while the adapter was out", sent));
    const auto lostSaid = s.out.all(s.number, "lost_said");
    s.check(lostSaid.size() == 1 && lostSaid[0].starts_with("port: ")
                && lostSaid[0].find("is gone") != std::string::npos,
            text("the DTR(0) with the adapter out said %zu lines, not that it is gone",
                 lostSaid.size()));
    std::string figure;
    if (openedAgain(s, back, reopened, false, figure))
        s.figure("plugged in again, the next DTR(0): " + figure);
    const Uart u = s.trace.before(reopened);
    s.check(!u.dtr() && !u.rts(), "DTR or RTS high once the adapter was opened again");
    s.said("back_said", "opened again");
}
