# SPDX-License-Identifier: GPL-3.0-or-later
"""GNOME's compositor, mutter, headless: the window through its XWayland with the program's
own choice of platform, and natively with Qt's own title bar."""

import os
import re
import subprocess
import time

from harness.desktop import CLIENT_SIZE, CONTROLS, SOURCE, check, wait_for
from harness.menuentry import desktop_entry
from harness.script import Skipped  # a part the platform cannot give: the rest ran and passed
from harness.xclient import send_to_window_manager
from controls import APP_ID, Controls, exposure_road, quit_ends_low, start
from xwayland import x_started


MENU_ENTRY = os.path.join(SOURCE, "window", APP_ID + ".desktop")


def mutter_xwayland(session, program_path):
    """GNOME's compositor with its XWayland, the platform left to the program: mutter draws no
    frames for Wayland windows, so the window opens through XWayland, in mutter's frame with the
    close control alone; its X11 class is the menu entry's StartupWMClass, which GNOME ties the
    window to its entry by; a maximise request leaves its size and place; then the road."""
    program, window = x_started(session, program_path, None)
    # WM_CLASS: the instance, then the class, which GNOME's tracking matches first.
    wm_class = re.findall(r'"([^"]*)"', session.property(window, "WM_CLASS"))
    wanted = desktop_entry(MENU_ENTRY).get("StartupWMClass")
    check(len(wm_class) == 2 and wanted and wm_class[1] == wanted,
          "WM_CLASS %s, the menu entry's StartupWMClass %r" % (wm_class, wanted))
    actions = session.property(window, "_NET_WM_ALLOWED_ACTIONS")
    check("_NET_WM_ACTION_CLOSE" in actions, "no close control: " + actions)
    for refused in ("MAXIMIZE_HORZ", "MAXIMIZE_VERT", "MINIMIZE", "RESIZE", "FULLSCREEN"):
        check("_NET_WM_ACTION_" + refused not in actions, "mutter offers %s: %s"
              % (refused, actions))
    before = session.geometry(window)
    # What a pager or a double click on the title sends. mutter takes requests in order: the
    # window above the others, which it does allow, tells that the maximise has been judged.
    display = session.env["DISPLAY"]
    send_to_window_manager(display, window, "_NET_WM_STATE",
                           [1, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ", 1],
                           True)
    send_to_window_manager(display, window, "_NET_WM_STATE", [1, "_NET_WM_STATE_ABOVE", 0, 1],
                           True)
    state = wait_for(lambda: "_NET_WM_STATE_ABOVE" in session.property(window, "_NET_WM_STATE")
                     and session.property(window, "_NET_WM_STATE"), "the later request's effect")
    check("MAXIMIZED" not in state, "maximised: " + state)
    check(session.geometry(window) == before, "the maximise request moved or sized the "
          "window from %s to %s" % (before, session.geometry(window)))
    controls = Controls(program)
    exposure_road(program, controls)
    quit_ends_low(program, controls, 10)


class MutterScreen:
    """mutter's own remote desktop: screenshots of its virtual monitor through a screen cast (a
    PipeWire stream, one frame read with GStreamer), and the pointer moved and pressed on it."""

    SIZE = (1280, 1024)

    def __init__(self, session):
        import dbus  # only now: the session's bus is in the environment
        from dbus.mainloop.glib import DBusGMainLoop
        from gi.repository import GLib
        DBusGMainLoop(set_as_default=True)
        self.session = session
        bus = dbus.SessionBus()
        desktop = dbus.Interface(bus.get_object("org.gnome.Mutter.RemoteDesktop",
                                                "/org/gnome/Mutter/RemoteDesktop"),
                                 "org.gnome.Mutter.RemoteDesktop")
        path = desktop.CreateSession()
        remote = bus.get_object("org.gnome.Mutter.RemoteDesktop", path)
        self.remote = dbus.Interface(remote, "org.gnome.Mutter.RemoteDesktop.Session")
        identity = remote.Get("org.gnome.Mutter.RemoteDesktop.Session", "SessionId",
                              dbus_interface="org.freedesktop.DBus.Properties")
        cast = dbus.Interface(bus.get_object("org.gnome.Mutter.ScreenCast",
                                             "/org/gnome/Mutter/ScreenCast"),
                              "org.gnome.Mutter.ScreenCast")
        cast_session = dbus.Interface(
            bus.get_object("org.gnome.Mutter.ScreenCast",
                           cast.CreateSession({"remote-desktop-session-id": identity})),
            "org.gnome.Mutter.ScreenCast.Session")
        self.stream = cast_session.RecordMonitor("Meta-0", {})
        nodes = []
        loop = GLib.MainLoop()
        bus.get_object("org.gnome.Mutter.ScreenCast", self.stream).connect_to_signal(
            "PipeWireStreamAdded", lambda node: (nodes.append(int(node)), loop.quit()),
            dbus_interface="org.gnome.Mutter.ScreenCast.Stream")
        self.remote.Start()
        GLib.timeout_add(30000, loop.quit)
        loop.run()
        check(nodes, "mutter's screen cast gave no PipeWire stream")
        self.node = nodes[0]
        # The session's pointer comes into being with its first motion, and a client binds it
        # some time after: before any click is made.
        self.remote.NotifyPointerMotionAbsolute(self.stream, 0.0, 0.0)

    def screenshot(self):
        """The monitor as RGB bytes, row after row."""
        path = os.path.join(self.session.folder, "screen.rgb")
        result = subprocess.run(
            ["gst-launch-1.0", "-q", "pipewiresrc", "path=%d" % self.node, "num-buffers=1", "!",
             "videoconvert", "!", "video/x-raw,format=RGB", "!", "filesink",
             "location=" + path], capture_output=True, text=True, timeout=60)
        check(result.returncode == 0, "no frame from the screen cast: " + result.stderr)
        with open(path, "rb") as frame:
            shot = frame.read()
        check(len(shot) == 3 * self.SIZE[0] * self.SIZE[1], "a frame of %d bytes" % len(shot))
        return shot

    def find(self, shot, colour):
        """The top left corner of the first run of 20 pixels of a colour, or None."""
        width = self.SIZE[0]
        run = bytes(colour) * 20
        at = shot.find(run)
        while at >= 0 and at % 3:
            at = shot.find(run, at + 1)
        return None if at < 0 else ((at // 3) % width, (at // 3) // width)

    def click(self, x, y):
        self.remote.NotifyPointerMotionAbsolute(self.stream, float(x), float(y))
        for pressed in (True, False):
            self.remote.NotifyPointerButton(272, pressed)  # BTN_LEFT


def mutter_native(session, program_path):
    """GNOME's compositor without XWayland: the window opens natively all the same, with Qt's
    own title bar, whose maximise button leaves the window's size and place; then the road and
    Quit. (That title bar also draws minimise and maximise buttons, which no window flag takes
    away in Qt 6.4: see the README.)"""
    # WAYLAND_DEBUG: the window's requests on its standard error.
    program = start(session, program_path, None, {"WAYLAND_DEBUG": "client"})
    controls = Controls(program)
    screen = MutterScreen(session)
    # The indicator, green while idle, finds the window on the screen.
    led = wait_for(lambda: screen.find(screen.screenshot(), (0, 255, 0)), "the window on screen",
                   15)
    x, y, _, _ = CONTROLS["Led"]
    client = (led[0] - x, led[1] - y)
    # Qt's title bar: 30 pixels above the client area, its frame 3 wide; from the right, close,
    # then maximise, 18 pixels each, 5 apart, 8 from the edge.
    right = client[0] + CLIENT_SIZE[0] + 3
    screen.click(right - 8 - 18 - 5 - 9, client[1] - 30 + 15)
    # The window may go to the corner for a moment before it is back.
    for _ in range(3):
        time.sleep(1.0)
        found = screen.find(screen.screenshot(), (0, 255, 0))
        if found == led:
            break
    stale = found != led and stale_maximised_buffer(session.log("palvrin"))
    check(found == led or stale, "after the maximise button the indicator is at %s, not %s"
          % (found, led))
    # The button was hit, and the maximise undone: the window's requests as the client sent them.
    # The object's number after @ (libwayland 1.21) or # (1.23).
    requests = re.findall(r"-> xdg_toplevel[@#]\d+\.(set_maximized|unset_maximized)\(",
                          session.log("palvrin"))
    check(requests[:2] == ["set_maximized", "unset_maximized"],
          "the window's maximise requests: %s" % requests)
    exposure_road(program, controls)
    quit_ends_low(program, controls, 10)
    if stale:
        raise Skipped("the window's place after the maximise button is not judged: this Qt (6.11) "
                      "shows again the buffer it drew maximised, scaled down to the window, "
                      "where it should draw one of the window's size")


def stale_maximised_buffer(log):
    """Whether the client, once its maximise was undone, attached again a buffer of another size
    than the window's (Qt 6.11 reuses the one it drew maximised; the compositor scales it into
    the window). From its WAYLAND_DEBUG log: each buffer's size, and what follows the undo."""
    sizes = dict(re.findall(r"create_buffer\(new id wl_buffer[@#](\d+), \d+, (\d+, \d+),", log))
    undone = log.rfind("unset_maximized(")
    attached = re.findall(r"wl_surface[@#]\d+\.attach\(wl_buffer[@#](\d+),", log[undone:])
    normal = "%d, %d" % (CLIENT_SIZE[0] + 2 * 3, CLIENT_SIZE[1] + 30 + 3)
    return undone >= 0 and bool(attached) and sizes.get(attached[-1]) not in (None, normal)
