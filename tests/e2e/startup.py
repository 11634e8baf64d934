#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end tests of the program's start where something it needs is missing, taken or odd: no
port, no display, a Wayland compositor that never answers, a second start on a port the first
holds, Qt's runtime-directory warnings, standard descriptors closed, and too few threads or
descriptors to run. The built program on a private X desktop, its lines read from the simulated
interface's log.

    startup.py --program build/bin/palvrin --artifacts DIR SCENARIO

Screenshots go to DIR. Exit status 0 when the scenario passed, 1 when it failed or a tool it
needs is missing, 77 when the scenario has nothing to judge here (the reason printed).
"""

import os
import pty
import re
import resource
import shutil
import socket
import subprocess
import sys
import tempfile
import termios

sys.dont_write_bytecode = True  # the tests run from the source tree: leave nothing in it
from harness.desktop import (BOX_TITLE, LOWERED_AT_EXIT, MAIN_TITLE, STARTED, Failure,  # noqa: E402
                             check, main_on_desktop, wait_for)
from harness.script import Skipped  # noqa: E402
from harness.steps import quit_cleanly, started_program, work_elsewhere  # noqa: E402


def no_interface(desktop, program):
    """No port opens: only the box, then the program ends in failure."""
    palvrin = desktop.start_program(program, com1="none", com2="none")
    box = palvrin.wait_box()
    check(desktop.property(box, "_NET_WM_NAME") == '"palvrin"', "box caption")
    desktop.screenshot("no-interface")
    check(not desktop.windows(MAIN_TITLE), "the main window is shown")

    desktop.keys("Return")
    status = palvrin.wait_exit()
    check(status != 0, "the program ended with status 0")
    check(palvrin.calls() == [], "line calls with no interface: %s" % palvrin.calls())


def no_display(desktop, program):
    """No display to open the window on: one line naming what was tried, status 1, and no line
    touched (the record stays empty: not even OPENCOM)."""
    gone = ":65000"  # no X server has this number
    check(not os.path.exists("/tmp/.X11-unix/X65000"), "an X server has the display " + gone)
    # WAYLAND_DISPLAY, DISPLAY (None: unset), QT_QPA_PLATFORM, and what the line says was tried
    rows = [
        (None, None, None, "DISPLAY and WAYLAND_DISPLAY are not set"),
        (None, gone, None, "could not connect to DISPLAY=%s; WAYLAND_DISPLAY is not set" % gone),
        ("nowhere", gone, None,
         "could not connect to WAYLAND_DISPLAY=nowhere nor DISPLAY=%s" % gone),
        ("nowhere", None, "wayland",
         "QT_QPA_PLATFORM=wayland; could not connect to WAYLAND_DISPLAY=nowhere; DISPLAY is not "
         "set"),
    ]
    record = os.path.join(desktop.folder, "no-display.log")
    for wayland, display, platform, tried in rows:
        env = {name: value for name, value in desktop.env.items() if name != "DISPLAY"}
        env.update(PORT_COM1="sim", PORT_COM2="sim", PORT_SIM_LOG=record)
        for name, value in (("WAYLAND_DISPLAY", wayland), ("DISPLAY", display),
                            ("QT_QPA_PLATFORM", platform)):
            if value is not None:
                env[name] = value
        open(record, "w").close()
        try:
            result = subprocess.run([program], env=env, stdin=subprocess.DEVNULL,
                                    capture_output=True, text=True, timeout=30)
        except subprocess.TimeoutExpired:
            raise Failure("%s: the program did not end" % tried)
        expected = "palvrin: no display to open the window on (%s)\n" % tried
        check(result.stderr == expected, "%s: standard error %r" % (tried, result.stderr))
        check(result.returncode == 1, "%s: exit status %d" % (tried, result.returncode))
        with open(record) as lines:
            check(lines.read() == "", "%s: line calls were made" % tried)


def silent_compositor(desktop, program):
    """A Wayland socket that takes the connection and never answers: after 5 s the window opens
    through the X server, and one line says so; without an X server one line says that the
    compositor does not answer, status 1, and no line call."""
    silent = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    silent.bind(os.path.join(desktop.env["XDG_RUNTIME_DIR"], "silent-0"))
    silent.listen(8)  # and never accepted: the connection is queued, and nothing answers
    try:
        palvrin = started_program(desktop, program, env={"WAYLAND_DISPLAY": "silent-0"})
        said = desktop.log("palvrin")
        check("palvrin: the Wayland compositor (WAYLAND_DISPLAY=silent-0) does not answer after "
              "5 s; the window opens through X11 (DISPLAY=%s) instead\n" % desktop.env["DISPLAY"]
              in said, "standard error: %r" % said)
        quit_cleanly(palvrin)

        record = os.path.join(desktop.folder, "no-x.log")
        open(record, "w").close()
        env = {name: value for name, value in desktop.env.items() if name != "DISPLAY"}
        env.update(WAYLAND_DISPLAY="silent-0", PORT_COM1="sim", PORT_COM2="sim",
                   PORT_SIM_LOG=record)
        try:
            result = subprocess.run([program], env=env, stdin=subprocess.DEVNULL,
                                    capture_output=True, text=True, timeout=60)
        except subprocess.TimeoutExpired:
            raise Failure("without an X server the program did not end")
        check(result.stderr == "palvrin: the Wayland compositor (WAYLAND_DISPLAY=silent-0) does "
              "not answer after 5 s, and DISPLAY is not set for an X server to open the window "
              "on instead\n", "without an X server, standard error %r" % result.stderr)
        check(result.returncode == 1, "without an X server, exit status %d" % result.returncode)
        with open(record) as lines:
            check(lines.read() == "", "without an X server, line calls were made")
    finally:
        silent.close()


def session_bus(desktop):
    """A session bus of the desktop's own, in its environment from now on."""
    desktop.env["DBUS_SESSION_BUS_ADDRESS"] = desktop.start_bus("session-bus", "session-bus")


