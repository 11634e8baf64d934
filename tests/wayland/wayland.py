#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The built program on a real Wayland compositor: weston with its headless screen, the program
either on Qt's Wayland platform or through weston's XWayland, and GNOME's mutter, worked over
AT-SPI.

    wayland.py --program build/bin/palvrin SCENARIO

Each scenario runs on a session of its own (harness.wayland). A headless compositor has no input
devices, so the controls are worked over the accessibility bus (controls.py), and the window is
seen through the compositor's own protocol log (Wayland) or the X server (XWayland). The
scenarios, by what they test: native.py (Qt's Wayland platform on weston), endsound.py (the end
sound there), xwayland.py (through weston's XWayland), mutter.py (GNOME's compositor). Exit
status 0 when the scenario passed, 1 when it failed or a tool it needs is missing, 77 when a
part the platform cannot give was left out.
"""

import importlib.util
import shutil
import sys

sys.dont_write_bytecode = True  # the tests run from the source tree: leave nothing in it
from harness import sound  # noqa: E402
from harness.script import Failure, main  # noqa: E402
from harness.wayland import Session  # noqa: E402
from endsound import native_sound, native_sound_settings  # noqa: E402
from mutter import mutter_native, mutter_xwayland  # noqa: E402
from native import native, native_compositor_lost  # noqa: E402
from xwayland import xwayland, xwayland_close  # noqa: E402

TOOLS = ["weston-debug", "dbus-daemon", "gdbus", "xwininfo", "xprop"]
# mutter's screenshots: a PipeWire stream, linked by WirePlumber, read with GStreamer.
MUTTER_TOOLS = ["pipewire", "wireplumber", "gst-launch-1.0"]


# Each scenario: what runs it, whether it needs XWayland, and on which compositor.
SCENARIOS = {
    "native": (native, False, "weston"),
    "native-sound": (native_sound, False, "weston"),
    "native-compositor-lost": (native_compositor_lost, False, "weston"),
    "native-sound-settings": (native_sound_settings, False, "weston"),
    "xwayland": (xwayland, True, "weston"),
    "xwayland-close": (xwayland_close, True, "weston"),
    "mutter-xwayland": (mutter_xwayland, True, "mutter"),
    "mutter-native": (mutter_native, False, "mutter"),
}


def missing_tools(arguments):
    run, with_x, compositor = SCENARIOS[arguments.scenario]
    missing = [tool for tool in TOOLS + (["Xwayland"] if with_x else []) + [compositor]
               + (MUTTER_TOOLS if compositor == "mutter" else [])
               + (sound.TOOLS if run in (native_sound, native_sound_settings) else [])
               if shutil.which(tool) is None]
    # Not imported here: it would connect to a bus before the session has its own.
    if importlib.util.find_spec("pyatspi") is None:
        missing.append("python3-pyatspi")
    if compositor == "mutter":
        missing += [package for module, package in (("dbus", "python3-dbus"), ("gi", "python3-gi"))
                    if importlib.util.find_spec(module) is None]
    return missing


def on_session(arguments):
    run, with_x, compositor = SCENARIOS[arguments.scenario]
    with Session(with_x, compositor) as session:
        try:
            run(session, arguments.program)
        except Failure as failure:
            failure.details = session.report()
            raise


if __name__ == "__main__":
    sys.exit(main(__doc__, on_session, SCENARIOS, {"--program": {"required": True}},
                  tools=missing_tools))
