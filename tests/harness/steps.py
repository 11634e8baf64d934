# SPDX-License-Identifier: GPL-3.0-or-later
"""Steps the end-to-end scenarios share: the program started on the simulated interface and its
start-up judged, its next line calls waited for, its indicator's colour seen on the screen.
"""

import time

from .desktop import CONTROLS, STARTED, check, wait_for


def started_program(desktop, program, closed=(), env=None, job=False, **options):
    """The program on COM2's simulated interface (COM1 none), its window drawn and its start-up's
    line calls in the record (Desktop.start_program says what the arguments do)."""
    palvrin = desktop.start_program(program, com1="none", com2="sim", closed=closed, env=env,
                                    job=job, **options)
    palvrin.wait_window()
    check(palvrin.wait_calls(4, "start-up's line calls") == STARTED,
          "start-up made %s" % palvrin.calls())
    return palvrin


def new_calls(palvrin, since, count, what, timeout=10.0):
    """Waits for `count` line calls after the first `since` ones and gives them."""
    return palvrin.wait_calls(since + count, what, timeout)[since:]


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


def quit_cleanly(palvrin):
    """A click on Quit ends the program, status 0."""
    palvrin.click("BtnQuit")
    check(palvrin.wait_exit() == 0, "Quit did not end the program cleanly")


def work_elsewhere(desktop):
    """Another program's window opens and takes the focus, as when the user works in it."""
    desktop.start_other("xmessage", ["xmessage", "-geometry", "+0+0", "autre travail"])
    wait_for(lambda: "xmessage" in desktop.x("xdotool", "getwindowfocus", "getwindowname"),
             "the other window to take the focus")