def second_start(desktop, program):
    """A second start on the port the running program holds (a pseudo-terminal here): the refusal
    names the holder as palvrin, the box says there is no interface, and once it is acknowledged
    the running window comes to the front, over the window the user was working in."""
    session_bus(desktop)
    locks = os.path.join(desktop.folder, "locks")
    os.makedirs(locks)
    master, slave = pty.openpty()
    port = os.ttyname(slave)
    os.close(slave)  # only the program has it open: this process would be its holder
    try:
        env = {"PORT_LOCK_DIR": locks}
        first = desktop.start_program(program, com1="none", com2=port, env=env)
        window = first.wait_window()
        work_elsewhere(desktop)

        second = desktop._start("second", [program], env=dict(
            desktop.env, PORT_COM1="none", PORT_COM2=port, PORT_LOCK_DIR=locks))
        box = wait_for(lambda: desktop.windows(BOX_TITLE), "the second's box")[0]
        desktop.wait_focus(box, "the second's box")
        check(desktop.x("xdotool", "getactivewindow").strip() != window,
              "the running window is active before the box is acknowledged")
        desktop.keys("Return")
        try:
            status = second.wait(10)
        except subprocess.TimeoutExpired:
            raise Failure("the second start did not end")
        check(status == 1, "the second start ended with status %d" % status)
        said = desktop.log("second")
        check(re.search(r"^port: COM2: %s is in use by palvrin \(process %d, lock %s/LCK\.\.[^)]+\)$"
                        % (re.escape(port), first.process.pid, re.escape(locks)), said, re.M),
              "the second start said %r" % said)
        wait_for(lambda: desktop.x("xdotool", "getactivewindow").strip() == window,
                 "the running window to come to the front")
        first.click("BtnQuit")
        check(first.wait_exit() == 0, "Quit did not end the running program cleanly")
    finally:
        os.close(master)


def qt_version():
    """The Qt the program runs on, as Debian's package names it."""
    for package in ("libqt6core6t64", "libqt6core6"):
        shown = subprocess.run(["dpkg-query", "-W", "-f=${Version}", package],
                               capture_output=True, text=True)
        if shown.returncode == 0 and shown.stdout:
            return shown.stdout
    return "of unknown version"


