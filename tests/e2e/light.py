#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end tests of how long the lamp is lit: the built program on a private X desktop, worked
with the mouse, the light judged from the time stamps of the simulated interface's log, through
pauses (two, or sixty in 30 s), the program stopped (SIGSTOP, past the exposure's end too, or
Ctrl-Z in its terminal), and the display held up (the X server grabbed by another client, or
stopped itself).

    light.py --program build/bin/palvrin --artifacts DIR SCENARIO

Screenshots go to DIR. Exit status 0 when the scenario passed, 1 when it failed or a tool it
needs is missing.
"""

import os
import signal
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # the tests run from the source tree: leave nothing in it
from harness.desktop import (CONTROLS, GREEN, LOWERED_AT_EXIT, RED, Failure, check,  # noqa: E402
                             lamp_on_seconds, main_on_desktop, process_state, wait_for)
from harness.steps import check_led, new_calls, quit_cleanly, started_program  # noqa: E402


def quiet_for_one_interval(palvrin, state):
    """No line call for a little more than one tick interval: the timer is really off."""
    before = palvrin.calls()
    time.sleep(1.3)
    check(palvrin.calls() == before,
          "line calls %s while %s" % (palvrin.calls()[len(before):], state))


def pause(desktop, program):
    """Mouse only: Stop, resume with Start, then Cancel."""
    palvrin = started_program(desktop, program)
    for _ in range(5):
        palvrin.click("SecScrol", dx=CONTROLS["SecScrol"][2] - 4)  # the right arrow
    palvrin.click("BtnStart")
    check(new_calls(palvrin, 4, 2, "Start and the first tick") == ["DTR 1", "DTR 1"],
          "Start then a tick made %s" % palvrin.calls()[4:])

    palvrin.click("BtnStop")
    check(new_calls(palvrin, 6, 1, "Stop's DTR 0") == ["DTR 0"], "Stop made %s" % palvrin.calls()[6:])
    check_led(palvrin, lambda: desktop.screenshot("paused"), RED, "paused")
    quiet_for_one_interval(palvrin, "paused")

    palvrin.click("BtnStart")
    check(new_calls(palvrin, 7, 1, "the resume's DTR 1") == ["DTR 1"],
          "resume made %s" % palvrin.calls()[7:])

    palvrin.click("BtnCancel")
    check(new_calls(palvrin, 8, 1, "Cancel's DTR 0") == ["DTR 0"],
          "Cancel made %s" % palvrin.calls()[8:])
    check_led(palvrin, lambda: desktop.screenshot("cancelled"), GREEN, "cancelled")
    # The tick still due after a Cancel must not raise the line again.
    quiet_for_one_interval(palvrin, "idle after Cancel")

    quit_cleanly(palvrin)
    check(palvrin.calls()[9:] == ["DTR 0", "RTS 0"] + LOWERED_AT_EXIT,
          "Quit made %s" % palvrin.calls()[9:])


def select_seconds(palvrin, seconds):
    for _ in range(seconds):
        palvrin.click("SecScrol", dx=CONTROLS["SecScrol"][2] - 4)  # the right arrow
    wait_for(lambda: palvrin.led(palvrin.desktop.screenshot()) == GREEN, "the window")


def wait_lamp_time(palvrin, since, seconds):
    """Waits until the lamp has been on `seconds` (of running time) since the call `since`."""
    wait_for(lambda: lamp_on_seconds(palvrin.lines()[since:] + [(time.monotonic(), "DTR 0")])
             >= seconds, "%.1f s of light" % seconds, timeout=15)


def click_and_time(palvrin, control, since):
    """Clicks and gives the seconds from starting the click tool to the next record line: an
    upper bound of the time from the click itself (the tool ends only some time after it)."""
    started = time.monotonic()
    palvrin.click(control)
    lines = wait_for(lambda: palvrin.lines()[since:], "a line call after " + control)
    return lines[0][0] - started


def lit_for(desktop, program, seconds, lit, job=False):
    """A `seconds` exposure started with the mouse, given back once the lamp has been on `lit`
    seconds: the program and the index of Start's DTR 1 in its record."""
    palvrin = started_program(desktop, program, job=job)
    select_seconds(palvrin, seconds)
    count = len(palvrin.calls())
    palvrin.click("BtnStart")
    check(new_calls(palvrin, count, 1, "Start's DTR 1") == ["DTR 1"],
          "Start made %s" % palvrin.calls()[count:])
    wait_lamp_time(palvrin, count, lit)
    return palvrin, count


