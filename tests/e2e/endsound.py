#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end tests of the sound at an exposure's end: the built program on a private X desktop
with a PulseAudio server of its own on a null sink, the end recorded and measured, with and
without the server's module that plays the display's bell.

    endsound.py --program build/bin/palvrin --artifacts DIR SCENARIO

Screenshots go to DIR. Exit status 0 when the scenario passed, 1 when it failed or a tool it
needs is missing.
"""

import sys

sys.dont_write_bytecode = True  # the tests run from the source tree: leave nothing in it
from harness import sound  # noqa: E402
from harness.desktop import check, main_on_desktop, missing_tools  # noqa: E402
from harness.steps import started_program  # noqa: E402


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


SCENARIOS = {
    "end-sound": end_sound,
    "end-sound-unplayed-bell": end_sound_unplayed_bell,
}


if __name__ == "__main__":
    sys.exit(main_on_desktop(__doc__, SCENARIOS,
                             tools=lambda arguments: missing_tools(sound.TOOLS)))
