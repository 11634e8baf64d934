# SPDX-License-Identifier: GPL-3.0-or-later
"""A private X desktop for end-to-end tests: Xvfb, optionally openbox, and the program.

Everything runs on a display of its own, with HOME, XDG_CONFIG_HOME and XDG_RUNTIME_DIR in a
temporary folder, so that a test neither sees nor touches the user's desktop or settings. The
program always gets PORT_COM1 and PORT_COM2 set (sim or none): no test opens a real serial port.
"""

import contextlib
import os
import re
import shutil
import signal
import subprocess
import tempfile
import time

from .script import Failure, check, main

SCREEN = (1024, 768)
TOOLS = ["Xvfb", "openbox", "xdotool", "xprop", "xwininfo", "xmessage", "import", "convert"]

# The source tree, two folders up: the window's layout and end message are read from
# their headers.
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def _source(path):
    with open(os.path.join(SOURCE, path), encoding="utf-8") as header:
        return header.read()


def _layout():
    """The window's client area and controls in pixels (15 twips to the pixel), read from
    window/Layout.h, whose Size and Box lines are each written on one line as
    `constexpr Box Name{left, top, width, height};` for this."""
    text = _source("window/Layout.h")
    twips = int(re.search(r"constexpr int TwipsPerPixel = (\d+);", text).group(1))
    size = re.search(r"constexpr Size Window\{(\d+), (\d+)\};", text)
    boxes = re.findall(r"constexpr Box (\w+)\{(\d+), (\d+), (\d+), (\d+)\};", text)
    if not size or not boxes:
        raise RuntimeError("window/Layout.h: no Size Window or Box lines as desktop.py reads them")
    return (tuple(int(n) // twips for n in size.groups()),
            {name: tuple(int(n) // twips for n in box) for name, *box in boxes})


# The window's controls in pixels of its client area: left, top, width, height. Clicks go to
# their middle, as a user's would.
CLIENT_SIZE, CONTROLS = _layout()
# The box at an exposure's end, as exposure/Exposure.h says it.
END_MESSAGE = re.search(r'EndMessage = "([^"]*)";', _source("exposure/Exposure.h")).group(1)
GREEN = (0, 255, 0)
RED = (255, 0, 0)
WHITE = (255, 255, 255)

MAIN_TITLE = "^Palvrin Insoleuse$"
BOX_TITLE = "^palvrin$"


def wait_for(predicate, what, timeout=10.0):
    """Polls until predicate() gives something true and returns it; fails after timeout."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out waiting for " + what)
        time.sleep(0.03)


def process_state(pid):
    """The state letter of /proc/<pid>/stat: R, S, T (stopped), Z...; "" once it is gone."""
    try:
        with open("/proc/%d/stat" % pid) as stat:
            # The name, in parentheses, may hold spaces and parentheses: the state follows it.
            return stat.read().rpartition(")")[2].split()[0]
    except (FileNotFoundError, ProcessLookupError):
        return ""


def no_autospawn(folder, env):
    """A client configuration that starts no sound server: a program that rings where there is
    none must not leave a server behind the test."""
    path = os.path.join(folder, "pulse-client.conf")
    with open(path, "w") as conf:
        conf.write("autospawn = no\n")
    env["PULSE_CLIENTCONFIG"] = path


def missing_tools(also=()):
    return [tool for tool in TOOLS + list(also) if shutil.which(tool) is None]


class Image:
    """A screenshot of the whole screen, read from ImageMagick's binary PPM."""

    def __init__(self, ppm):
        fields = []
        at = 0
        while len(fields) < 4:
            while ppm[at:at + 1].isspace():
                at += 1
            start = at
            while not ppm[at:at + 1].isspace():
                at += 1
            fields.append(ppm[start:at])
        check(fields[0] == b"P6" and fields[3] == b"255", "unexpected screenshot format")
        self.width, self.height = int(fields[1]), int(fields[2])
        self.pixels = ppm[at + 1:]
        self.ppm = ppm

    def pixel(self, x, y):
        at = 3 * (y * self.width + x)
        return tuple(self.pixels[at:at + 3])

    def count(self, colour, x, y, width, height):
        return sum(1 for j in range(y, y + height) for i in range(x, x + width)
                   if self.pixel(i, j) == colour)


class Desktop:
    """Xvfb, with openbox unless asked not to. Use as a context manager."""

    def __init__(self, artifacts, name, window_manager=True):
        self.artifacts = artifacts
        self.name = name
        self.window_manager = window_manager
        self.processes = []
        self.server = None
        self.server_stopped = False

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="palvrin-e2e-")
        home = os.path.join(self.folder, "home")
        config = os.path.join(home, ".config")
        runtime = os.path.join(self.folder, "runtime")
        os.makedirs(config)
        os.makedirs(runtime, mode=0o700)
        try:
            self.env = {
                "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                "HOME": home,
                "XDG_CONFIG_HOME": config,
                "XDG_RUNTIME_DIR": runtime,
                "LANG": "C.UTF-8",
            }
            no_autospawn(self.folder, self.env)
            self._start_display()
        except BaseException:
            print(self.report(), end="")
            self.__exit__(None, None, None)
            raise
        return self

    def report(self):
        """What the desktop's programs wrote and which windows there are, as text to print."""
        parts = []
        for name in sorted(os.listdir(self.folder)):
            if name.endswith(".log"):
                with open(os.path.join(self.folder, name), errors="replace") as log:
                    parts.append("--- %s\n%s\n" % (name, log.read()))
        if "DISPLAY" in self.env:
            parts.append("--- windows\n%s\n" % self.x("xwininfo", "-root", "-tree"))
        return "".join(parts)

    def __exit__(self, *exception):
        for process in reversed(self.processes):
            if process.poll() is None:
                process.terminate()
                if process_state(process.pid) == "T":  # it takes the signal once continued
                    process.send_signal(signal.SIGCONT)
                try:
                    process.wait(5)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)

    def _start_display(self):
        """What the windows are shown on: the X server, and openbox unless asked not to."""
        self._start_x()
        if self.window_manager:
            self._start_window_manager()

    def _start_window_manager(self):
        openbox = self._start("openbox", ["openbox", "--sm-disable"])
        # The last thing openbox sets as it starts, just before it handles windows.
        wait_for(lambda: openbox.poll() is not None
                 or "_NET_WORKAREA(CARDINAL)" in self.x("xprop", "-root", "_NET_WORKAREA"),
                 "openbox to manage the screen")
        check(openbox.poll() is None, "openbox ended")

    def _start_x(self):
        read_end, write_end = os.pipe()
        # -noreset: by default the server resets when its last client leaves, and refuses the
        # clients that come meanwhile; every X tool here is such a passing client.
        server = self._start("Xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                      "%dx%dx24" % SCREEN, "-nolisten", "tcp", "-noreset"],
                             pass_fds=(write_end,))
        self.server = server
        os.close(write_end)
        display = b""
        with os.fdopen(read_end, "rb") as pipe:
            while not display.endswith(b"\n"):
                chunk = pipe.read(1)
                check(chunk, "Xvfb did not start")
                display += chunk
        self.env["DISPLAY"] = ":" + display.decode().strip()
        wait_for(lambda: server.poll() is not None
                 or "(the root window)" in self.x("xwininfo", "-root"),
                 "the X server to take connections")
        check(server.poll() is None, "Xvfb ended")

    def start_bus(self, name, socket):
        """A D-Bus daemon of this desktop's own (with the session bus's rules, whatever bus it
        stands for), listening on the socket of that name in its folder; gives its address.
        Logged and ended as the desktop's other processes, under name."""
        read_end, write_end = os.pipe()
        self._start(name, ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                           "--address=unix:path=" + os.path.join(self.folder, socket),
                           "--print-address=%d" % write_end], pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            address = pipe.readline().strip()
        check(address, "the %s did not start" % name.replace("-", " "))
        return address

    def start_screen_reader_bus(self):
        """A session bus of this desktop's own, with its accessibility bus told that a screen
        reader is on, as one says when it starts. Started in the desktop's environment: the
        services it starts on demand (the accessibility bus launcher, its registry) get the
        private home and runtime folder."""
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.start_bus("dbus-daemon", "bus")
        # A screen reader says so with ScreenReaderEnabled; at-spi2-core 2.62 has no such
        # property, and there the switch of accessibility itself, IsEnabled, says it (toolkits
        # take either as the sign to join the bus).
        for switch in ("ScreenReaderEnabled", "IsEnabled"):
            said = subprocess.run(["dbus-send", "--session", "--print-reply",
                                   "--dest=org.a11y.Bus", "/org/a11y/bus",
                                   "org.freedesktop.DBus.Properties.Set",
                                   "string:org.a11y.Status", "string:" + switch,
                                   "variant:boolean:true"],
                                  env=self.env, capture_output=True, text=True, timeout=60)
            if said.returncode == 0:
                break
        check(said.returncode == 0, "no accessibility bus: " + said.stderr)

    def _start(self, name, command, env=None, **options):
        log = open(os.path.join(self.folder, name + ".log"), "ab")
        process = subprocess.Popen(command, env=env or self.env, stdin=subprocess.DEVNULL,
                                   stdout=log, stderr=subprocess.STDOUT, **options)
        log.close()
        self.processes.append(process)
        return process

    @contextlib.contextmanager
    def x_stopped(self):
        """The X server stopped (SIGSTOP) for the with block, and continued at its end whatever
        happens in it. Meanwhile the harness refuses X requests: they would wait for it."""
        self.server_stopped = True
        try:
            self.server.send_signal(signal.SIGSTOP)
            wait_for(lambda: process_state(self.server.pid) == "T", "the X server to stop", 5)
            yield
        finally:
            self.server.send_signal(signal.SIGCONT)
            self.server_stopped = False

    def _answering(self):
        check(not self.server_stopped, "an X request while the X server is stopped")

    def log(self, name):
        """What a program started here has written so far."""
        with open(os.path.join(self.folder, name + ".log"), errors="replace") as log:
            return log.read()

    def x(self, *command):
        """Runs an X tool on this display and gives its standard output."""
        self._answering()
        result = subprocess.run(command, env=self.env, capture_output=True, text=True)
        return result.stdout if result.returncode == 0 else ""

    def focused(self):
        return self.x("xdotool", "getwindowfocus").strip()

    def wait_focus(self, window, what):
        """Keys go where the focus is: the window manager gives it a moment after mapping."""
        wait_for(lambda: self.focused() == window, "the focus on " + what)

    def windows(self, title):
        """The visible windows whose title matches, newest last."""
        return self.x("xdotool", "search", "--onlyvisible", "--name", title).split()

    def geometry(self, window):
        """Left, top, width and height of a window's client area on the screen."""
        info = {}
        for line in self.x("xwininfo", "-id", window).splitlines():
            key, _, value = line.strip().partition(":")
            info[key] = value.strip()
        return (int(info["Absolute upper-left X"]), int(info["Absolute upper-left Y"]),
                int(info["Width"]), int(info["Height"]))

    def property(self, window, name):
        output = self.x("xprop", "-id", window, "-notype", name)
        return output.partition("=")[2].strip() if "=" in output else ""

    def cardinals(self, window, name):
        output = self.x("xprop", "-id", window, "-f", name, "32c", "=$0+", name)
        values = output.partition("=")[2]
        return [int(v) for v in values.replace(",", " ").split()] if values else []

    def screenshot(self, save_as=None):
        self._answering()
        # -silent: else import rings the display's bell, which the end-sound tests listen for.
        image = Image(subprocess.run(["import", "-silent", "-window", "root", "-depth", "8",
                                      "ppm:-"], env=self.env, capture_output=True,
                                     check=True).stdout)
        if save_as:
            self.save(image, save_as)
        return image

    def save(self, image, name):
        os.makedirs(self.artifacts, exist_ok=True)
        path = os.path.join(self.artifacts, "%s-%s.png" % (self.name, name))
        subprocess.run(["convert", "ppm:-", path], input=image.ppm, check=True)
        return path

    def move(self, window, x, y):
        self.x("xdotool", "windowmove", window, str(x), str(y))

    def click_at(self, x, y):
        self.x("xdotool", "mousemove", str(x), str(y), "click", "1")

    def keys(self, *keys):
        self.x("xdotool", "key", "--clearmodifiers", *keys)

    def start_other(self, name, command):
        """Another program on this desktop, ended with it."""
        return self._start(name, command)

    def start_program(self, program, com1, com2, closed=(), env=None, job=False, **options):
        """closed: standard descriptors the program starts without; env: further variables
        (one given as None is left out);
        job: in a process group of its own, as a shell starts a job, so that the terminal's stop
        signals reach it as they would from a terminal (the harness's group may be orphaned, and
        the kernel drops SIGTSTP's default stop there); options: for subprocess.Popen (cwd,
        preexec_fn)."""
        return Program(self, program, com1, com2, closed, env, job, options)


def on_desktop(desktop, run):
    """Runs run(desktop) on a desktop not yet entered. A failure leaves a screenshot, and
    carries what the desktop's programs wrote as its details (harness.script prints them)."""
    with desktop:
        try:
            run(desktop)
        except Failure as failure:
            desktop.screenshot("failure")
            failure.details = desktop.report()
            raise


def run_on_desktop(scenarios, bare=(), prefix=""):
    """The run for harness.script.main of a script whose scenarios are functions of a desktop and
    the program: each on a desktop of its own, named prefix + the scenario, with a window manager
    unless the scenario is in `bare`."""
    def run(arguments):
        name = arguments.scenario
        on_desktop(Desktop(arguments.artifacts, prefix + name, name not in bare),
                   lambda desktop: scenarios[name](desktop, arguments.program))
    return run


# The options of a script whose scenarios run the program on a private desktop.
OPTIONS = {
    "--program": {"required": True, "help": "the built palvrin"},
    "--artifacts": {"required": True, "help": "where the screenshots go"},
}


def main_on_desktop(doc, scenarios, bare=(), prefix="", tools=lambda arguments: missing_tools()):
    """harness.script.main for a script whose scenarios all run on a private desktop
    (run_on_desktop) with the desktop's options; `tools` gives the missing tools of the chosen
    scenario."""
    return main(doc, run_on_desktop(scenarios, bare, prefix), scenarios, OPTIONS, tools)


# The line calls of the program's start on COM2, COM1 left out (PORT_COM1=none).
STARTED = ["OPENCOM COM2,1200,N,8,1", "TXD 0", "RTS 0", "DTR 0"]
# The lines the library lowers at an orderly end, as the simulated record shows them.
LOWERED_AT_EXIT = ["TXD 0", "DTR 0", "RTS 0"]
# How soon after the end of the program the lines must be low: a safety limit.
END_LIMIT = 0.100


def check_display_lost(status, said, lines, lost, display):
    """The program ended on its display's loss at `lost` (monotonic seconds): exit status 1,
    one line naming the display (`display`, in its words), and the library's own end in the
    record within END_LIMIT. Prints how soon DTR was low."""
    told = [line for line in said.splitlines() if line.startswith("palvrin: ")]
    check(status == 1 and len(told) == 1 and display in told[0],
          "exit status %s, told %s" % (status, told))
    check([call for _, call in lines[-3:]] == LOWERED_AT_EXIT,
          "the record ends %s, not the library's end" % lines[-3:])
    check(lines[-2][0] - lost <= END_LIMIT,
          "DTR low %.3f s after the %s was killed" % (lines[-2][0] - lost, display))
    print("DTR low %.1f ms after the %s was killed" % (1000 * (lines[-2][0] - lost), display))


def lamp_on_seconds(lines):
    """How long DTR was high in all, from the record's time stamps."""
    total, since = 0.0, None
    for stamp, call in lines:
        if call == "DTR 1" and since is None:
            since = stamp
        elif call == "DTR 0" and since is not None:
            total += stamp - since
            since = None
    return total


class SimRecord:
    """The program's line calls as the simulated interface records them, in the file self.log."""

    def lines(self):
        """The line calls so far, as (monotonic seconds, "OPERATION argument")."""
        with open(self.log) as log:
            entries = [line.split(" ", 1) for line in log.read().splitlines()]
        return [(float(stamp), call) for stamp, call in entries]

    def calls(self):
        return [call for _, call in self.lines()]

    def wait_calls(self, count, what, timeout=10.0):
        """Waits until the log has at least `count` calls and gives them all."""
        return wait_for(lambda: len(self.calls()) >= count and self.calls(), what, timeout)

    def started(self):
        """Waits for the start-up's line calls and checks that they are those of STARTED."""
        check(self.wait_calls(len(STARTED), "start-up's line calls") == STARTED,
              "start-up made %s" % self.calls())


class Program(SimRecord):
    """The program on the desktop, its interface lines read from the simulated interface's log."""

    def __init__(self, desktop, program, com1, com2, closed=(), env_more=None, job=False,
                 options=None):
        self.desktop = desktop
        self.log = os.path.join(desktop.folder, "lines.log")
        open(self.log, "w").close()
        env = dict(desktop.env, PORT_COM1=com1, PORT_COM2=com2, PORT_SIM_LOG=self.log)
        env.update(env_more or {})
        env = {name: value for name, value in env.items() if value is not None}
        command = [program]
        if closed:  # the shell closes them and becomes the program: the same process
            command = ["sh", "-c", 'exec "$0" ' + " ".join("%d>&-" % fd for fd in closed),
                       program]
        options = dict(options or {}, **({"process_group": 0} if job else {}))
        self.process = desktop._start("palvrin", command, env=env, **options)
        self.window = None

    def wait_window(self):
        found = wait_for(lambda: self.desktop.windows(MAIN_TITLE), "the main window")
        self.window = found[0]
        # Mapped is not yet drawn: wait for the indicator's colour.
        wait_for(lambda: self.led(self.desktop.screenshot()) in (GREEN, RED),
                 "the window to be drawn")
        if self.desktop.window_manager:
            self.desktop.wait_focus(self.window, "the main window")
        return self.window

    def wait_box(self, timeout=10.0):
        """Waits for a message box to open and take the focus."""
        box = wait_for(lambda: self.desktop.windows(BOX_TITLE), "a message box", timeout)[0]
        self.desktop.wait_focus(box, "the message box")
        return box

    def move_box_aside(self, box):
        """Drags the box, which opens over the window, to the screen's corner."""
        self.desktop.move(box, 0, 0)
        wait_for(lambda: self.desktop.geometry(box)[1] < self.origin()[1] - 40, "the box to move")

    def wait_no_box(self):
        """Waits for the message box to close and the focus to come back to the window."""
        wait_for(lambda: not self.desktop.windows(BOX_TITLE), "the message box to close")
        if self.window:
            self.desktop.wait_focus(self.window, "the main window")

    def origin(self):
        left, top, _, _ = self.desktop.geometry(self.window)
        return left, top

    def at(self, image, x, y):
        """The colour at a point of the client area."""
        left, top = self.origin()
        return image.pixel(left + x, top + y)

    def led(self, image):
        x, y, w, h = CONTROLS["Led"]
        return self.at(image, x + w // 2, y + h // 2)

    def click(self, control, dx=None):
        """A click in the middle of a control, or dx pixels from its left edge."""
        left, top = self.origin()
        x, y, w, h = CONTROLS[control]
        self.desktop.click_at(left + x + (w // 2 if dx is None else dx), top + y + h // 2)

    def stopped_for(self, seconds):
        """The program stopped (SIGSTOP) for `seconds`, then continued whatever happens
        meanwhile: gives when it was continued (monotonic seconds)."""
        self.process.send_signal(signal.SIGSTOP)
        try:
            time.sleep(seconds)
        finally:
            self.process.send_signal(signal.SIGCONT)
        return time.monotonic()

    def wait_exit(self, timeout=10.0):
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            raise Failure("the program did not end")
