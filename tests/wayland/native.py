# SPDX-License-Identifier: GPL-3.0-or-later
"""Qt's Wayland platform on weston: the window as the compositor sees it, and the compositor's
death mid-exposure."""

import os
import re
import time

from harness.desktop import CLIENT_SIZE, check, check_display_lost, wait_for
from controls import APP_ID, TITLE, Controls, exposure_road, quit_ends_low, start


def toplevel_requests(session):
    """The program's requests on its Wayland toplevel, from weston's protocol log."""
    return re.findall(r"rq xdg_toplevel@\d+\.(set_\w+)\((.*)\)", session.log("protocol"))


def native(session, program_path):
    """Qt's Wayland platform: the window's fixed size and id as the compositor sees them, then
    the whole road of one exposure and Quit."""
    program = start(session, program_path, "wayland")
    requests = wait_for(lambda: len([r for r in toplevel_requests(session)
                                     if r[0] == "set_max_size"]) and toplevel_requests(session),
                        "the toplevel's size in the protocol log")
    # Fixed: the last minimum is the last maximum, the window's size; Qt 6.8 sends it again with
    # the title bar and frame it draws itself (30 above, 3 around), Qt 6.4 without them.
    sizes = ["%d, %d" % CLIENT_SIZE, "%d, %d" % (CLIENT_SIZE[0] + 2 * 3, CLIENT_SIZE[1] + 30 + 3)]
    limits = [r for r in requests if r[0].startswith("set_m")]
    check(("set_min_size", sizes[0]) in requests and ("set_max_size", sizes[0]) in requests,
          "the window's size limits: %s" % requests)
    check(len(limits) >= 2 and [name for name, _ in limits[-2:]] == ["set_min_size", "set_max_size"]
          and limits[-1][1] == limits[-2][1] and limits[-1][1] in sizes,
          "size limits changed: %s" % requests)
    check(("set_title", '"%s"' % TITLE) in requests, "title: %s" % requests)
    # The compositor finds the menu entry, and so the icon, by this id.
    check(("set_app_id", '"%s"' % APP_ID) in requests, "app id: %s" % requests)
    check(not [r for r in session.log("protocol").splitlines() if "wl_shell" in r],
          "the program used the old shell")
    controls = Controls(program)
    exposure_road(program, controls)
    quit_ends_low(program, controls, 10)
    # No sound server here: the end sound says so, and nothing else comes on standard error in
    # its place (alsa-lib's complaints, were its ALSA driver tried).
    told = [line for line in session.log("palvrin").splitlines() if "sound" in line.lower()
            or line.startswith("ALSA lib")]
    check(len(told) == 1 and told[0].startswith("palvrin: no end sound: "),
          "standard error on the end sound: %s" % told)


def native_compositor_lost(session, program_path):
    """The compositor dies mid-exposure, the program native on Wayland (where Qt ends the
    process itself, with no clean-up): one line says the compositor was lost, the program ends
    with status 1, and the library's own end has lowered the lines within 100 ms, as when the X
    server goes away."""
    # The toolkit's end on a lost display leaves the window and the toolkit as they are, which
    # LeakSanitizer's check at exit would list.
    sanitizer = os.environ.get("ASAN_OPTIONS")
    program = start(session, program_path, "wayland",
                    {"ASAN_OPTIONS": sanitizer + ":detect_leaks=0"} if sanitizer else None)
    controls = Controls(program)
    controls.set_value(controls.seconds, 30)
    controls.press(controls.start)
    check(program.wait_calls(5, "DTR raised by Start")[4:] == ["DTR 1"], "Start made no DTR 1")
    lost = time.monotonic()
    session.weston.kill()
    status = program.wait_exit()
    check_display_lost(status, session.log("palvrin"), program.lines(), lost,
                       "Wayland compositor")
