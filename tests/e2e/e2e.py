#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end tests: the built program on a private X desktop, worked with the mouse and the
keyboard as a user works it, its lines read from the simulated interface's log.

    e2e.py --program build/bin/palvrin --artifacts DIR SCENARIO

Screenshots go to DIR. Exit status 0 when the scenario passed, 1 when it failed or a tool it
needs is missing.
"""

import glob
import os
import pty
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import termios
import time

sys.dont_write_bytecode = True  # the tests run from the source tree: leave nothing in it
from harness import sound  # noqa: E402
from harness.xclient import close_window  # noqa: E402
from harness.desktop import (BOX_TITLE, CLIENT_SIZE, CONTROLS, END_LIMIT, GREEN,
                             LOWERED_AT_EXIT, MAIN_TITLE, OPTIONS, RED, SCREEN, WHITE, Desktop,
                             Failure, check, check_display_lost, lamp_on_seconds, missing_tools,
                             on_desktop, process_state, wait_for)
from harness.script import Skipped, main  # noqa: E402

STARTED = ["OPENCOM COM2,1200,N,8,1", "TXD 0", "RTS 0", "DTR 0"]
# What the library records when the program ends normally: the lines a device's close lowers.


def started_program(desktop, program, closed=(), env=None, job=False, **options):
    palvrin = desktop.start_program(program, com1="none", com2="sim", closed=closed, env=env,
                                    job=job, **options)
    palvrin.wait_window()
    check(palvrin.wait_calls(4, "start-up's line calls") == STARTED,
          "start-up made %s" % palvrin.calls())
    return palvrin


def check_led(palvrin, shoot, colour, state, timeout=5.0):
    """The indicator shows `colour`; the window may repaint a moment after the line call, so
    screenshots are taken until it does or the time is up. Gives the last screenshot."""
    deadline = time.monotonic() + timeout
    while True:
        image = shoot()
        found = palvrin.led(image)
        if found == colour or time.monotonic() > deadline:
            break
        time.sleep(0.05)
    check(found == colour, "indicator %s while %s, expected %s" % (found, state, colour))
    left, top = palvrin.origin()
    x, y, w, h = CONTROLS["Led"]
    solid = image.count(colour, left + x, top + y, w, h)
    check(solid > w * h // 2, "indicator only partly %s while %s" % (colour, state))
    return image


def new_calls(palvrin, since, count, what, timeout=10.0):
    """Waits for `count` line calls after the first `since` ones and gives them."""
    return palvrin.wait_calls(since + count, what, timeout)[since:]


def quiet_for_one_interval(palvrin, state):
    """No line call for a little more than one tick interval: the timer is really off."""
    before = palvrin.calls()
    time.sleep(1.3)
    check(palvrin.calls() == before,
          "line calls %s while %s" % (palvrin.calls()[len(before):], state))


def exposure(desktop, program):
    """Keyboard only: three seconds from Start to the end box, back to idle, then Quit."""
    palvrin = started_program(desktop, program)
    window = palvrin.window

    check(desktop.property(window, "_NET_WM_NAME") == '"Palvrin Insoleuse"',
          "caption " + desktop.property(window, "_NET_WM_NAME"))
    left, top, width, height = desktop.geometry(window)
    check((width, height) == CLIENT_SIZE, "client area %dx%d" % (width, height))
    hints = desktop.x("xprop", "-id", window, "WM_NORMAL_HINTS")
    fixed = "size: %d by %d" % CLIENT_SIZE
    check("minimum " + fixed in hints and "maximum " + fixed in hints, "size hints: " + hints)
    actions = desktop.property(window, "_NET_WM_ALLOWED_ACTIONS")
    check("_NET_WM_ACTION_CLOSE" in actions, "no close action: " + actions)
    for refused in ("_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_MAXIMIZE_HORZ"):
        check(refused not in actions, "window manager allows %s" % refused)
    # Motif hints: functions and decorations without minimise (8, 32) or maximise (16, 64).
    motif = desktop.cardinals(window, "_MOTIF_WM_HINTS")
    check(len(motif) >= 3 and not motif[1] & (1 | 8 | 16) and not motif[2] & (1 | 32 | 64),
          "motif hints %s" % motif)
    extents = desktop.cardinals(window, "_NET_FRAME_EXTENTS") or [0, 0, 0, 0]
    off_x = abs(left + width / 2 - SCREEN[0] / 2)
    off_y = abs(top + height / 2 - SCREEN[1] / 2)
    check(off_x <= 1 + max(extents[:2]) and off_y <= 1 + max(extents[2:]),
          "window at %d,%d is not centred" % (left, top))
    # Our icon: the tube's violet is in it.
    icon = desktop.cardinals(window, "_NET_WM_ICON")
    check(any((v & 0xffffff) in (0xc9a6ff, 0x9b4dff) for v in icon), "the window has not our icon")

    idle = check_led(palvrin, lambda: desktop.screenshot("idle"), GREEN, "idle")
    for field in ("Lcount", "Lmin", "Lsec"):
        x, y, w, h = CONTROLS[field]
        check(palvrin.at(idle, x + 4, y + 4) == WHITE, field + " is not white")
    check(palvrin.at(idle, 200, 50) == WHITE, "the frame's right line is not white")

    # The focus starts on MinScrol: Tab to SecScrol, three seconds, Tab to Start, Space.
    desktop.keys("Tab", "Right", "Right", "Right", "Tab", "space")
    check(new_calls(palvrin, 4, 1, "DTR raised by Start") == ["DTR 1"], "Start made no DTR 1")
    check_led(palvrin, lambda: desktop.screenshot("running"), RED, "running")

    box = palvrin.wait_box()
    check(palvrin.calls()[4:] == ["DTR 1"] * 4 + ["DTR 0"],
          "an exposure of three ticks made %s" % palvrin.calls()[4:])
    palvrin.move_box_aside(box)
    check_led(palvrin, lambda: desktop.screenshot("ended"), GREEN, "the end box is open")

    desktop.keys("Return")
    palvrin.wait_no_box()
    check(new_calls(palvrin, 9, 1, "the reset's DTR 0") == ["DTR 0"], "reset made no DTR 0")
    check_led(palvrin, lambda: desktop.screenshot("idle-again"), GREEN, "idle again")

    # Back on MinScrol after the reset: three Tabs reach Quit (Stop and Cancel are disabled).
    desktop.keys("Tab", "Tab", "Tab", "space")
    check(palvrin.wait_exit() == 0, "Quit did not end the program cleanly")
    check(palvrin.calls()[10:] == ["DTR 0", "RTS 0"] + LOWERED_AT_EXIT,
          "Quit made %s" % palvrin.calls()[10:])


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

    palvrin.click("BtnQuit")
    check(palvrin.wait_exit() == 0, "Quit did not end the program cleanly")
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
    palvrin.click("BtnQuit")
    check(palvrin.wait_exit() == 0, "Quit did not end the program cleanly")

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


def zero(desktop, program):
    """Start with nothing selected is refused; Escape closes the box and nothing has changed."""
    palvrin = started_program(desktop, program)
    palvrin.click("BtnStart")
    box = palvrin.wait_box()
    check(desktop.property(box, "_NET_WM_NAME") == '"palvrin"', "box caption")
    check(desktop.property(box, "_NET_WM_STATE").find("_NET_WM_STATE_MODAL") >= 0,
          "the box is not modal")
    palvrin.move_box_aside(box)
    check_led(palvrin, lambda: desktop.screenshot("refused"), GREEN, "the refusal is shown")

    desktop.keys("Escape")
    palvrin.wait_no_box()
    check(palvrin.process.poll() is None, "the program ended")
    check_led(palvrin, lambda: desktop.screenshot("after-refusal"), GREEN, "idle after the refusal")
    check(palvrin.calls() == STARTED, "the refusal made %s" % palvrin.calls()[4:])

    palvrin.click("BtnQuit")
    check(palvrin.wait_exit() == 0, "Quit did not end the program cleanly")


def hold(desktop, key, seconds):
    """A key held down, long enough for X's repeat (which starts after 660 ms by default)."""
    desktop.x("xdotool", "keydown", key)
    try:
        time.sleep(seconds)
    finally:
        desktop.x("xdotool", "keyup", key)