def two_pauses(desktop, program):
    """Five seconds with two pauses: the lamp is on five seconds in all, back at each resume."""
    palvrin, count = lit_for(desktop, program, 5, 0)
    delays = []
    for lit, paused in ((1.4, 1.0), (3.3, 1.5)):
        wait_lamp_time(palvrin, count, lit)
        at = len(palvrin.calls())
        palvrin.click("BtnStop")
        check(new_calls(palvrin, at, 1, "Stop's DTR 0") == ["DTR 0"],
              "Stop made %s" % palvrin.calls()[at:])
        check_led(palvrin, lambda: desktop.screenshot("paused"), RED, "paused")
        time.sleep(paused)
        check(len(palvrin.calls()) == at + 1,
              "line calls while paused: %s" % palvrin.calls()[at + 1:])
        at = len(palvrin.calls())
        delays.append(click_and_time(palvrin, "BtnStart", at))
        check(palvrin.calls()[at] == "DTR 1", "resume made %s" % palvrin.calls()[at:])

    palvrin.wait_box()
    lines = palvrin.lines()[count:]
    calls = [call for _, call in lines]
    # Start, two resumes and five ticks raise the line; Stop, Stop and the end lower it.
    check(calls.count("DTR 1") == 8 and calls.count("DTR 0") == 3 and calls[-1] == "DTR 0",
          "five seconds with two pauses made %s" % calls)
    lit = lamp_on_seconds(lines)
    print("lamp on %.4f s; resume click to DTR 1 at most %s ms" % (
        lit, ", ".join("%.1f" % (1000 * d) for d in delays)))
    check(abs(lit - 5.0) <= 0.050, "the lamp was on %.4f s, not 5 s" % lit)
    # The lamp comes back with the click, not at the next tick a second later. A bound that
    # holds on a loaded machine; the eight DTR 1 above already show the resume's own.
    check(all(d < 0.9 for d in delays), "the lamp came back %s s after the clicks" % delays)
    desktop.keys("Return")
    palvrin.wait_no_box()


def tick_error(lines, seconds):
    """How far the countdown's deadlines lie from where the record's own line calls put them:
    the fresh start's DTR 1 plus k seconds plus every pause, from its DTR 0 to its resume's
    DTR 1. Taken as the least lateness of the ticks after the last resume: a tick is never
    early, and one of them on time shows the deadlines, where the end alone would show its own
    lateness too."""
    start = lines[0][0]
    paused = 0.0
    calls = [call for _, call in lines]
    last_resume = 0
    for i in range(1, len(lines)):
        if calls[i] == "DTR 1" and calls[i - 1] == "DTR 0":
            paused += lines[i][0] - lines[i - 1][0]
            last_resume = i
    # Ticks raise DTR again; the last one is followed by the end's DTR 0.
    ticks = [stamp for i, (stamp, call) in enumerate(lines)
             if i > last_resume and call == "DTR 1"]
    check(calls[-1] == "DTR 0" and ticks, "no ticks after the last resume: %s" % calls[-8:])
    first = seconds - len(ticks) + 1
    return min(stamp - (start + (first + k) + paused) for k, stamp in enumerate(ticks))


def many_pauses(desktop, program):
    """Sixty pauses in a 30 s exposure give the light of an exposure with none: every pause and
    resume counts from its own line call."""
    seconds, pauses = 30, 60
    palvrin, count = lit_for(desktop, program, seconds, 0)
    palvrin.wait_box(seconds + 10)
    plain = palvrin.lines()[count:]
    desktop.keys("Return")
    palvrin.wait_no_box()
    quit_cleanly(palvrin)

    palvrin, count = lit_for(desktop, program, seconds, 0)
    for pause in range(pauses):
        # A quarter second of light between pauses, off the ticks' own instants.
        wait_lamp_time(palvrin, count, 0.25 * pause + 0.13)
        # A tick may come between the click and Stop; none comes while paused.
        at = len(palvrin.calls())
        palvrin.click("BtnStop")
        wait_for(lambda: "DTR 0" in palvrin.calls()[at:], "Stop %d's DTR 0" % (pause + 1))
        at = len(palvrin.calls())
        palvrin.click("BtnStart")
        check(new_calls(palvrin, at, 1, "the resume's DTR 1")[:1] == ["DTR 1"],
              "resume %d made %s" % (pause + 1, palvrin.calls()[at:]))
    palvrin.wait_box(seconds + 10)
    paused = palvrin.lines()[count:]
    calls = [call for _, call in paused]
    check(calls.count("DTR 0") == pauses + 1, "%d pauses made %s" % (pauses, calls))

    lit_plain, lit_paused = lamp_on_seconds(plain), lamp_on_seconds(paused)
    error_plain, error_paused = tick_error(plain, seconds), tick_error(paused, seconds)
    print("lamp on %.4f s with no pause, %.4f s with %d; the ticks' deadlines %+.3f ms and "
          "%+.3f ms from the line calls' instants" % (lit_plain, lit_paused, pauses,
                                                      1000 * error_plain, 1000 * error_paused))
    check(abs(error_paused - error_plain) <= 0.001,
          "with %d pauses the countdown's deadlines moved %+.3f ms from a run with none"
          % (pauses, 1000 * (error_paused - error_plain)))
    check(abs(lit_paused - seconds) <= 0.050, "the lamp was on %.4f s, not %d s"
          % (lit_paused, seconds))
    desktop.keys("Return")
    palvrin.wait_no_box()


