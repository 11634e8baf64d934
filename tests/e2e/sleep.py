#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end tests of the machine's sleep: a private system bus with python-dbusmock's login
manager on it, which takes the program's sleep lock and sends it the warning of a sleep.

    sleep.py --program build/bin/palvrin --artifacts DIR --cache DIR SCENARIO

python3-dbusmock comes from Debian's package, downloaded into the cache and unpacked, not
installed: the package depends on dbus-x11, whose presence lets any X program started without a
session bus start one of its own, which would change what the other tests see. Exit status 0
when the scenario passed, 77 when it cannot run (the reason printed), 1 when it failed.
"""

import fcntl
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # the tests run from the source tree: leave nothing in it
from harness.desktop import (CONTROLS, OPTIONS, RED, Desktop, check, lamp_on_seconds,
                             missing_tools, on_desktop, wait_for)
from harness.script import Skipped, main
from harness.steps import quit_cleanly, started_program

SITE = os.path.join("usr", "lib", "python3", "dist-packages")
MOCK = "org.freedesktop.DBus.Mock"
MANAGER = "org.freedesktop.login1.Manager"
SECONDS = 6


def fetch_dbusmock(cache):
    """The unpacked package's module folder, fetched once; or why it cannot be had."""
    unpacked = os.path.join(cache, "unpacked")
    if os.path.isdir(os.path.join(unpacked, SITE, "dbusmock")):
        return os.path.join(unpacked, SITE), None
    if shutil.which("apt-get") is None or shutil.which("dpkg-deb") is None:
        return None, "apt-get and dpkg-deb are needed to fetch python3-dbusmock"
    os.makedirs(cache, exist_ok=True)
    with open(os.path.join(cache, ".lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)  # two runs at once share one download
        if os.path.isdir(os.path.join(unpacked, SITE, "dbusmock")):
            return os.path.join(unpacked, SITE), None
        work = tempfile.mkdtemp(dir=cache)
        try:
            sandbox = ["-o", "APT::Sandbox::User=root"] if os.getuid() == 0 else []
            got = subprocess.run(["apt-get", "download", "-q"] + sandbox + ["python3-dbusmock"],
                                 cwd=work, capture_output=True, text=True)
            debs = glob.glob(os.path.join(work, "python3-dbusmock_*.deb"))
            if got.returncode != 0 or not debs:
                said = (got.stderr.strip().splitlines() or ["no package downloaded"])[-1]
                return None, ("apt-get download python3-dbusmock failed (no package lists? run"
                              " apt-get update): " + said)
            subprocess.run(["dpkg-deb", "-x", debs[0], os.path.join(work, "x")], check=True)
            os.rename(os.path.join(work, "x"), unpacked)
        finally:
            shutil.rmtree(work, ignore_errors=True)
    return os.path.join(unpacked, SITE), None


class Logind:
    """A system bus of the desktop's own, dbusmock's login manager on it, and this process's
    connection to it."""

    def __init__(self, desktop, site):
        import dbus
        address = desktop.start_bus("system-bus", "system-bus")
        desktop.env["DBUS_SYSTEM_BUS_ADDRESS"] = address
        mock_env = dict(desktop.env, PYTHONPATH=site)
        desktop._start("logind", [sys.executable, "-m", "dbusmock", "--system", "--template",
                                  "logind"], env=mock_env)
        self.bus = dbus.bus.BusConnection(address)
        wait_for(lambda: "org.freedesktop.login1" in self.bus.list_names(), "the mock login1")
        self.manager = self.bus.get_object("org.freedesktop.login1", "/org/freedesktop/login1")

    def inhibitors(self):
        return [tuple(str(field) for field in row[:4])
                for row in self.manager.ListInhibitors(dbus_interface=MANAGER)]

    def prepare_for_sleep(self, start):
        self.manager.EmitSignal(MANAGER, "PrepareForSleep", "b", [start], dbus_interface=MOCK)


def ours(inhibitors):
    return [row for row in inhibitors if row[1] == "Palvrin"]



def started(desktop, program):
    palvrin = started_program(desktop, program)
    for _ in range(SECONDS):
        palvrin.click("SecScrol", dx=CONTROLS["SecScrol"][2] - 4)  # the right arrow
    return palvrin


def told(desktop):
    """The program's own lines, but for the end sound's (this desktop has no sound server)."""
    return [line for line in desktop.log("palvrin").splitlines() if line.startswith("palvrin: ")
            and not line.startswith("palvrin: no end sound: ")]


def click_for(palvrin, control, call, what):
    count = len(palvrin.calls())
    palvrin.click(control)
    got = palvrin.wait_calls(count + 1, what)[count:]
    check(got[:1] == [call], "%s made %s" % (control, got))


def warned(desktop, program, site):
    """The lock is held while the lamp is on; the warning pauses the exposure at once, nothing
    lights the lamp through the sleep or after it until Start, and the light is the selected
    time in all."""
    logind = Logind(desktop, site)
    palvrin = started(desktop, program)
    check(ours(logind.inhibitors()) == [], "a lock while idle: %s" % logind.inhibitors())

    start = len(palvrin.calls())
    click_for(palvrin, "BtnStart", "DTR 1", "Start's DTR 1")
    locks = wait_for(lambda: ours(logind.inhibitors()), "the sleep lock while running")
    check(len(locks) == 1 and locks[0][0] == "sleep" and locks[0][3] == "delay" and locks[0][2],
          "the lock taken: %s" % locks)
    click_for(palvrin, "BtnStop", "DTR 0", "Stop's DTR 0")
    wait_for(lambda: not ours(logind.inhibitors()), "the lock let go when paused")
    click_for(palvrin, "BtnStart", "DTR 1", "the resume's DTR 1")
    wait_for(lambda: len(ours(logind.inhibitors())) == 1, "the lock taken again at the resume")
    time.sleep(1.5)

    at = len(palvrin.calls())
    warned_at = time.monotonic()
    logind.prepare_for_sleep(True)
    stamp, call = wait_for(lambda: palvrin.lines()[at:], "a line call after the warning")[0]
    print("DTR 0 %.1f ms after the warning was sent" % (1000 * (stamp - warned_at)))
    check(call == "DTR 0", "the warning made %s" % palvrin.calls()[at:])
    check(stamp - warned_at <= 0.2, "the lamp went off %.3f s after the warning"
          % (stamp - warned_at))
    wait_for(lambda: not ours(logind.inhibitors()), "the lock let go for the sleep")
    time.sleep(2.0)  # asleep: the driver's raise at wake is the real-driver test's
    logind.prepare_for_sleep(False)
    time.sleep(2.0)
    check(palvrin.calls()[at:] == ["DTR 0"],
          "line calls through the sleep and after it: %s" % palvrin.calls()[at:])
    check(palvrin.led(desktop.screenshot("paused-after-sleep")) == RED, "not shown paused")
    lines = told(desktop)
    check(len(lines) == 1 and lines[0].startswith(
        "palvrin: the machine slept during the exposure: paused with 00:0")
        and lines[0].endswith(" left; press Start to go on"), "told %s" % lines)
    check(ours(logind.inhibitors()) == [], "a lock while paused after the sleep")

    click_for(palvrin, "BtnStart", "DTR 1", "Start after the sleep")
    palvrin.wait_box()
    lit = lamp_on_seconds(palvrin.lines()[start:])
    print("lamp on %.4f s with two pauses, one for the sleep" % lit)
    check(abs(lit - SECONDS) <= 0.050, "the lamp was on %.4f s, not %d s" % (lit, SECONDS))
    wait_for(lambda: not ours(logind.inhibitors()), "the lock let go at the end")
    desktop.keys("Return")
    palvrin.wait_no_box()
    quit_cleanly(palvrin)
    check(len(told(desktop)) == 1, "told %s" % told(desktop))


def screen_reader(desktop, program, site):
    """A screen reader hears the pause the warning made: the indicator described as paused."""
    from harness.screenreader import ScreenReader, Window
    reader = ScreenReader(desktop)
    logind = Logind(desktop, site)
    palvrin = started(desktop, program)
    window = Window(reader, reader.application())
    click_for(palvrin, "BtnStart", "DTR 1", "Start's DTR 1")
    window.check_led("running")
    at = len(palvrin.calls())
    logind.prepare_for_sleep(True)
    check(palvrin.wait_calls(at + 1, "the warning's DTR 0")[at:] == ["DTR 0"],
          "the warning made %s" % palvrin.calls()[at:])
    window.check_led("paused")
    window.check_state("paused")
    logind.prepare_for_sleep(False)
    palvrin.click("BtnCancel")
    reader.wait(lambda: reader.enabled(window.controls["BtnQuit"]), "the cancel")
    quit_cleanly(palvrin)


def no_system_bus(desktop, program, site):
    """No system bus at all: the program works as before and says nothing."""
    desktop.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + os.path.join(desktop.folder, "none")
    palvrin = started(desktop, program)
    start = len(palvrin.calls())
    click_for(palvrin, "BtnStart", "DTR 1", "Start's DTR 1")
    palvrin.wait_box()
    lit = lamp_on_seconds(palvrin.lines()[start:])
    check(abs(lit - SECONDS) <= 0.050, "the lamp was on %.4f s, not %d s" % (lit, SECONDS))
    desktop.keys("Return")
    palvrin.wait_no_box()
    quit_cleanly(palvrin)
    check(told(desktop) == [], "told %s" % told(desktop))


def silent_system_bus(desktop, program, site):
    """A system bus that takes the connection and never answers: the window opens and works
    meanwhile, and one line says the bus did not answer."""
    from harness.screenreader import SilentBus
    bus_path = os.path.join(desktop.folder, "silent-system-bus")
    bus = SilentBus(bus_path)
    try:
        desktop.env["DBUS_SYSTEM_BUS_ADDRESS"] = "unix:path=" + bus_path
        palvrin = started(desktop, program)
        start = len(palvrin.calls())
        click_for(palvrin, "BtnStart", "DTR 1", "Start's DTR 1")
        check(bus.taken, "the program never connected to the system bus")
        palvrin.wait_box()
        desktop.keys("Return")
        palvrin.wait_no_box()
        lines = wait_for(lambda: told(desktop), "the line about the silent bus", 15)
        check(len(lines) == 1 and lines[0].startswith(
            "palvrin: the system bus took the connection but did not answer"), "told %s" % lines)
        lit = lamp_on_seconds(palvrin.lines()[start:])
        check(abs(lit - SECONDS) <= 0.050, "the lamp was on %.4f s, not %d s" % (lit, SECONDS))
        quit_cleanly(palvrin)
    finally:
        bus.close()


class Notifications:
    """A session bus of the desktop's own, dbusmock's notification server on it (its
    notification_daemon template), and the notices it was sent."""

    def __init__(self, desktop, site):
        import dbus
        address = desktop.start_bus("session-bus", "session-bus")
        desktop.env["DBUS_SESSION_BUS_ADDRESS"] = address
        desktop._start("notifications", [sys.executable, "-m", "dbusmock", "--template",
                                         "notification_daemon"],
                       env=dict(desktop.env, PYTHONPATH=site))
        self.bus = dbus.bus.BusConnection(address)
        wait_for(lambda: "org.freedesktop.Notifications" in self.bus.list_names(),
                 "the mock notification server")
        self.server = self.bus.get_object("org.freedesktop.Notifications",
                                          "/org/freedesktop/Notifications")

    def sent(self):
        """Each Notify call as (summary, body, urgency, timeout, desktop entry)."""
        return [(str(args[3]), str(args[4]), int(args[6].get("urgency", -1)), int(args[7]),
                 str(args[6].get("desktop-entry", "")))
                for _, method, args in self.server.GetCalls(dbus_interface=MOCK)
                if method == "Notify"]


def notified(desktop, program, site):
    """After a sleep the desktop's notification says what the line at wake says, and stays until
    dismissed; the end of an exposure whose window is minimised or on another workspace is
    notified too, and one whose window is shown is not."""
    logind = Logind(desktop, site)
    notices = Notifications(desktop, site)
    palvrin = started(desktop, program)
    start = len(palvrin.calls())
    click_for(palvrin, "BtnStart", "DTR 1", "Start's DTR 1")
    wait_for(lambda: ours(logind.inhibitors()), "the sleep lock while running")
    at = len(palvrin.calls())
    logind.prepare_for_sleep(True)
    palvrin.wait_calls(at + 1, "the warning's DTR 0")
    logind.prepare_for_sleep(False)
    lines = wait_for(lambda: told(desktop), "the line at wake")
    check(len(lines) == 1, "told %s" % lines)
    sent = wait_for(notices.sent, "a notification after the wake")
    check(sent == [("Palvrin Insoleuse", lines[0][len("palvrin: "):], 2, 0,
                    "org.palvrin.palvrin")], "notified %s after the line %r" % (sent, lines[0]))

    # Shown: the end box is enough.
    click_for(palvrin, "BtnStart", "DTR 1", "Start after the sleep")
    palvrin.wait_box()
    check(palvrin.calls()[-1] == "DTR 0", "the end made %s" % palvrin.calls()[start:])
    time.sleep(0.5)
    check(len(notices.sent()) == 1, "notified %s with the window shown" % notices.sent())
    desktop.keys("Return")
    palvrin.wait_no_box()

    # Minimised: the end of a fresh 2 s exposure is notified.
    for _ in range(2):
        palvrin.click("SecScrol", dx=CONTROLS["SecScrol"][2] - 4)  # the right arrow
    click_for(palvrin, "BtnStart", "DTR 1", "a fresh Start")
    desktop.x("xdotool", "windowminimize", palvrin.window)
    wait_for(lambda: "Iconic" in desktop.x("xprop", "-id", palvrin.window, "WM_STATE"),
             "the window minimised")
    ended = len(palvrin.calls())
    wait_for(lambda: "DTR 0" in palvrin.calls()[ended:], "the end of the exposure", 15)
    sent = wait_for(lambda: notices.sent()[1:], "a notification at the end")
    ended_notice = ("Palvrin Insoleuse", "Insolation terminée. Vous pouvez retirer le typon", 1,
                    -1, "org.palvrin.palvrin")
    check(sent == [ended_notice], "notified %s at the end" % sent)
    palvrin.process.terminate()
    check(palvrin.wait_exit() == 0, "SIGTERM did not end the program cleanly")

    # On another workspace: the same, for a program started afresh.
    palvrin = started(desktop, program)
    click_for(palvrin, "BtnStart", "DTR 1", "Start")
    desktop.x("xdotool", "set_desktop", "1")
    wait_for(lambda: "IsUnMapped" in desktop.x("xwininfo", "-id", palvrin.window),
             "the window off the screen with its workspace")
    ended = len(palvrin.calls())
    wait_for(lambda: "DTR 0" in palvrin.calls()[ended:], "the end of the exposure", 15)
    sent = wait_for(lambda: notices.sent()[2:], "a notification at the end off the workspace")
    check(sent == [ended_notice], "notified %s at the end off the workspace" % sent)
    palvrin.process.terminate()
    check(palvrin.wait_exit() == 0, "SIGTERM did not end the program cleanly")


SCENARIOS = {"warned": warned, "screen-reader": screen_reader, "no-system-bus": no_system_bus,
             "silent-system-bus": silent_system_bus, "notified": notified}


def missing(arguments):
    reads_the_tree = arguments.scenario == "screen-reader"
    missing = missing_tools(["dbus-daemon"] + (["dbus-send"] if reads_the_tree else []))
    if reads_the_tree:
        from harness.screenreader import BUS_LAUNCHER, import_pyatspi
        if not os.access(BUS_LAUNCHER, os.X_OK):
            missing.append(BUS_LAUNCHER)
        if import_pyatspi():
            missing.append("pyatspi (%s)" % import_pyatspi())
    return missing


def run(arguments):
    site = None
    if arguments.scenario not in ("no-system-bus", "silent-system-bus"):
        try:
            import dbus  # noqa: F401
            from gi.repository import GLib  # noqa: F401
        except ImportError as error:
            raise Skipped("python-dbusmock needs python3-dbus and python3-gi: %s" % error)
        site, why = fetch_dbusmock(arguments.cache)
        if site is None:
            raise Skipped(why)
    scenario = SCENARIOS[arguments.scenario]
    on_desktop(Desktop(arguments.artifacts, "sleep-" + arguments.scenario),
               lambda desktop: scenario(desktop, arguments.program, site))


if __name__ == "__main__":
    sys.exit(main(__doc__, run, SCENARIOS,
                  dict(OPTIONS, **{"--cache": {"required": True,
                                               "help": "where python3-dbusmock is unpacked"}}),
                  missing))
