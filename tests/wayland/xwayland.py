# SPDX-License-Identifier: GPL-3.0-or-later
"""The program through XWayland: its window's fixed size as the X server has it, and the
window's close control while the lamp is on."""

import re

from harness.desktop import CLIENT_SIZE, LOWERED_AT_EXIT, check, wait_for
from harness.xclient import close_window
from controls import TITLE, Controls, exposure_road, quit_ends_low, start


def x_window(session):
    output = session.x("xwininfo", "-root", "-tree")
    found = re.search(r"^\s*(0x[0-9a-f]+) \"%s\":.* (\d+)x(\d+)\+" % TITLE, output, re.M)
    return found and (found.group(1), int(found.group(2)), int(found.group(3)))


def x_started(session, program_path, platform="xcb"):
    """The program on the session's X server, its client area and size hints the window's
    fixed size: gives it and its window."""
    program = start(session, program_path, platform)
    window, width, height = wait_for(lambda: x_window(session), "the window on Xwayland")
    check((width, height) == CLIENT_SIZE, "client area %dx%d" % (width, height))
    hints = session.x("xprop", "-id", window, "WM_NORMAL_HINTS")
    check("minimum size: %d by %d" % CLIENT_SIZE in hints
          and "maximum size: %d by %d" % CLIENT_SIZE in hints, "size hints: " + hints)
    return program, window


def xwayland(session, program_path):
    """Through XWayland: the fixed size as the X server has it, the road, and Quit."""
    program, _ = x_started(session, program_path)
    controls = Controls(program)
    exposure_road(program, controls)
    quit_ends_low(program, controls, 10)


def xwayland_close(session, program_path):
    """The window's close control while the lamp is on: the program ends, and the record ends
    with the lines the library lowers at the exit, DTR among them."""
    program, window = x_started(session, program_path)
    controls = Controls(program)
    controls.set_value(controls.minutes, 1)
    controls.press(controls.start)
    program.wait_calls(6, "Start and the first tick")
    check(program.calls()[4:6] == ["DTR 1", "DTR 1"], "running made %s" % program.calls()[4:])
    before = len(program.calls())
    close_window(session.env["DISPLAY"], window)
    check(program.wait_exit() == 0, "closing did not end the program cleanly")
    after = program.calls()[before:]
    # A tick may have come between the count and the close.
    while after[:1] == ["DTR 1"]:
        after = after[1:]
    check(after == LOWERED_AT_EXIT,
          "after the close the record has %s, not %s" % (after, LOWERED_AT_EXIT))