def stall(desktop, program):
    """The program stopped for 3 s in the middle of an exposure: the light stays 5 s in all."""
    palvrin, count = lit_for(desktop, program, 5, 1.5)
    palvrin.stopped_for(3.0)

    palvrin.wait_box()
    lines = palvrin.lines()[count:]
    calls = [call for _, call in lines]
    check(calls == ["DTR 1"] * 6 + ["DTR 0"], "five seconds with a stall made %s" % calls)
    lit = lamp_on_seconds(lines)
    print("lamp on %.4f s with a 3 s stall" % lit)
    check(abs(lit - 5.0) <= 0.050, "the lamp was on %.4f s, not 5 s" % lit)
    desktop.keys("Return")
    palvrin.wait_no_box()


def stall_past_the_end(desktop, program):
    """The program stopped for 3 s when 1.5 s of a 3 s exposure are left: nothing in it can run,
    so the lamp stays on until it is continued, then goes off at once and is not lit again, and
    a line on standard error says how long the light lasted past its end."""
    palvrin, count = lit_for(desktop, program, 3, 1.5)
    continued = palvrin.stopped_for(3.0)

    palvrin.wait_box()
    lines = palvrin.lines()[count:]
    lit = lamp_on_seconds(lines)
    first = next(at for at, (_, call) in enumerate(lines) if call == "DTR 0")
    print("lamp on %.4f s, low %.1f ms after SIGCONT" % (lit, 1000 * (lines[first][0] - continued)))
    check(lines[first][0] - continued <= 0.2, "the lamp went low %.3f s after SIGCONT"
          % (lines[first][0] - continued))
    check(all(call != "DTR 1" for _, call in lines[first:]),
          "the lamp was lit again after its end: %s" % [call for _, call in lines])
    told = [line for line in desktop.log("palvrin").splitlines()
            if line.startswith("palvrin: the lamp went off ")]
    check(len(told) == 1, "standard error: %r" % desktop.log("palvrin"))
    past = float(told[0].split()[5])
    check(abs(past - (lit - 3.0)) <= 0.15, "told %.1f s past the end, the record says %.3f s"
          % (past, lit - 3.0))
    back_to_idle(desktop, palvrin)


def back_to_idle(desktop, palvrin):
    """Return closes the end box; the window is idle again, its indicator green."""
    desktop.screenshot("end-box")
    desktop.keys("Return")
    palvrin.wait_no_box()
    check_led(palvrin, lambda: desktop.screenshot("idle-again"), GREEN, "idle after the box")


def display_blocked(desktop, program, block, what):
    """A 6 s exposure during which block() keeps the X server from answering the window, from
    2.3 s of light to past the exposure's end, and gives when it began and ended (monotonic
    seconds). The lamp goes low on time all the same, the ticks that fell due meanwhile,
    delivered afterwards, do not light it again, and the last of them opens the end box."""
    palvrin, count = lit_for(desktop, program, 6, 2.3)
    began, ended = block()
    try:
        palvrin.wait_box()
    finally:
        lines = palvrin.lines()[count:]
        start = lines[0][0]
        lit = lamp_on_seconds(lines)
        first = next((at for at, (_, call) in enumerate(lines) if call == "DTR 0"), None)
        low = "never" if first is None else "%.3f s after Start" % (lines[first][0] - start)
        relit = [] if first is None else ["%.3f" % (stamp - start)
                                          for stamp, call in lines[first:] if call == "DTR 1"]
        print("%s from %.3f to %.3f s after Start: lamp on %.4f s, low %s%s" % (
            what, began - start, ended - start, lit, low,
            "; lit again at %s s after Start" % ", ".join(relit) if relit else ""))
    check(first is not None and lines[first][0] - start <= 6.2,
          "with %s the lamp went low %s, not by 6.2 s" % (what, low))
    check(abs(lit - 6.0) <= 0.1, "with %s the lamp was on %.4f s, not 6 s" % (what, lit))
    check(not relit, "with %s the lamp was lit again after the end, at %s s after Start"
          % (what, ", ".join(relit)))
    back_to_idle(desktop, palvrin)