def keys(desktop, program):
    """The keys that must not work the lamp or the time by accident, under a window manager that
    leaves Super and Ctrl with the arrows to the program: Super, Ctrl or Alt with a move key
    leaves the selection alone; Return held on Start starts once (its repeats would press Stop,
    where Start moves the focus); keypad Enter held presses nothing; Space held starts once."""
    palvrin = started_program(desktop, program)
    # 5 s on SecScrol, then the modified moves on both selectors.
    desktop.keys("Tab", *["Right"] * 5, "shift+Tab")
    moves = ["Up", "Right", "Prior", "End"]
    modified = ["%s+%s" % (mod, key) for mod in ("super", "ctrl", "alt") for key in moves]
    desktop.keys(*modified, "Tab", *modified, "Tab")
    since = len(palvrin.calls())

    hold(desktop, "Return", 1.5)
    check(palvrin.calls()[since:] == ["DTR 1"] + ["DTR 1"] * (len(palvrin.calls()) - since - 1),
          "Return held on Start made %s" % palvrin.calls()[since:])
    # The whole selection, no more: a minute added would keep the lamp on past 7 s.
    palvrin.wait_box(10)
    lit = lamp_on_seconds(palvrin.lines()[since:])
    check(abs(lit - 5.0) < 0.1, "5 s selected, the lamp was on %.3f s" % lit)
    desktop.keys("Return")
    palvrin.wait_no_box()

    desktop.keys("Tab", *["Right"] * 5, "Tab")
    for key, starts in (("KP_Enter", False), ("space", True)):
        since = len(palvrin.calls())
        hold(desktop, key, 1.5)
        time.sleep(0.3)
        made = palvrin.calls()[since:]
        if starts:
            check(made[:1] == ["DTR 1"] and "DTR 0" not in made,
                  "%s held on Start made %s" % (key, made))
        else:
            check(made == [], "%s held on Start made %s" % (key, made))
    since = len(palvrin.calls())
    desktop.keys("Tab", "space")  # Stop has the focus: Cancel
    wait_for(lambda: "DTR 0" in palvrin.calls()[since:], "Cancel's DTR 0")
    time.sleep(1.2)  # the tick still due after a cancel
    check(palvrin.calls()[-1] == "DTR 0", "the lamp left on: %s" % palvrin.calls()[since:])


def no_interface(desktop, program):
    """No port opens: only the box, then the program ends in failure."""
    palvrin = desktop.start_program(program, com1="none", com2="none")
    box = palvrin.wait_box()
    check(desktop.property(box, "_NET_WM_NAME") == '"palvrin"', "box caption")
    desktop.screenshot("no-interface")
    check(not desktop.windows(MAIN_TITLE), "the main window is shown")

    desktop.keys("Return")
    status = palvrin.wait_exit()
    check(status != 0, "the program ended with status 0")
    check(palvrin.calls() == [], "line calls with no interface: %s" % palvrin.calls())


