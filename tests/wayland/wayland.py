#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The built program on a real Wayland compositor: weston with its headless screen, the program
either on Qt's Wayland platform or through weston's XWayland, worked over AT-SPI.

    wayland.py --program build/bin/palvrin SCENARIO

A headless weston has no input devices, so nothing can press a key or click (Xwayland crashes
on xdotool's made-up input under it): the controls are worked over the accessibility bus, as a
screen reader's user works them, and the window is seen through the compositor's own protocol
log (Wayland) or the X server (XWayland). Exit status 0 when the scenario passed, 1 when it
failed or a tool it needs is missing.
"""

import argparse
import glob
import importlib.util
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # the tests run from the source tree: leave nothing in it
from harness.desktop import (CONTROLS, LOWERED_AT_EXIT, Failure, SimRecord, check,  # noqa: E402
                             check_display_lost, no_autospawn, wait_for)
# (the X desktop itself is not used)
from harness import sound  # noqa: E402
from harness.xclient import close_window, send_to_window_manager  # noqa: E402

CLIENT_SIZE = (287, 135)
TITLE = "Palvrin Insoleuse"
APP_ID = "org.palvrin.palvrin"
STARTED = ["OPENCOM COM2,1200,N,8,1", "TXD 0", "RTS 0", "DTR 0"]
TOOLS = ["weston-debug", "dbus-daemon", "gdbus", "xwininfo", "xprop"]
# mutter's screenshots: a PipeWire stream, linked by WirePlumber, read with GStreamer.
MUTTER_TOOLS = ["pipewire", "wireplumber", "gst-launch-1.0"]


class Session:
    """weston on a headless screen, a session bus with accessibility switched on, in a folder of
    its own (HOME, XDG_RUNTIME_DIR). Every process it starts is in one process group of its
    own, ended with the session."""

    def __init__(self, xwayland, compositor="weston"):
        self.xwayland = xwayland
        self.compositor = compositor
        self.processes = []

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="palvrin-wayland-")
        home = os.path.join(self.folder, "home")
        runtime = os.path.join(self.folder, "runtime")
        os.makedirs(os.path.join(home, ".config"))
        os.makedirs(runtime, mode=0o700)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": home,
            "XDG_CONFIG_HOME": os.path.join(home, ".config"),
            "XDG_RUNTIME_DIR": runtime,
            "LANG": "C.UTF-8",
        }
        no_autospawn(self.folder, self.env)
        try:
            if self.compositor == "mutter":
                self._start_bus()  # mutter talks to the session's bus as it starts
                # The screen cast that screenshots come through is a PipeWire stream, linked by
                # its session manager.
                self.start("pipewire", ["pipewire"])
                wait_for(lambda: os.path.exists(os.path.join(runtime, "pipewire-0")),
                         "PipeWire's socket")
                self.start("wireplumber", ["wireplumber"])
                self._start_mutter()
            else:
                self._start_weston()
                self._start_bus()
        except BaseException:
            self.report()
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exception):
        for process in reversed(self.processes):
            if process.poll() is None:
                # The group: what dbus and weston started for us (the accessibility bus,
                # Xwayland, weston's shell clients) goes with them.
                try:
                    os.killpg(process.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    def start(self, name, command, env=None, pass_fds=()):
        log = open(os.path.join(self.folder, name + ".log"), "ab")
        process = subprocess.Popen(command, env=env or self.env, stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT,
                                   start_new_session=True, pass_fds=pass_fds)
        log.close()
        self.processes.append(process)
        return process

    def log(self, name):
        try:
            with open(os.path.join(self.folder, name + ".log"), errors="replace") as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def report(self):
        for name in sorted(os.listdir(self.folder)):
            if name.endswith(".log"):
                print("--- %s\n%s" % (name, self.log(name[:-4])))

    def _start_weston(self):
        socket = "palvrin-test"
        command = ["weston", "--backend=headless-backend.so", "--socket=" + socket,
                   "--width=1024", "--height=768", "--idle-time=0",
                   "--log=" + os.path.join(self.folder, "weston-journal.log"),
                   # The protocol log that weston-debug reads: how the window is seen.
                   "--debug"]
        if self.xwayland:
            command.append("--xwayland")
        weston = self.start("weston", command)
        self.weston = weston
        self.env["WAYLAND_DISPLAY"] = socket
        wait_for(lambda: weston.poll() is not None or os.path.exists(
            os.path.join(self.env["XDG_RUNTIME_DIR"], socket)), "weston's socket")
        check(weston.poll() is None, "weston ended")
        # Every request and event between the clients and the compositor, as weston sees them.
        self.start("protocol", ["weston-debug", "proto"])
        if self.xwayland:
            found = wait_for(lambda: weston.poll() is not None or re.search(
                r"xserver listening on display (:\d+)", self.log("weston-journal")),
                "weston's X display")
            check(weston.poll() is None, "weston ended")
            self.env["DISPLAY"] = found.group(1)

    def _start_mutter(self):
        """GNOME's compositor on a virtual screen of its own, its XWayland (when asked for)
        started with it; every X client needs the authority file it writes."""
        socket = "palvrin-test"
        command = ["mutter", "--headless", "--wayland", "--virtual-monitor", "1280x1024",
                   "--wayland-display=" + socket]
        if not self.xwayland:
            command.append("--no-x11")
        mutter = self.start("mutter", command)
        runtime = self.env["XDG_RUNTIME_DIR"]
        wait_for(lambda: mutter.poll() is not None or os.path.exists(
            os.path.join(runtime, socket)), "mutter's socket", 30)
        check(mutter.poll() is None, "mutter ended")
        self.env["WAYLAND_DISPLAY"] = socket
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
        read_end, write_end = os.pipe()
        self.start("dbus", ["dbus-daemon", "--session", "--nofork",
                            "--print-address=%d" % write_end], pass_fds=(write_end,))
        os.close(write_end)
        address = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not address.endswith(b"\n"):
                chunk = pipe.read(1)
                check(chunk, "the session bus did not start")
                address += chunk
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address.decode().strip()
        # What a screen reader does as it starts: programs then open their accessibility tree.
        result = subprocess.run(
            ["gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
             "/org/a11y/bus", "--method", "org.freedesktop.DBus.Properties.Set",
             "org.a11y.Status", "IsEnabled", "<true>"],
            env=self.env, capture_output=True, text=True, timeout=30)
        check(result.returncode == 0, "accessibility not switched on: " + result.stderr)
        # pyatspi finds the bus by the environment as it is imported.
        os.environ.update(self.env)


class Program(SimRecord):
    """The program, its lines read from the simulated interface's record."""

    def __init__(self, session, program, platform, more=None):
        self.session = session
        self.log = os.path.join(session.folder, "lines.log")
        open(self.log, "w").close()
        env = dict(session.env, PORT_COM1="none", PORT_COM2="sim", PORT_SIM_LOG=self.log)
        if platform:  # else the program's own choice
            env["QT_QPA_PLATFORM"] = platform
        env.update(more or {})
        if platform == "wayland":
            env.pop("DISPLAY", None)
        self.process = session.start("palvrin", [program], env=env)

    def started(self):
        check(self.wait_calls(4, "start-up's line calls") == STARTED,
              "start-up made %s" % self.calls())

    def wait_exit(self, timeout=10.0):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end")


class Controls:
    """The program's controls over AT-SPI, found by role and order as the window lays them out:
    the two scroll bars, minutes then seconds, and the last four push buttons, Start, Stop,
    Cancel and Quit (the indicator before them may be a button too)."""

    def __init__(self, program):
        import pyatspi  # only now: it connects to the session's bus as it is imported
        self.atspi = pyatspi
        self.program = program
        self.application = wait_for(self._application, "the program on the accessibility bus",
                                    30)
        self.window = wait_for(lambda: self._window(TITLE), "the window's accessible")
        bars = wait_for(lambda: self._children(self.window, pyatspi.ROLE_SCROLL_BAR),
                        "the scroll bars")
        buttons = self._children(self.window, pyatspi.ROLE_PUSH_BUTTON)
        check(len(bars) == 2 and len(buttons) >= 4,
              "%d scroll bars and %d buttons" % (len(bars), len(buttons)))
        self.minutes, self.seconds = bars
        self.start, self.stop, self.cancel, self.quit = buttons[-4:]

    def _application(self):
        try:
            for application in self.atspi.Registry.getDesktop(0):
                if application is not None and application.get_process_id() == \
                        self.program.process.pid:
                    return application
        except Exception:  # the registry is still starting
            return None
        return None

    def _window(self, name):
        for child in self.application:
            if child is not None and child.name == name:
                return child
        return None

    def box(self):
        """The open message box: the application's other top-level accessible."""
        for child in self.application:
            if child is not None and child.name != TITLE:
                return child
        return None

    def _buttons_within(self, parent):
        found = []
        for child in parent:
            if child is not None:
                if child.getRole() == self.atspi.ROLE_PUSH_BUTTON:
                    found.append(child)
                found += self._buttons_within(child)
        return found

    def _children(self, parent, role):
        return [child for child in parent if child is not None and child.getRole() == role]

    def press(self, control):
        action = control.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        check("Press" in names, "%s cannot be pressed: %s" % (control.name, names))
        action.doAction(names.index("Press"))

    def enabled(self, control):
        return control.getState().contains(self.atspi.STATE_ENABLED)

    def set_value(self, bar, value):
        bar.queryValue().currentValue = value
        wait_for(lambda: bar.queryValue().currentValue == value, "the value %d" % value)

    def press_ok(self):
        box = wait_for(self.box, "a message box")
        buttons = self._buttons_within(box)
        check(len(buttons) == 1, "the box's buttons: %s" % [b.name for b in buttons])
        self.press(buttons[0])
        wait_for(lambda: not self.box(), "the message box to close")


def exposure_road(program, controls):
    """Three seconds from Start to the end box, back to idle: the lines at each step."""
    controls.set_value(controls.seconds, 3)
    check([controls.enabled(b) for b in (controls.start, controls.stop, controls.cancel,
                                          controls.quit)] == [True, False, False, True],
          "idle buttons' states")
    check(program.calls() == STARTED, "selecting made %s" % program.calls()[4:])
    controls.press(controls.start)
    check(program.wait_calls(5, "DTR raised by Start")[4:] == ["DTR 1"], "Start made no DTR 1")
    wait_for(lambda: not controls.enabled(controls.quit), "Quit disabled while running", 3)
    wait_for(controls.box, "the end box", 10)
    check(program.calls()[4:] == ["DTR 1"] * 4 + ["DTR 0"],
          "an exposure of three ticks made %s" % program.calls()[4:])
    controls.press_ok()
    check(program.wait_calls(10, "the reset's DTR 0")[9:] == ["DTR 0"], "reset made no DTR 0")
    wait_for(lambda: controls.enabled(controls.quit), "Quit enabled again", 3)


def quit_ends_low(program, controls, since):
    controls.press(controls.quit)
    check(program.wait_exit() == 0, "Quit did not end the program cleanly")
    after = program.calls()[since:]
    check(after[:2] == ["DTR 0", "RTS 0"], "Quit made %s" % after)
    check([call for call in program.calls() if call.startswith("DTR ")][-1] == "DTR 0",
          "the record does not end with DTR low: %s" % after)


def toplevel_requests(session):
    """The program's requests on its Wayland toplevel, from weston's protocol log."""
    return re.findall(r"rq xdg_toplevel@\d+\.(set_\w+)\((.*)\)", session.log("protocol"))


def native(session, program_path):
    """Qt's Wayland platform: the window's fixed size and id as the compositor sees them, then
    the whole road of one exposure and Quit."""
    program = Program(session, program_path, "wayland")
    program.started()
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


def native_sound(session, program_path):
    """Qt's Wayland platform has no bell: the desktop's bell sound comes through the session's
    sound server (PulseAudio here, with no x11-bell module) within 1.5 s after DTR 0."""
    with sound.SoundServer(session.start, session.log, session.env) as server:
        program = Program(session, program_path, "wayland")
        program.started()
        controls = Controls(program)
        controls.set_value(controls.seconds, 1)
        controls.press(controls.start)
        wait_for(controls.box, "the end box", 10)
        end = program.lines()[-1]
        check(end[1] == "DTR 0", "a one-second exposure ended with %s" % end[1])
        sound.heard_at_end(server, end[0], session.folder, "the Wayland end sound")
        controls.press_ok()
        quit_ends_low(program, controls, 8)
    check(not [line for line in session.log("palvrin").splitlines() if "sound" in line.lower()
               or line.startswith("ALSA lib")],
          "standard error: %s" % session.log("palvrin"))


def native_compositor_lost(session, program_path):
    """The compositor dies mid-exposure, the program native on Wayland (where Qt ends the
    process itself, with no clean-up): one line says the compositor was lost, the program ends
    with status 1, and the library's own end has lowered the lines within 100 ms, as when the X
    server goes away."""
    # The toolkit's end on a lost display leaves the window and the toolkit as they are, which
    # LeakSanitizer's check at exit would list.
    sanitizer = os.environ.get("ASAN_OPTIONS")
    program = Program(session, program_path, "wayland",
                      {"ASAN_OPTIONS": sanitizer + ":detect_leaks=0"} if sanitizer else None)
    program.started()
    controls = Controls(program)
    controls.set_value(controls.seconds, 30)
    controls.press(controls.start)
    check(program.wait_calls(5, "DTR raised by Start")[4:] == ["DTR 1"], "Start made no DTR 1")
    lost = time.monotonic()
    session.weston.kill()
    status = program.wait_exit()
    check_display_lost(status, session.log("palvrin"), program.lines(), lost,
                       "Wayland compositor")


TONE = 1000  # Hz: the test theme's bell, told apart from the freedesktop one by its pitch


def sound_theme(home, name):
    """A sound theme of the user's own whose bell is a plain tone, made with sox."""
    folder = os.path.join(home, ".local", "share", "sounds", name)
    os.makedirs(os.path.join(folder, "stereo"))
    with open(os.path.join(folder, "index.theme"), "w") as index:
        index.write("[Sound Theme]\nName=%s\nDirectories=stereo\n\n[stereo]\n"
                    "OutputProfile=stereo\n" % name)
    made = subprocess.run(["sox", "-n", "-r", "44100", "-c", "1", "-b", "16",
                           os.path.join(folder, "stereo", "bell-window-system.wav"),
                           "synth", "0.4", "sine", str(TONE), "vol", "0.5"],
                          capture_output=True, text=True)
    check(made.returncode == 0, "sox made no tone: " + made.stderr)


def gsettings_set(session, key, value):
    """The user's sound setting, written as the desktop's settings panel writes it (through
    dconf, which the session bus starts)."""
    result = subprocess.run(["gsettings", "set", "org.gnome.desktop.sound", key, value],
                            env=session.env, capture_output=True, text=True, timeout=30)
    check(result.returncode == 0, "gsettings set %s %s: %s" % (key, value, result.stderr))


def one_second_end(program, controls):
    """A one-second exposure to its end box: gives the time of its DTR 0."""
    count = len(program.calls())
    controls.set_value(controls.seconds, 1)
    controls.press(controls.start)
    wait_for(controls.box, "the end box", 10)
    end = program.lines()[-1]
    check(end[1] == "DTR 0" and len(program.calls()) > count,
          "a one-second exposure ended with %s" % end[1])
    return end[0]


def native_sound_settings(session, program_path):
    """The user's sound settings, followed where the program plays the end sound itself: with
    event sounds off, none; back on with a theme of the user's chosen, that theme's bell. Both
    in one run: they are read at each end."""
    sound_theme(session.env["HOME"], "palvrin-test")
    with sound.SoundServer(session.start, session.log, session.env) as server:
        gsettings_set(session, "event-sounds", "false")
        program = Program(session, program_path, "wayland")
        program.started()
        controls = Controls(program)
        end = one_second_end(program, controls)
        server.wait_recorded(end + 1.5)
        loudest = server.loudest(end - 0.5, end + 1.5, session.folder)
        check(loudest < sound.HEARD, "a sound with event sounds off (loudest %.3f)" % loudest)
        controls.press_ok()

        gsettings_set(session, "event-sounds", "true")
        gsettings_set(session, "theme-name", "palvrin-test")
        end = one_second_end(program, controls)
        onset = sound.heard_at_end(server, end, session.folder, "the user's theme's bell")
        pitch = server.frequency(end + onset, end + onset + 0.3, session.folder)
        print("the bell's pitch: %.0f Hz" % pitch)
        check(abs(pitch - TONE) < TONE * 0.05, "the bell's pitch is %.0f Hz, not the theme's %d"
              % (pitch, TONE))
        controls.press_ok()
        quit_ends_low(program, controls, 12)
    check(not [line for line in session.log("palvrin").splitlines() if "sound" in line.lower()
               or "GLib" in line or "GSettings" in line],
          "standard error: %s" % session.log("palvrin"))


def x_window(session):
    output = subprocess.run(["xwininfo", "-root", "-tree"], env=session.env,
                            capture_output=True, text=True).stdout
    found = re.search(r"^\s*(0x[0-9a-f]+) \"%s\":.* (\d+)x(\d+)\+" % TITLE, output, re.M)
    return found and (found.group(1), int(found.group(2)), int(found.group(3)))


def x_started(session, program_path, platform="xcb"):
    program = Program(session, program_path, platform)
    program.started()
    window, width, height = wait_for(lambda: x_window(session), "the window on Xwayland")
    check((width, height) == CLIENT_SIZE, "client area %dx%d" % (width, height))
    hints = subprocess.run(["xprop", "-id", window, "WM_NORMAL_HINTS"], env=session.env,
                           capture_output=True, text=True).stdout
    check("minimum size: 287 by 135" in hints and "maximum size: 287 by 135" in hints,
          "size hints: " + hints)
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
    check(after == LOWERED_AT_EXIT, "after the close the record has %s, not %s" % (after, LOWERED_AT_EXIT))


def x_state(session, window, name):
    return subprocess.run(["xprop", "-id", window, name], env=session.env, capture_output=True,
                          text=True).stdout


def x_geometry(session, window):
    info = subprocess.run(["xwininfo", "-id", window], env=session.env, capture_output=True,
                          text=True).stdout
    return tuple(int(re.search(r"%s:\s+(-?\d+)" % key, info).group(1)) for key in (
        "Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"))


MENU_ENTRY = os.path.join(os.path.dirname(os.path.abspath(__file__)), os.pardir, os.pardir,
                          "window", APP_ID + ".desktop")


def entry_key(path, key):
    with open(path) as entry:
        found = re.search(r"^%s=(.*)$" % re.escape(key), entry.read(), re.M)
    return found and found.group(1)


def mutter_xwayland(session, program_path):
    """GNOME's compositor with its XWayland, the platform left to the program: mutter draws no
    frames for Wayland windows, so the window opens through XWayland, in mutter's frame with the
    close control alone; its X11 class is the menu entry's StartupWMClass, which GNOME ties the
    window to its entry by; a maximise request leaves its size and place; then the road."""
    program, window = x_started(session, program_path, None)
    # WM_CLASS: the instance, then the class, which GNOME's tracking matches first.
    wm_class = re.findall(r'"([^"]*)"', x_state(session, window, "WM_CLASS"))
    wanted = entry_key(MENU_ENTRY, "StartupWMClass")
    check(len(wm_class) == 2 and wanted and wm_class[1] == wanted,
          "WM_CLASS %s, the menu entry's StartupWMClass %r" % (wm_class, wanted))
    actions = x_state(session, window, "_NET_WM_ALLOWED_ACTIONS")
    check("_NET_WM_ACTION_CLOSE" in actions, "no close control: " + actions)
    for refused in ("MAXIMIZE_HORZ", "MAXIMIZE_VERT", "MINIMIZE", "RESIZE", "FULLSCREEN"):
        check("_NET_WM_ACTION_" + refused not in actions, "mutter offers %s: %s"
              % (refused, actions))
    before = x_geometry(session, window)
    # What a pager or a double click on the title sends. mutter takes requests in order: the
    # window above the others, which it does allow, tells that the maximise has been judged.
    display = session.env["DISPLAY"]
    send_to_window_manager(display, window, "_NET_WM_STATE",
                           [1, "_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ", 1],
                           True)
    send_to_window_manager(display, window, "_NET_WM_STATE", [1, "_NET_WM_STATE_ABOVE", 0, 1],
                           True)
    state = wait_for(lambda: "_NET_WM_STATE_ABOVE" in x_state(session, window, "_NET_WM_STATE")
                     and x_state(session, window, "_NET_WM_STATE"), "the later request's effect")
    check("MAXIMIZED" not in state, "maximised: " + state)
    check(x_geometry(session, window) == before, "the maximise request moved or sized the "
          "window from %s to %s" % (before, x_geometry(session, window)))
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
    program = Program(session, program_path, None, {"WAYLAND_DEBUG": "client"})
    program.started()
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


class Skipped(Exception):
    """A part of a scenario that the platform cannot give: the rest ran and passed."""


def stale_maximised_buffer(log):
    """Whether the client, once its maximise was undone, attached again a buffer of another size
    than the window's (Qt 6.11 reuses the one it drew maximised; the compositor scales it into
    the window). From its WAYLAND_DEBUG log: each buffer's size, and what follows the undo."""
    sizes = dict(re.findall(r"create_buffer\(new id wl_buffer[@#](\d+), \d+, (\d+, \d+),", log))
    undone = log.rfind("unset_maximized(")
    attached = re.findall(r"wl_surface[@#]\d+\.attach\(wl_buffer[@#](\d+),", log[undone:])
    normal = "%d, %d" % (CLIENT_SIZE[0] + 2 * 3, CLIENT_SIZE[1] + 30 + 3)
    return undone >= 0 and bool(attached) and sizes.get(attached[-1]) not in (None, normal)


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


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    arguments = parser.parse_args()
    run, with_x, compositor = SCENARIOS[arguments.scenario]
    missing = [tool for tool in TOOLS + (["Xwayland"] if with_x else []) + [compositor]
               + (MUTTER_TOOLS if compositor == "mutter" else [])
               + (sound.TOOLS if run in (native_sound, native_sound_settings) else []) if shutil.which(tool) is None]
    # Not imported here: it would connect to a bus before the session has its own.
    if importlib.util.find_spec("pyatspi") is None:
        missing.append("python3-pyatspi")
    if compositor == "mutter":
        missing += [package for module, package in (("dbus", "python3-dbus"), ("gi", "python3-gi"))
                    if importlib.util.find_spec(module) is None]
    if missing:
        print("FAILED: missing tools: " + " ".join(missing))
        return 1
    try:
        with Session(with_x, compositor) as session:
            try:
                run(session, arguments.program)
            except Skipped as skipped:
                print("SKIPPED: %s: %s" % (arguments.scenario, skipped))
                return 77
            except Failure as failure:
                print("FAILED: %s: %s" % (arguments.scenario, failure))
                session.report()
                return 1
    except Failure as failure:
        print("FAILED: %s: %s" % (arguments.scenario, failure))
        return 1
    print("passed: " + arguments.scenario)
    return 0


if __name__ == "__main__":
    sys.exit(main())