# Another X client holds the server, the window's requests unanswered, for as many seconds as
# it is given; it says when on its standard output.
GRAB = r"""
import ctypes, sys, time
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
for call in (x.XGrabServer, x.XUngrabServer, x.XCloseDisplay):
    call.argtypes = [ctypes.c_void_p]
x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
display = x.XOpenDisplay(None)
if not display:
    sys.exit("no display")
x.XGrabServer(display)
x.XSync(display, 0)
print("grabbed", time.monotonic(), flush=True)
time.sleep(float(sys.argv[1]))
print("released", time.monotonic(), flush=True)
x.XUngrabServer(display)
x.XCloseDisplay(display)
"""


def grab_server(desktop, program):
    """Another client grabs the X server for 5 s mid-exposure."""
    def block():
        grabber = desktop.start_other("grab", [sys.executable, "-c", GRAB, "5"])
        try:
            grabber.wait(15)
        except subprocess.TimeoutExpired:
            raise Failure("the grabbing client did not end")
        check(grabber.returncode == 0, "the grabbing client failed: " + desktop.log("grab"))
        stamps = dict(line.split() for line in desktop.log("grab").splitlines())
        return float(stamps["grabbed"]), float(stamps["released"])
    display_blocked(desktop, program, block, "the server grabbed")


def x_stopped(desktop, program):
    """The X server itself stopped for 10 s mid-exposure."""
    def block():
        with desktop.x_stopped():
            began = time.monotonic()
            time.sleep(10.0)
        return began, time.monotonic()
    display_blocked(desktop, program, block, "the X server stopped")


def ctrl_z(desktop, program):
    """Ctrl-Z in the terminal mid-exposure: the exposure pauses, lamp off, before the program
    stops; the shell's fg resumes it, lamp on at once, and the light is 6 s in all."""
    palvrin, count = lit_for(desktop, program, 6, 2.3, job=True)
    group = palvrin.process.pid  # a job's group, as the terminal signals it
    start = palvrin.lines()[count][0]
    sent = time.monotonic()
    os.killpg(group, signal.SIGTSTP)
    try:
        seen = wait_for(lambda: process_state(group) == "T" and time.monotonic(),
                        "the program to stop", 5)
        lines = palvrin.lines()
        stamp, call = lines[-1]
        check(call == "DTR 0" and sent <= stamp <= seen,
              "Ctrl-Z %.3f s after Start, the program seen stopped at %.3f s, its record ending "
              "in %s at %.3f s: the lamp %s" % (
                  sent - start, seen - start, call, stamp - start,
                  "left on" if call == "DTR 1" else "not lowered for the stop"))
        time.sleep(3.0)
        check(palvrin.lines() == lines,
              "line calls while stopped: %s" % [c for _, c in palvrin.lines()[len(lines):]])
    finally:
        os.killpg(group, signal.SIGCONT)
    continued = time.monotonic()
    check(new_calls(palvrin, len(lines), 1, "the lamp back after fg", 2)[:1] == ["DTR 1"],
          "the continued program made %s" % palvrin.calls()[len(lines):])
    back = palvrin.lines()[len(lines)][0] - continued

    palvrin.wait_box()
    lit = lamp_on_seconds(palvrin.lines()[count:])
    print("lamp on %.4f s with 3 s stopped; back %.1f ms after SIGCONT" % (lit, 1000 * back))
    check(abs(lit - 6.0) <= 0.050, "the lamp was on %.4f s, not 6 s" % lit)
    back_to_idle(desktop, palvrin)


SCENARIOS = {
    "pause": pause,
    "two-pauses": two_pauses,
    "many-pauses": many_pauses,
    "stall": stall,
    "stall-past-the-end": stall_past_the_end,
    "ctrl-z": ctrl_z,
    "grab-server": grab_server,
    "x-stopped": x_stopped,
}


if __name__ == "__main__":
    sys.exit(main_on_desktop(__doc__, SCENARIOS))