def end_heard(desktop, program, bell_module):
    """A one-second exposure's end heard within 1.5 s after DTR 0, on a PulseAudio null sink
    with or without its x11-bell module, which plays the display's bell. Gives the names of the
    server's clients after it."""
    with sound.SoundServer(desktop._start, desktop.log, desktop.env,
                           x11_display=desktop.env["DISPLAY"] if bell_module else None) as server:
        palvrin = started_program(desktop, program)
        desktop.keys("Tab", "Right", "Tab", "space")
        palvrin.wait_box()
        end = palvrin.lines()[-1]
        check(end[1] == "DTR 0", "a one-second exposure ended with %s" % end[1])
        sound.heard_at_end(server, end[0], desktop.folder,
                           "X11's bell" if bell_module else "the bell nobody else plays")
        desktop.keys("Return")
        palvrin.wait_no_box()
        return server.client_names()


def end_sound(desktop, program):
    """The end of an exposure heard where the desktop's sound server plays the display's bell
    (PulseAudio's x11-bell module, with the freedesktop bell): the bell, and only the bell, as
    the program plays nothing itself then (it never connects to the server)."""
    clients = end_heard(desktop, program, True)
    check("palvrin" not in clients, "the program played a sound of its own too: %s" % clients)


def end_sound_unplayed_bell(desktop, program):
    """openbox with PulseAudio as Debian starts it, without x11-bell: nobody plays the display's
    bell, so the program plays the theme's bell itself, and the end is heard all the same."""
    clients = end_heard(desktop, program, False)
    check("palvrin" in clients, "the sound was not the program's: clients %s" % clients)
    told = [line for line in desktop.log("palvrin").splitlines() if "sound" in line.lower()
            or line.startswith("ALSA lib")]
    check(told == [], "standard error on the end sound: %s" % told)


def no_display(desktop, program):
    """No display to open the window on: one line naming what was tried, status 1, and no line
    touched (the record stays empty: not even OPENCOM)."""
    gone = ":65000"  # no X server has this number
    check(not os.path.exists("/tmp/.X11-unix/X65000"), "an X server has the display " + gone)
    # WAYLAND_DISPLAY, DISPLAY (None: unset), QT_QPA_PLATFORM, and what the line says was tried
    rows = [
        (None, None, None, "DISPLAY and WAYLAND_DISPLAY are not set"),
        (None, gone, None, "could not connect to DISPLAY=%s; WAYLAND_DISPLAY is not set" % gone),
        ("nowhere", gone, None,
         "could not connect to WAYLAND_DISPLAY=nowhere nor DISPLAY=%s" % gone),
        ("nowhere", None, "wayland",
         "QT_QPA_PLATFORM=wayland; could not connect to WAYLAND_DISPLAY=nowhere; DISPLAY is not "
         "set"),
    ]
    record = os.path.join(desktop.folder, "no-display.log")
    for wayland, display, platform, tried in rows:
        env = {name: value for name, value in desktop.env.items() if name != "DISPLAY"}
        env.update(PORT_COM1="sim", PORT_COM2="sim", PORT_SIM_LOG=record)
        for name, value in (("WAYLAND_DISPLAY", wayland), ("DISPLAY", display),
                            ("QT_QPA_PLATFORM", platform)):
            if value is not None:
                env[name] = value
        open(record, "w").close()
        try:
            result = subprocess.run([program], env=env, stdin=subprocess.DEVNULL,
                                    capture_output=True, text=True, timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("%s: the program did not end" % tried)
        expected = "palvrin: no display to open the window on (%s)\n" % tried
        check(result.stderr == expected, "%s: standard error %r" % (tried, result.stderr))
        check(result.returncode == 1, "%s: exit status %d" % (tried, result.returncode))
        with open(record) as lines:
            check(lines.read() == "", "%s: line calls were made" % tried)


def silent_compositor(desktop, program):
    """A Wayland socket that takes the connection and never answers: after 5 s the window opens
    through the X server, and one line says so; without an X server one line says that the
    compositor does not answer, status 1, and no line call."""
    silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    silent.bind(os.path.join(desktop.env["XDG_RUNTIME_DIR"], "silent-0"))
    silent.listen(8)  # and never accepted: the connection is queued, and nothing answers
    try:
        palvrin = started_program(desktop, program, env={"WAYLAND_DISPLAY": "silent-0"})
        said = desktop.log("palvrin")
        check("palvrin: the Wayland compositor (WAYLAND_DISPLAY=silent-0) does not answer after "
              "5 s; the window opens through X11 (DISPLAY=%s) instead\n" % desktop.env["DISPLAY"]
              in said, "standard error: %r" % said)
        palvrin.click("BtnQuit")
        check(palvrin.wait_exit() == 0, "Quit did not end the program cleanly")

        record = os.path.join(desktop.folder, "no-x.log")
        open(record, "w").close()
        env = {name: value for name, value in desktop.env.items() if name != "DISPLAY"}
        env.update(WAYLAND_DISPLAY="silent-0", PORT_COM1="sim", PORT_COM2="sim",
                   PORT_SIM_LOG=record)
        try:
            result = subprocess.run([program], env=env, stdin=subprocess.DEVNULL,
                                    capture_output=True, text=True, timeout=60)
        except subprocess.TimeoutExpired:
            raise Failure("without an X server the program did not end")
        check(result.stderr == "palvrin: the Wayland compositor (WAYLAND_DISPLAY=silent-0) does "
              "not answer after 5 s, and DISPLAY is not set for an X server to open the window "
              "on instead\n", "without an X server, standard error %r" % result.stderr)
        check(result.returncode == 1, "without an X server, exit status %d" % result.returncode)
        with open(record) as lines:
            check(lines.read() == "", "without an X server, line calls were made")
    finally:
        silent.close()


def session_bus(desktop):
    """A session bus of the desktop's own, in its environment from now on."""
    desktop.env["DBUS_SESSION_BUS_ADDRESS"] = desktop.start_bus("session-bus", "session-bus")


def second_start(desktop, program):
    """A second start on the port the running program holds (a pseudo-terminal here): the refusal
    names the holder as palvrin, the box says there is no interface, and once it is acknowledged
    the running window comes to the front, over the window the user was working in."""
    session_bus(desktop)
    locks = os.path.join(desktop.folder, "locks")
    os.makedirs(locks)
    master, slave = pty.openpty()
    port = os.ttyname(slave)
    os.close(slave)  # only the program has it open: this process would be its holder
    try:
        env = {"PORT_LOCK_DIR": locks}
        first = desktop.start_program(program, com1="none", com2=port, env=env)
        window = first.wait_window()
        desktop.start_other("xmessage", ["xmessage", "-geometry", "+0+0", "autre travail"])
        wait_for(lambda: "xmessage" in desktop.x("xdotool", "getwindowfocus", "getwindowname"),
                 "the other window to take the focus")

        second = desktop._start("second", [program], env=dict(
            desktop.env, PORT_COM1="none", PORT_COM2=port, PORT_LOCK_DIR=locks))
        box = wait_for(lambda: desktop.windows(BOX_TITLE), "the second's box")[0]
        desktop.wait_focus(box, "the second's box")
        check(desktop.x("xdotool", "getactivewindow").strip() != window,
              "the running window is active before the box is acknowledged")
        desktop.keys("Return")
        try:
            status = second.wait(10)
        except subprocess.TimeoutExpired:
            raise Failure("the second start did not end")
        check(status == 1, "the second start ended with status %d" % status)
        said = desktop.log("second")
        check(re.search(r"^port: COM2: %s is in use by palvrin \(process %d, lock %s/LCK\.\.[^)]+\)$"
                        % (re.escape(port), first.process.pid, re.escape(locks)), said, re.M),
              "the second start said %r" % said)
        wait_for(lambda: desktop.x("xdotool", "getactivewindow").strip() == window,
                 "the running window to come to the front")
        first.click("BtnQuit")
        check(first.wait_exit() == 0, "Quit did not end the running program cleanly")
    finally:
        os.close(master)


def qt_version():
    """The Qt the program runs on, as Debian's package names it."""
    for package in ("libqt6core6t64", "libqt6core6"):
        shown = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                               capture_output=True, text=True)
        if shown.returncode == 0 and shown.stdout:
            return shown.stdout
    return "of unknown version"


