#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end tests of the window and its keys: the built program on a private X desktop, worked
with the keyboard and the mouse as a user works it, its lines read from the simulated
interface's log: the window as the window manager gets it (caption, size, place, icon, colours),
an exposure from the keyboard alone, the refusal of an empty selection, the keys that must not
work the lamp or the time by accident, the window without a window manager, and its call for
attention at the end.

    window.py --program build/bin/palvrin --artifacts DIR SCENARIO

Screenshots go to DIR. Exit status 0 when the scenario passed, 1 when it failed or a tool it
needs is missing.
"""

import sys
import time

sys.dont_write_bytecode = True  # the tests run from the source tree: leave nothing in it
from harness.desktop import (CLIENT_SIZE, CONTROLS, GREEN, LOWERED_AT_EXIT, RED,  # noqa: E402
                             SCREEN, STARTED, WHITE, check, lamp_on_seconds, main_on_desktop,
                             wait_for)
from harness.steps import (check_led, new_calls, quit_cleanly, started_program,  # noqa: E402
                           work_elsewhere)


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

    quit_cleanly(palvrin)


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


def bare_screen(desktop, program):
    """No window manager: the window still opens centred, and works."""
    palvrin = started_program(desktop, program)
    left, top, width, height = desktop.geometry(palvrin.window)
    check(abs(2 * left + width - SCREEN[0]) <= 2 and abs(2 * top + height - SCREEN[1]) <= 2,
          "window at %d,%d is not centred" % (left, top))
    check_led(palvrin, lambda: desktop.screenshot("bare"), GREEN, "idle")
    quit_cleanly(palvrin)
    check(palvrin.calls()[4:] == ["DTR 0", "RTS 0"] + LOWERED_AT_EXIT,
          "Quit made %s" % palvrin.calls()[4:])


def elsewhere(desktop, program):
    """The user works in another window: the end of the exposure asks for attention."""
    palvrin = started_program(desktop, program)
    desktop.keys("Tab", "Right", "Tab", "space")
    new_calls(palvrin, 4, 1, "DTR raised by Start")
    work_elsewhere(desktop)

    palvrin.wait_box()
    check(palvrin.calls()[4:] == ["DTR 1", "DTR 1", "DTR 0"],
          "a one-second exposure made %s" % palvrin.calls()[4:])
    wait_for(lambda: "_NET_WM_STATE_DEMANDS_ATTENTION"
             in desktop.property(palvrin.window, "_NET_WM_STATE"), "a demand for attention", 3)
    desktop.screenshot("attention")

    desktop.keys("Return")
    palvrin.wait_no_box()
    check(new_calls(palvrin, 7, 1, "the reset's DTR 0") == ["DTR 0"], "reset made no DTR 0")


SCENARIOS = {
    "exposure": exposure,
    "zero": zero,
    "keys": keys,
    "bare-screen": bare_screen,
    "elsewhere": elsewhere,
}
# Without a window manager.
BARE = {"bare-screen"}


if __name__ == "__main__":
    sys.exit(main_on_desktop(__doc__, SCENARIOS, BARE))