def runtime_dir(desktop, program):
    """Qt's own warnings about the runtime directory (XDG_RUNTIME_DIR unset, not the user's, or
    not to be made with /tmp full) come with the program's prefix, and the window opens."""
    notmine = os.path.join(desktop.folder, "not-mine")
    os.makedirs(notmine, mode=0o755)
    owner = 65534 if os.getuid() != 65534 else 0  # nobody's, or root's for nobody
    can_chown = True
    try:
        os.chown(notmine, owner, -1)
    except PermissionError:
        can_chown = False
    # The runtime directory (None: unset), the command before the program, and a word Qt's
    # line says.
    # Qt makes its stand-in under the temporary folder (TMPDIR, else /tmp): a full one here, in
    # a mount namespace of the program's own.
    full = os.path.join(desktop.folder, "full-tmp")
    os.makedirs(full)
    full_tmp = ["unshare", "-m", "sh", "-c",
                'mount -t tmpfs -o size=8k,nr_inodes=1 palvrin-full "$TMPDIR" && exec "$@"', "sh"]
    rows = [(None, [], "XDG_RUNTIME_DIR not set"),
            (None, full_tmp, "error creating runtime directory")]
    if can_chown:
        rows.append((notmine, [], "is not owned by UID"))
    warned = []
    for runtime, before, words in rows:
        if before and subprocess.run(before + ["true"], env=dict(os.environ, TMPDIR=full),
                                     capture_output=True).returncode != 0:
            print("skipped the row with /tmp full: no mount namespace can be made here "
                  "(unshare -m needs CAP_SYS_ADMIN)")
            continue
        env = {name: value for name, value in desktop.env.items() if name != "XDG_RUNTIME_DIR"}
        if runtime:
            env["XDG_RUNTIME_DIR"] = runtime
        if before:
            env["TMPDIR"] = full
        record = os.path.join(desktop.folder, "runtime.log")
        open(record, "w").close()
        env.update(PORT_COM1="none", PORT_COM2="sim", PORT_SIM_LOG=record)
        palvrin = subprocess.Popen(before + [program], env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        try:
            wait_for(lambda: desktop.windows(MAIN_TITLE) or palvrin.poll() is not None,
                     "%s: the main window" % words, 20)
            check(palvrin.poll() is None, "%s: the program ended" % words)
            palvrin.terminate()  # an orderly end, as a logout's
            _, said = palvrin.communicate(timeout=10)
        finally:
            if palvrin.poll() is None:
                palvrin.kill()
                palvrin.wait()
        lines = said.splitlines()
        # A row where Qt says nothing has nothing to prefix (Qt 6.8 says nothing in any).
        if [line for line in lines if "QStandardPaths" in line and words in line]:
            warned.append(words)
        else:
            print("%s: Qt said nothing of it" % words)
        # (A sanitizer build adds its own report at the exit: only Qt's lines are judged.)
        check(all(line.startswith("palvrin: QStandardPaths: ") for line in lines
                  if "QStandardPaths" in line),
              "%s: Qt's lines without the program's prefix: %r" % (words, said))
    if not warned:
        # Qt 6.8 asks for the runtime directory only when something needs it, which nothing at
        # this program's start does: there is no warning to give the prefix to.
        raise Skipped("this Qt (%s) warns of the runtime directory in none of the rows, so there "
                      "is no line of its to judge" % qt_version())


def closed_stdio(desktop, program):
    """Started with standard descriptors closed, as `palvrin 2>&-`: the window comes up and
    works, and neither a reason nor the record goes into whatever the program opened first
    (the display's connection, which a stray line would break)."""
    com1_opened = ["OPENCOM COM1,1200,N,8,1"] + STARTED[1:]
    # closed descriptors, COM2, record file (None: standard error), start-up's record
    rows = [
        ((2,), "none", True, com1_opened),  # COM2's reason goes to standard error
        ((2,), "sim", False, None),  # the record itself goes to standard error
        ((0, 1), "none", True, com1_opened),
        ((0, 1, 2), "none", True, com1_opened),
        ((0, 1, 2), "sim", False, None),
    ]
    for closed, com2, in_file, started in rows:
        row = "closed %s, COM2 %s" % (",".join(str(fd) for fd in closed), com2)
        palvrin = desktop.start_program(program, com1="sim", com2=com2, closed=closed,
                                        env=None if in_file else {"PORT_SIM_LOG": ""})
        try:
            palvrin.wait_window()
        except Failure as failure:
            raise Failure("%s: %s" % (row, failure))
        if in_file:
            check(palvrin.wait_calls(4, "start-up's line calls") == started,
                  "%s: start-up made %s" % (row, palvrin.calls()))
        palvrin.click("BtnQuit")
        check(palvrin.wait_exit() == 0, "%s: Quit did not end the program cleanly" % row)
        if in_file:
            check(palvrin.calls()[4:] == ["DTR 0", "RTS 0"] + LOWERED_AT_EXIT,
                  "%s: Quit made %s" % (row, palvrin.calls()[4:]))


def as_nobody_if_root():
    """For a process limit that binds: root's does not. The user and group of nobody, if this
    is root; nothing to change otherwise."""
    if os.geteuid() != 0:
        return None
    import pwd
    entry = pwd.getpwnam("nobody")
    return entry.pw_uid, entry.pw_gid


def limits(desktop, program):
    """Started with too few threads or descriptors to run: one line says what ran out, the exit
    status says failure, at once, before any window, and the port is never opened. The program
    is copied where any user may run it, for the row run as nobody."""
    folder = tempfile.mkdtemp(prefix="program-", dir=desktop.folder)
    os.chmod(desktop.folder, 0o755)
    os.chmod(folder, 0o755)
    copy = os.path.join(folder, "bin", "palvrin")
    os.makedirs(os.path.dirname(copy))
    shutil.copy2(program, copy)
    library = os.path.join(os.path.dirname(program), "..", "lib", "palvrin")
    shutil.copytree(library, os.path.join(folder, "lib", "palvrin"))
    user = as_nobody_if_root()

    def process_limit():
        if user:
            os.setgroups([])
            os.setgid(user[1])
            os.setuid(user[0])
        resource.setrlimit(resource.RLIMIT_NPROC, (1, 1))  # counts this process already

    def descriptor_limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (11, 11))  # the issue's, under X

    # COM2: a terminal another program holds at 9600 baud, as a user's modem program would.
    master, slave = pty.openpty()
    settings = termios.tcgetattr(slave)
    settings[4] = settings[5] = termios.B9600
    termios.tcsetattr(slave, termios.TCSANOW, settings)
    settings = termios.tcgetattr(slave)
    locks = tempfile.mkdtemp(prefix="locks-", dir=desktop.folder)
    os.chmod(locks, 0o777)
    # LeakSanitizer's check at exit needs a thread of its own, which the process limit forbids.
    sanitizer = os.environ.get("ASAN_OPTIONS")
    no_leak_check = {"ASAN_OPTIONS": sanitizer + ":detect_leaks=0"} if sanitizer else {}
    rows = [("process limit", process_limit, "palvrin: no thread can be started (", no_leak_check),
            ("descriptor limit 11", descriptor_limit, "palvrin: too few file descriptors: ", {})]
    for row, limit, told, env in rows:
        log = os.path.join(desktop.folder, "palvrin.log")
        before = len(desktop.log("palvrin")) if os.path.exists(log) else 0
        palvrin = desktop.start_program(copy, com1="sim", com2=os.ttyname(slave),
                                        env={"PORT_LOCK_DIR": locks, **env}, preexec_fn=limit)
        status = palvrin.wait_exit(20)  # a safety limit: it ends at once
        lines = desktop.log("palvrin")[before:].splitlines()
        check(status == 1, "%s: exit status %s; it said %s" % (row, status, lines))
        check(len(lines) == 1 and lines[0].startswith(told),
              "%s: standard error was %s, not one line %r..." % (row, lines, told))
        check(palvrin.calls() == [], "%s: line calls %s" % (row, palvrin.calls()))
        check(termios.tcgetattr(slave) == settings,
              "%s: the other program's terminal was set up anew" % row)
        check(os.listdir(locks) == [], "%s: locks %s" % (row, os.listdir(locks)))
        check(not desktop.windows(MAIN_TITLE) and not desktop.windows(BOX_TITLE),
              "%s: a window is shown" % row)
    os.close(slave)
    os.close(master)


SCENARIOS = {
    "no-interface": no_interface,
    "no-display": no_display,
    "silent-compositor": silent_compositor,
    "second-start": second_start,
    "runtime-dir": runtime_dir,
    "closed-stdio": closed_stdio,
    "limits": limits,
}
# Without a window manager.
BARE = {"no-display"}


if __name__ == "__main__":
    sys.exit(main_on_desktop(__doc__, SCENARIOS, BARE))
