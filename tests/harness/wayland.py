# SPDX-License-Identifier: GPL-3.0-or-later
"""A private Wayland session: weston or mutter on a headless screen, with their XWayland when
asked for, and a session bus with accessibility switched on, in a folder of the desktop's kind
(HOME, XDG_RUNTIME_DIR). The program is started on it as on the X desktop (start_program).
"""

import contextlib
import glob
import os
import re
import signal
import subprocess

from .desktop import Desktop, check, wait_for

SOCKET = "palvrin-test"


class Session(Desktop):
    """The compositor in place of Xvfb and its window manager. Every process it starts leads a
    process group of its own, ended with the session."""

    def __init__(self, xwayland, compositor="weston"):
        super().__init__(artifacts=None, name=compositor, window_manager=False)
        self.xwayland = xwayland
        self.compositor = compositor

    def _start_display(self):
        if self.compositor == "mutter":
            self._start_bus()  # mutter talks to the session's bus as it starts
            # The screen cast that screenshots come through is a PipeWire stream, linked by
            # its session manager.
            self._start("pipewire", ["pipewire"])
            wait_for(lambda: os.path.exists(os.path.join(self.env["XDG_RUNTIME_DIR"],
                                                         "pipewire-0")), "PipeWire's socket")
            self._start("wireplumber", ["wireplumber"])
            self._start_mutter()
        else:
            self._start_weston()
            self._start_bus()

    def _start(self, name, command, env=None, **options):
        return super()._start(name, command, env, start_new_session=True, **options)

    def __exit__(self, *exception):
        for process in reversed(self.processes):
            if process.poll() is None:
                # The group: what dbus and the compositor started for us (the accessibility
                # bus, Xwayland, weston's shell clients) goes with them.
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(process.pid, signal.SIGTERM)
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
        super().__exit__(*exception)

    def log(self, name):
        """What a program started here has written so far; "" before a log it writes itself
        (weston's journal) is made."""
        try:
            return super().log(name)
        except FileNotFoundError:
            return ""

    def _start_weston(self):
        command = ["weston", "--backend=headless-backend.so", "--socket=" + SOCKET,
                   "--width=1024", "--height=768", "--idle-time=0",
                   "--log=" + os.path.join(self.folder, "weston-journal.log"),
                   # The protocol log that weston-debug reads: how the window is seen.
                   "--debug"]
        if self.xwayland:
            command.append("--xwayland")
        weston = self._start("weston", command)
        self.weston = weston
        self.env["WAYLAND_DISPLAY"] = SOCKET
        wait_for(lambda: weston.poll() is not None or os.path.exists(
            os.path.join(self.env["XDG_RUNTIME_DIR"], SOCKET)), "weston's socket")
        check(weston.poll() is None, "weston ended")
        # Every request and event between the clients and the compositor, as weston sees them.
        self._start("protocol", ["weston-debug", "proto"])
        if self.xwayland:
            found = wait_for(lambda: weston.poll() is not None or re.search(
                r"xserver listening on display (:\d+)", self.log("weston-journal")),
                "weston's X display")
            check(weston.poll() is None, "weston ended")
            self.env["DISPLAY"] = found.group(1)

    def _start_mutter(self):
        """GNOME's compositor on a virtual screen of its own, its XWayland (when asked for)
        started with it; every X client needs the authority file it writes."""
        command = ["mutter", "--headless", "--wayland", "--virtual-monitor", "1280x1024",
                   "--wayland-display=" + SOCKET]
        if not self.xwayland:
            command.append("--no-x11")
        mutter = self._start("mutter", command)
        runtime = self.env["XDG_RUNTIME_DIR"]
        wait_for(lambda: mutter.poll() is not None or os.path.exists(
            os.path.join(runtime, SOCKET)), "mutter's socket", 30)
        check(mutter.poll() is None, "mutter ended")
        self.env["WAYLAND_DISPLAY"] = SOCKET
        if self.xwayland:
            found = wait_for(lambda: mutter.poll() is not None or re.search(
                r"Using public X11 display (:\d+)", self.log("mutter")), "mutter's X display", 30)
            check(mutter.poll() is None, "mutter ended")
            authority = wait_for(lambda: glob.glob(
                os.path.join(runtime, ".mutter-Xwaylandauth.*")), "mutter's X authority")
            self.env["DISPLAY"] = found.group(1)
            self.env["XAUTHORITY"] = authority[0]
            wait_for(lambda: subprocess.run(["xwininfo", "-root"], env=self.env,
                                            capture_output=True).returncode == 0,
                     "mutter's X server to take connections", 30)
        os.environ.update(self.env)

    def _start_bus(self):
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.start_bus("session-bus", "bus")
        # What turns a program's accessibility on (no screen reader is said to run): programs
        # then open their accessibility tree.
        result = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
             "/org/a11y/bus", "--method", "org.freedesktop.DBus.Properties.Set",
             "org.a11y.Status", "IsEnabled", "<true>"],
            env=self.env, capture_output=True, text=True, timeout=30)
        check(result.returncode == 0, "accessibility not switched on: " + result.stderr)
        # pyatspi finds the bus by the environment as it is imported.
        os.environ.update(self.env)