def runtime_dir(desktop, program):
    """Qt's own warnings about the runtime directory (XDG_RUNTIME_DIR unset, not the user's, or
    not to be made with /tmp full) come with the program's prefix, and the window opens."""
    notmine = os.path.join(desktop.folder, "not-mine")
    os.makedirs(notmine, mode=0o755)
    owner = 65534 if os.getuid() != 65534 else 0  # nobody's, or root's for nobody
    can_chown = True
    try:
        os.chown(notmine, owner, -1)
    except PermissionError:
        can_chown = False
    # The runtime directory (None: unset), the command before the program, and a word Qt's
    # line says.
    # Qt makes its stand-in under the temporary folder (TMPDIR, else /tmp): a full one here, in
    # a mount namespace of the program's own.
    full = os.path.join(desktop.folder, "full-tmp")
    os.makedirs(full)
    full_tmp = ["unshare", "-m", "sh", "-c",
                'mount -t tmpfs -o size=8k,nr_inodes=1 palvrin-full "$TMPDIR" && exec "$@"', "sh"]
    rows = [(None, [], "XDG_RUNTIME_DIR not set"),
            (None, full_tmp, "error creating runtime directory")]
    if can_chown:
        rows.append((notmine, [], "is not owned by UID"))
    warned = []
    for runtime, before, words in rows:
        if before and subprocess.run(before + ["true"], env=dict(os.environ, TMPDIR=full),
                                     capture_output=True).returncode != 0:
            print("skipped the row with /tmp full: no mount namespace can be made here "
                  "(unshare -m needs CAP_SYS_ADMIN)")
            continue
        env = {name: value for name, value in desktop.env.items() if name != "XDG_RUNTIME_DIR"}
        if runtime:
            env["XDG_RUNTIME_DIR"] = runtime
        if before:
            env["TMPDIR"] = full
        record = os.path.join(desktop.folder, "runtime.log")
        open(record, "w").close()
        env.update(PORT_COM1="none", PORT_COM2="sim", PORT_SIM_LOG=record)
        palvrin = subprocess.Popen(before + [program], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            wait_for(lambda: desktop.windows(MAIN_TITLE) or palvrin.poll() is not None,
                     "%s: the main window" % words, 20)
            check(palvrin.poll() is None, "%s: the program ended" % words)
            palvrin.terminate()  # an orderly end, as a logout's
            _, said = palvrin.communicate(timeout=10)
        finally:
            if palvrin.poll() is None:
                palvrin.kill()
                palvrin.wait()
        lines = said.splitlines()
        # A row where Qt says nothing has nothing to prefix (Qt 6.8 says nothing in any).
        if [line for line in lines if "QStandardPaths" in line and words in line]:
            warned.append(words)
        else:
            print("%s: Qt said nothing of it" % words)
        # (A sanitizer build adds its own report at the exit: only Qt's lines are judged.)
        check(all(line.startswith("palvrin: QStandardPaths: ") for line in lines
                  if "QStandardPaths" in line),
              "%s: Qt's lines without the program's prefix: %r" % (words, said))
    if not warned:
        # Qt 6.8 asks for the runtime directory only when something needs it, which nothing at
        # this program's start does: there is no warning to give the prefix to.
        raise Skipped("this Qt (%s) warns of the runtime directory in none of the rows, so there "
                      "is no line of its to judge" % qt_version())


def click_close(desktop, palvrin):
    """A click on the close button of the window's frame."""
    left, top, width, _ = desktop.geometry(palvrin.window)
    extents = desktop.cardinals(palvrin.window, "_NET_FRAME_EXTENTS")
    check(len(extents) == 4 and extents[2] > 0, "the window has no title bar")
    # The close button: the last one at the right of the title bar.
    title = extents[2]
    desktop.click_at(left + width + extents[1] - title // 2 - 1, top - title // 2)


def start_running(desktop, palvrin, what):
    """A 59 s exposure started with the keyboard, just past a tick: the next is a second away."""
    desktop.keys("Tab", "End", "Tab", "space")
    check(new_calls(palvrin, 4, 2, "Start and the first tick") == ["DTR 1", "DTR 1"],
          "%s: running made %s" % (what, palvrin.calls()[4:]))
    count = len(palvrin.calls())
    wait_for(lambda: len(palvrin.calls()) > count, "a tick", 3)


def close_running(desktop, program):
    """The frame's close control while an exposure runs: the program ends, no tick after it,
    and the library's exit lowers the lines."""
    palvrin = started_program(desktop, program)
    desktop.keys("Tab", "End", "Tab", "space")
    new_calls(palvrin, 4, 2, "Start and the first tick")
    check(palvrin.calls()[4:] == ["DTR 1", "DTR 1"], "running made %s" % palvrin.calls()[4:])
    check_led(palvrin, lambda: desktop.screenshot("before-close"), RED, "running")

    # Right after a tick, so that the next one is a whole interval away.
    count = len(palvrin.calls())
    wait_for(lambda: len(palvrin.calls()) > count, "a tick", 3)
    closed_at = time.monotonic()
    click_close(desktop, palvrin)

    check(palvrin.wait_exit() == 0, "closing did not end the program cleanly")
    # No tick after the close; the normal exit lowers the lamp's line, and the record says so.
    late = [call for stamp, call in palvrin.lines() if stamp >= closed_at]
    check(late == LOWERED_AT_EXIT, "line calls after the close: %s" % late)
    check(not desktop.windows(MAIN_TITLE) and not desktop.windows(BOX_TITLE),
          "a window is left")




def silent_bus_end(desktop, program):
    """A system bus that takes the connection and never answers, its probe still waiting (5 s)
    when the window is closed or SIGTERM comes, mid-exposure: DTR is low, and (idle, on a port
    with locks) the locks are gone, within END_LIMIT of the end, not once the probe has given
    up."""
    from harness.screenreader import SilentBus
    bus_path = os.path.join(desktop.folder, "silent-system-bus")
    bus = SilentBus(bus_path)
    master, slave = os.openpty()
    tty = os.ttyname(slave)
    os.close(slave)  # the library opens no port another program has open
    try:
        env = {"DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + bus_path}
        # A pseudo-terminal has no lines to record, but the library locks it as any device.
        for how, port in (("close", "sim"), ("SIGTERM", "sim"), ("close", tty),
                          ("SIGTERM", tty)):
            row = "%s, %s" % (how, "the simulated interface" if port == "sim" else tty)
            locks = tempfile.mkdtemp(prefix="locks-", dir=desktop.folder)
            palvrin = desktop.start_program(program, com1="none", com2=port,
                                            env=dict(env, PORT_LOCK_DIR=locks))
            # Ended as soon as the window is up (and, on the simulated interface, the lamp on):
            # the probe's 5 s run from the start.
            palvrin.wait_window()
            if port == "sim":
                check(palvrin.wait_calls(4, "start-up's line calls") == STARTED,
                      "%s: start-up made %s" % (row, palvrin.calls()))
                desktop.keys("Tab", "End", "Tab", "space")
                check(new_calls(palvrin, 4, 1, "Start's DTR 1") == ["DTR 1"],
                      "%s: Start made %s" % (row, palvrin.calls()[4:]))
            else:  # idle: the locks are what this row is about
                check(len(os.listdir(locks)) > 0, "%s: no lock taken" % row)
            check(bus.taken, "%s: the program never connected to the system bus" % row)
            check(not [line for line in desktop.log("palvrin").splitlines()
                       if "did not answer" in line],
                  "%s: the bus's probe gave up before the end (a machine this slow cannot "
                  "show the fault)" % row)
            # The close as the window manager sends it for its close button, timed from the
            # message sent; or the signal.
            ended = time.monotonic()
            if how == "close":
                close_window(desktop.env["DISPLAY"], hex(int(palvrin.window)))
            else:
                palvrin.process.send_signal(signal.SIGTERM)
            if port == "sim":
                status = palvrin.wait_exit()
                low = [stamp for stamp, call in palvrin.lines() if call == "DTR 0"][-1]
                check(palvrin.calls()[-3:] == LOWERED_AT_EXIT and low - ended <= END_LIMIT,
                      "%s: DTR low %.3f s after the end; the record ends %s"
                      % (row, low - ended, palvrin.calls()[-3:]))
                print("%s: DTR low %.1f ms after the end" % (row, 1000 * (low - ended)))
            else:
                while os.listdir(locks) and time.monotonic() - ended < 10:
                    time.sleep(0.002)
                gone = time.monotonic()
                check(gone - ended <= END_LIMIT,
                      "%s: the locks went %.3f s after the end" % (row, gone - ended))
                print("%s: locks gone %.1f ms after the end" % (row, 1000 * (gone - ended)))
                status = palvrin.wait_exit()
            check(status == 0, "%s: exit status %s" % (row, status))
    finally:
        bus.close()
        os.close(master)


def x_lost(desktop, program):
    """The X server dies mid-exposure (Qt then ends the program by exit(1)): one line says the
    display was lost, and the library's own end has lowered the lines within END_LIMIT, as when
    a Wayland compositor is lost."""
    # The toolkit's end on a lost display leaves the window and the toolkit as they are, which
    # LeakSanitizer's check at exit would list.
    sanitizer = os.environ.get("ASAN_OPTIONS")
    palvrin = started_program(desktop, program,
                              env={"ASAN_OPTIONS": sanitizer + ":detect_leaks=0"} if sanitizer
                              else None)
    start_running(desktop, palvrin, "the X server's loss")
    lost = time.monotonic()
    desktop.server.kill()
    status = palvrin.wait_exit()
    check_display_lost(status, desktop.log("palvrin"), palvrin.lines(), lost, "X server")


def close_under_box(desktop, program):
    """The main window's close control while the end box is open: the program ends, status 0,
    both windows gone (openbox keeps the control live under a modal box)."""
    palvrin = started_program(desktop, program)
    desktop.keys("Tab", "Right", "Tab", "space")
    box = palvrin.wait_box()
    palvrin.move_box_aside(box)  # the main window's title bar in the clear
    check(palvrin.calls()[-1] == "DTR 0", "the end made %s" % palvrin.calls()[4:])
    click_close(desktop, palvrin)
    check(palvrin.wait_exit() == 0, "closing under the end box did not end the program cleanly")
    check(not desktop.windows(MAIN_TITLE) and not desktop.windows(BOX_TITLE),
          "a window is left")


def elsewhere(desktop, program):
    """The user works in another window: the end of the exposure asks for attention."""
    palvrin = started_program(desktop, program)
    desktop.keys("Tab", "Right", "Tab", "space")
    new_calls(palvrin, 4, 1, "DTR raised by Start")
    desktop.start_other("xmessage", ["xmessage", "-geometry", "+0+0", "autre travail"])
    wait_for(lambda: "xmessage" in desktop.x("xdotool", "getwindowfocus", "getwindowname"),
             "the other window to take the focus")

    palvrin.wait_box()
    check(palvrin.calls()[4:] == ["DTR 1", "DTR 1", "DTR 0"],
          "a one-second exposure made %s" % palvrin.calls()[4:])
    wait_for(lambda: "_NET_WM_STATE_DEMANDS_ATTENTION"
             in desktop.property(palvrin.window, "_NET_WM_STATE"), "a demand for attention", 3)
    desktop.screenshot("attention")

    desktop.keys("Return")
    palvrin.wait_no_box()
    check(new_calls(palvrin, 7, 1, "the reset's DTR 0") == ["DTR 0"], "reset made no DTR 0")


def installed(desktop, program, build):
    """cmake --install into a fresh prefix: the installed program finds its library and works."""
    prefix = os.path.join(desktop.folder, "prefix")
    subprocess.run([build.cmake, "--install", build.dir, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)
    installed_program = os.path.join(prefix, "bin", "palvrin")
    for path in (installed_program,
                 os.path.join(prefix, "share", "applications", "org.palvrin.palvrin.desktop"),
                 os.path.join(prefix, "share", "icons", "hicolor", "scalable", "apps",
                              "palvrin.svg")):
        check(os.path.isfile(path), "not installed: " + os.path.relpath(path, prefix))
    check(glob.glob(os.path.join(prefix, "lib*", "**", "palvrin", "libport.so.1"),
                    recursive=True), "the serial-line library is not installed")
    validation = subprocess.run(["desktop-file-validate", os.path.join(
        prefix, "share", "applications", "org.palvrin.palvrin.desktop")], capture_output=True,
        text=True)
    check(validation.returncode == 0 and not validation.stdout.strip(),
          "desktop entry: " + validation.stdout)
    dynamic = subprocess.run(["readelf", "-d", installed_program], capture_output=True,
                             text=True, check=True).stdout
    runpath = [line for line in dynamic.splitlines() if "RUNPATH" in line]
    check(runpath and "$ORIGIN/" in runpath[0] and build.dir not in runpath[0],
          "run path: %s" % runpath)

    palvrin = started_program(desktop, installed_program)
    palvrin.click("BtnQuit")
    check(palvrin.wait_exit() == 0, "Quit did not end the program cleanly")


def bare_screen(desktop, program):
    """No window manager: the window still opens centred, and works."""
    palvrin = started_program(desktop, program)
    left, top, width, height = desktop.geometry(palvrin.window)
    check(abs(2 * left + width - SCREEN[0]) <= 2 and abs(2 * top + height - SCREEN[1]) <= 2,
          "window at %d,%d is not centred" % (left, top))
    check_led(palvrin, lambda: desktop.screenshot("bare"), GREEN, "idle")
    palvrin.click("BtnQuit")
    check(palvrin.wait_exit() == 0, "Quit did not end the program cleanly")
    check(palvrin.calls()[4:] == ["DTR 0", "RTS 0"] + LOWERED_AT_EXIT,
          "Quit made %s" % palvrin.calls()[4:])


def program_end(desktop, program):
    """What the record shows after the window's close control mid-exposure: the program's normal
    end, no line call of its own, so the lines the serial-line library itself lowers, if any."""
    palvrin = started_program(desktop, program)
    start_running(desktop, palvrin, "closing")
    count = len(palvrin.calls())
    click_close(desktop, palvrin)
    check(palvrin.wait_exit() == 0, "closing did not end the program cleanly")
    return palvrin.calls()[count:]


def core_files(folder):
    """The ELF core files in a folder, whatever core_pattern names them."""
    found = []
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as file:
            header = file.read(18)
        if header[:4] == b"\x7fELF" and len(header) == 18 and header[16] == 4:  # ET_CORE
            found.append(name)
    return found


def core_check_missing():
    """Why a core dump written by the program cannot be looked for here, or None."""
    with open("/proc/sys/kernel/core_pattern") as pattern:
        pattern = pattern.read().strip()
    if pattern.startswith("|"):
        return "core_pattern hands cores to %s, not to a file" % pattern[1:].split()[0]
    if "/" in pattern:
        return "core_pattern %s writes cores outside the program's directory" % pattern
    options = os.environ.get("ASAN_OPTIONS")
    if options is not None and "disable_coredump=0" not in options:
        return "AddressSanitizer's build writes no core (ASAN_OPTIONS has no disable_coredump=0)"
    return None


def signals(desktop, program):
    """SIGTERM, SIGHUP, SIGINT (Ctrl-C) or SIGQUIT (Ctrl-\\), running, paused, idle or with the
    end box open: the program ends in order, status 0, as when its window is closed: the
    library's own end lowers the lines (and records them), and its lock is removed. SIGQUIT's
    core dump is still written, of the program as it was when the signal came."""
    end = program_end(desktop, program)
    check(end == LOWERED_AT_EXIT, "closing mid-exposure left %s, not the library's %s"
          % (end, LOWERED_AT_EXIT))
    no_core_check = core_check_missing()
    if no_core_check:
        print("SIGQUIT's core dump not looked for: " + no_core_check)
    rows = [("SIGTERM", "running"), ("SIGHUP", "running"), ("SIGTERM", "end box"),
            ("SIGINT", "running"), ("SIGINT", "paused"), ("SIGINT", "idle"),
            ("SIGQUIT", "running")]
    for name, when in rows:
        row = "%s while %s" % (name, when)
        locks = tempfile.mkdtemp(prefix="locks-", dir=desktop.folder)
        cores = tempfile.mkdtemp(prefix="cores-", dir=desktop.folder)
        palvrin = started_program(
            desktop, program, env={"PORT_LOCK_DIR": locks}, cwd=cores,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY,
                                                                         resource.RLIM_INFINITY)))
        if when in ("running", "paused"):
            start_running(desktop, palvrin, row)
        if when == "paused":
            count = len(palvrin.calls())
            palvrin.click("BtnStop")
            check(new_calls(palvrin, count, 1, "Stop's DTR 0") == ["DTR 0"],
                  "%s: Stop made %s" % (row, palvrin.calls()[count:]))
        elif when == "end box":  # a one-second exposure, ended: its box waits for OK in a loop
            desktop.keys("Tab", "Right", "Tab", "space")
            palvrin.wait_box()
            check(palvrin.calls()[4:] == ["DTR 1", "DTR 1", "DTR 0"],
                  "%s: the exposure made %s" % (row, palvrin.calls()[4:]))
        count = len(palvrin.calls())
        palvrin.process.send_signal(getattr(signal, name))

        status = palvrin.wait_exit()
        check(status == 0, "%s: exit status %s" % (row, status))
        after = palvrin.calls()[count:]
        # After the box the window's reset still lowers DTR, as OK would.
        expected = (["DTR 0"] if when == "end box" else []) + end
        check(after == expected, "%s: the record after the signal is %s, expected %s"
              % (row, after, expected))
        dtr = [call for call in palvrin.calls() if call.startswith("DTR ")]
        check(dtr[-1] == "DTR 0",
              "%s: the record ends with %s, not DTR 0" % (row, dtr[-1]))
        check(os.listdir(locks) == [], "%s: lock left: %s" % (row, os.listdir(locks)))
        check(not desktop.windows(MAIN_TITLE) and not desktop.windows(BOX_TITLE),
              "%s: a window is left" % row)
        if name == "SIGQUIT" and not no_core_check:
            wait_for(lambda: core_files(cores), "%s: a core dump in %s" % (row, cores), 30)
        elif name != "SIGQUIT":
            check(core_files(cores) == [], "%s: a core dump: %s" % (row, os.listdir(cores)))


def closed_stdio(desktop, program):
    """Started with standard descriptors closed, as `palvrin 2>&-`: the window comes up and
    works, and neither a reason nor the record goes into whatever the program opened first
    (the display's connection, which a stray line would break)."""
    com1_opened = ["OPENCOM COM1,1200,N,8,1"] + STARTED[1:]
    # closed descriptors, COM2, record file (None: standard error), start-up's record
    rows = [
        ((2,), "none", True, com1_opened),  # COM2's reason goes to standard error
        ((2,), "sim", False, None),  # the record itself goes to standard error
        ((0, 1), "none", True, com1_opened),
        ((0, 1, 2), "none", True, com1_opened),
        ((0, 1, 2), "sim", False, None),
    ]
    for closed, com2, in_file, started in rows:
        row = "closed %s, COM2 %s" % (",".join(str(fd) for fd in closed), com2)
        palvrin = desktop.start_program(program, com1="sim", com2=com2, closed=closed,
                                        env=None if in_file else {"PORT_SIM_LOG": ""})
        try:
            palvrin.wait_window()
        except Failure as failure:
            raise Failure("%s: %s" % (row, failure))
        if in_file:
            check(palvrin.wait_calls(4, "start-up's line calls") == started,
                  "%s: start-up made %s" % (row, palvrin.calls()))
        palvrin.click("BtnQuit")
        check(palvrin.wait_exit() == 0, "%s: Quit did not end the program cleanly" % row)
        if in_file:
            check(palvrin.calls()[4:] == ["DTR 0", "RTS 0"] + LOWERED_AT_EXIT,
                  "%s: Quit made %s" % (row, palvrin.calls()[4:]))


def as_nobody_if_root():
    """For a process limit that binds: root's does not. The user and group of nobody, if this
    is root; nothing to change otherwise."""
    if os.geteuid() != 0:
        return None
    import pwd
    entry = pwd.getpwnam("nobody")
    return entry.pw_uid, entry.pw_gid


def limits(desktop, program):
    """Started with too few threads or descriptors to run: one line says what ran out, the exit
    status says failure, at once, before any window, and the port is never opened. The program
    is copied where any user may run it, for the row run as nobody."""
    folder = tempfile.mkdtemp(prefix="program-", dir=desktop.folder)
    os.chmod(desktop.folder, 0o755)
    os.chmod(folder, 0o755)
    copy = os.path.join(folder, "bin", "palvrin")
    os.makedirs(os.path.dirname(copy))
    shutil.copy2(program, copy)
    library = os.path.join(os.path.dirname(program), "..", "lib", "palvrin")
    shutil.copytree(library, os.path.join(folder, "lib", "palvrin"))
    user = as_nobody_if_root()

    def process_limit():
        if user:
            os.setgroups([])
            os.setgid(user[1])
            os.setuid(user[0])
        resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))  # counts this process already

    def descriptor_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (11, 11))  # the issue's, under X

    # COM2: a terminal another program holds at 9600 baud, as a user's modem program would.
    master, slave = pty.openpty()
    settings = termios.tcgetattr(slave)
    settings[4] = settings[5] = termios.B9600
    termios.tcsetattr(slave, termios.TCSANOW, settings)
    settings = termios.tcgetattr(slave)
    locks = tempfile.mkdtemp(prefix="locks-", dir=desktop.folder)
    os.chmod(locks, 0o777)
    # LeakSanitizer's check at exit needs a thread of its own, which the process limit forbids.
    sanitizer = os.environ.get("ASAN_OPTIONS")
    no_leak_check = {"ASAN_OPTIONS": sanitizer + ":detect_leaks=0"} if sanitizer else {}
    rows = [("process limit", process_limit, "palvrin: no thread can be started (", no_leak_check),
            ("descriptor limit 11", descriptor_limit, "palvrin: too few file descriptors: ", {})]
    for row, limit, told, env in rows:
        log = os.path.join(desktop.folder, "palvrin.log")
        before = len(desktop.log("palvrin")) if os.path.exists(log) else 0
        palvrin = desktop.start_program(copy, com1="sim", com2=os.ttyname(slave),
                                        env={"PORT_LOCK_DIR": locks, **env}, preexec_fn=limit)
        status = palvrin.wait_exit(20)  # a safety limit: it ends at once
        lines = desktop.log("palvrin")[before:].splitlines()
        check(status == 1, "%s: exit status %s; it said %s" % (row, status, lines))
        check(len(lines) == 1 and lines[0].startswith(told),
              "%s: standard error was %s, not one line %r..." % (row, lines, told))
        check(palvrin.calls() == [], "%s: line calls %s" % (row, palvrin.calls()))
        check(termios.tcgetattr(slave) == settings,
              "%s: the other program's terminal was set up anew" % row)
        check(os.listdir(locks) == [], "%s: locks %s" % (row, os.listdir(locks)))
        check(not desktop.windows(MAIN_TITLE) and not desktop.windows(BOX_TITLE),
              "%s: a window is shown" % row)
    os.close(slave)
    os.close(master)


SCENARIOS = {
    "exposure": (exposure, True),
    "pause": (pause, True),
    "two-pauses": (two_pauses, True),
    "many-pauses": (many_pauses, True),
    "stall": (stall, True),
    "stall-past-the-end": (stall_past_the_end, True),
    "grab-server": (grab_server, True),
    "x-stopped": (x_stopped, True),
    "ctrl-z": (ctrl_z, True),
    "zero": (zero, True),
    "keys": (keys, True),
    "no-interface": (no_interface, True),
    "no-display": (no_display, False),
    "silent-compositor": (silent_compositor, True),
    "second-start": (second_start, True),
    "runtime-dir": (runtime_dir, True),
    "end-sound": (end_sound, True),
    "end-sound-unplayed-bell": (end_sound_unplayed_bell, True),
    "close-running": (close_running, True),
    "close-under-box": (close_under_box, True),
    "bare-screen": (bare_screen, False),
    "elsewhere": (elsewhere, True),
    "installed": (installed, True),
    "signals": (signals, True),
    "closed-stdio": (closed_stdio, True),
    "limits": (limits, True),
    "silent-bus-end": (silent_bus_end, True),
    "x-lost": (x_lost, False),
}


# The tools a scenario needs besides the desktop's.
TOOLS = {"installed": ["desktop-file-validate", "readelf"], "end-sound": sound.TOOLS,
         "end-sound-unplayed-bell": sound.TOOLS}


def run(arguments):
    scenario, window_manager = SCENARIOS[arguments.scenario]
    more = (arguments,) if scenario is installed else ()
    on_desktop(Desktop(arguments.artifacts, arguments.scenario, window_manager),
               lambda desktop: scenario(desktop, arguments.program, *more))


if __name__ == "__main__":
    sys.exit(main(__doc__, run, SCENARIOS, dict(OPTIONS, **{
        "--build-dir": {"dest": "dir", "help": "the build tree, for installing"},
        "--cmake": {"default": "cmake"}}),
        lambda arguments: missing_tools(TOOLS.get(arguments.scenario, []))))
