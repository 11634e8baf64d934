#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end tests of what a screen reader gets: the running program's accessible tree, read
over the accessibility bus as a screen reader reads it, while the program is worked with the
keyboard and the mouse; and start-up with a session bus that never answers.

    a11y.py --program build/bin/palvrin --artifacts DIR SCENARIO

Each scenario has a desktop, a session bus and an accessibility bus of its own. Exit status 0
when the scenario passed, 1 when it failed or a tool it needs is missing.
"""

import argparse
import os
import socket
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # the tests run from the source tree: leave nothing in it
from harness.desktop import (MAIN_TITLE, Desktop, Failure, check, missing_tools, run_scenario,
                             wait_for)

STARTED = ["OPENCOM COM2,1200,N,8,1", "TXD 0", "RTS 0", "DTR 0"]
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
END_MESSAGE = "Insolation terminée. Vous pouvez retirer le typon"

# The window's children as a screen reader gets them, in order: role, name, description. The
# fields' names are the times they show, the countdown's in words; None where the name is the
# field's current time. The buttons are named by their captions.
CHILDREN = [
    ("Lcount", "label", None, ""),
    ("Led", "status bar", "Voyant d'exposition", None),  # the description follows the state
    ("Label3", "label", "Minutes", ""),
    ("Label4", "label", "Secondes", ""),
    ("Lmin", "label", None, "Minutes choisies"),
    ("Lsec", "label", None, "Secondes choisies"),
    ("MinScrol", "scroll bar", "Réglage des minutes", ""),
    ("SecScrol", "scroll bar", "Réglage des secondes", ""),
    ("BtnStart", "push button", "Start", "Démarrer"),
    ("BtnStop", "push button", "Stop", "Arrêter"),
    ("BtnCancel", "push button", "Cancel", "Annuler"),
    ("BtnQuit", "push button", "Quit", "Quitter"),
    ("Announcement", "notification", None, ""),  # named by the words last told
]
RANGES = {"MinScrol": (0, 10), "SecScrol": (0, 59)}

# The controls a user can work: those enabled in each state of the exposure. The labels and the
# indicator, a status, are always enabled.
WORKABLE = {"MinScrol", "SecScrol", "BtnStart", "BtnStop", "BtnCancel", "BtnQuit"}
ENABLED = {
    "idle": {"MinScrol", "SecScrol", "BtnStart", "BtnQuit"},
    "running": {"BtnStop", "BtnCancel"},
    "paused": {"MinScrol", "SecScrol", "BtnStart", "BtnStop", "BtnCancel", "BtnQuit"},
}
DESCRIPTIONS = {
    "idle": "Pas d'exposition",
    "running": "Exposition en cours",
    "paused": "Exposition en pause, lampe éteinte",
}


def import_pyatspi():
    try:
        import pyatspi  # noqa: F401
        from gi.repository import GLib  # noqa: F401
        return None
    except ImportError as error:
        return str(error)


class ScreenReader:
    """A session bus of the desktop's own, its accessibility bus up and a screen reader said to
    be running, as a desktop session with a screen reader on has them; and this process reading
    the accessible tree over it."""

    def __init__(self, desktop):
        self.desktop = desktop
        read_end, write_end = os.pipe()
        # Started in the desktop's environment: the services it starts on demand (the
        # accessibility bus launcher, its registry) get the private home and runtime folder.
        desktop._start("dbus-daemon", ["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                       "--address=unix:path=" + os.path.join(desktop.folder, "bus"),
                                       "--print-address=%d" % write_end],
                       pass_fds=(write_end,))
        os.close(write_end)
        with os.fdopen(read_end) as pipe:
            address = pipe.readline().strip()
        check(address, "the session bus did not start")
        desktop.env["DBUS_SESSION_BUS_ADDRESS"] = address
        # What a screen reader says as it starts; the accessibility bus is started for it.
        said = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                               "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                               "string:org.a11y.Status", "string:ScreenReaderEnabled",
                               "variant:boolean:true"],
                              env=desktop.env, capture_output=True, text=True, timeout=60)
        check(said.returncode == 0, "no accessibility bus: " + said.stderr)
        # This process reads the tree as a screen reader: on this desktop's buses.
        os.environ.update(desktop.env)
        import pyatspi
        from gi.repository import GLib
        self.pyatspi = pyatspi
        self.context = GLib.MainContext.default()
        self.events = []
        pyatspi.Registry.registerEventListener(self._heard, "object", "focus", "window")
        self.registry = pyatspi.Registry.getDesktop(0)

    def _heard(self, event):
        self.events.append(event)

    def pump(self):
        """Takes in the events that have arrived."""
        while self.context.pending():
            self.context.iteration(False)

    def wait(self, predicate, what, timeout=10.0):
        def pumped():
            self.pump()
            return predicate()
        return wait_for(pumped, what, timeout)

    def application(self):
        def find():
            for i in range(self.registry.childCount):
                application = self.registry.getChildAtIndex(i)
                if application is not None and application.name == "palvrin":
                    return application
            return None
        return self.wait(find, "the program on the accessibility bus", 30)

    def states(self, accessible):
        return set(accessible.getState().getStates())

    def enabled(self, accessible):
        states = self.states(accessible)
        enabled = self.pyatspi.STATE_ENABLED in states
        check(enabled == (self.pyatspi.STATE_SENSITIVE in states),
              "%s: enabled and sensitive disagree" % accessible.name)
        return enabled

    def value(self, accessible):
        value = accessible.queryValue()
        return value.currentValue, value.minimumValue, value.maximumValue

    def has_text_interface(self, accessible):
        try:
            accessible.queryText()
            return True
        except NotImplementedError:
            return False


class Window:
    """The program's main window in the accessible tree, its children by control name."""

    def __init__(self, reader, application):
        self.reader = reader
        frames = [application.getChildAtIndex(i) for i in range(application.childCount)]
        main = [frame for frame in frames if frame.name == "Palvrin Insoleuse"]
        check(len(main) == 1, "main windows: %s" % [frame.name for frame in frames])
        self.frame = main[0]
        self.application = application
        self.controls = {}
        found = [self.frame.getChildAtIndex(i) for i in range(self.frame.childCount)]
        described = ["%s %r" % (child.getRoleName(), child.name) for child in found]
        check(len(found) == len(CHILDREN), "the window's children: %s" % described)
        for child, (control, role, _, _) in zip(found, CHILDREN):
            check(child.getRoleName() == role, "child %s: %s" % (control, described))
            self.controls[control] = child

    def name(self, control):
        return self.controls[control].name

    def description(self, control):
        return self.controls[control].description

    def check_names(self, lcount, lmin, lsec, minutes, seconds):
        """The times shown, as a screen reader reads them, and the selectors' values."""
        shown = {"Lcount": lcount, "Lmin": lmin, "Lsec": lsec}
        for control, role, name, description in CHILDREN:
            accessible = self.controls[control]
            expected = shown.get(control, name)
            check(expected is None or accessible.name == expected,
                  "%s is named %r, expected %r" % (control, accessible.name, expected))
            if description is not None:
                check(accessible.description == description,
                      "%s is described %r" % (control, accessible.description))
        for control, value in (("MinScrol", minutes), ("SecScrol", seconds)):
            low, high = RANGES[control]
            got = self.reader.value(self.controls[control])
            check(got == (value, low, high), "%s: value %s, expected %s" % (control, got,
                                                                          (value, low, high)))

    def check_state(self, state):
        """Which controls are enabled, and the indicator's description, in a state."""
        enabled = {control for control in WORKABLE
                   if self.reader.enabled(self.controls[control])}
        check(enabled == ENABLED[state], "%s: enabled %s, expected %s"
              % (state, sorted(enabled), sorted(ENABLED[state])))
        check(self.reader.enabled(self.controls["Led"]),
              "%s: the indicator is shown unavailable" % state)

    def check_led(self, state):
        """The indicator's description in a state; it may follow the state a moment later."""
        expected = DESCRIPTIONS[state]
        try:
            self.reader.wait(lambda: self.description("Led") == expected, "", 5)
        except Failure:
            raise Failure("indicator described %r while %s, expected %r"
                          % (self.description("Led"), state, expected))


def screen_reader_program(desktop, program):
    reader = ScreenReader(desktop)
    palvrin = desktop.start_program(program, com1="none", com2="sim")
    palvrin.wait_window()
    check(palvrin.wait_calls(4, "start-up's line calls") == STARTED,
          "start-up made %s" % palvrin.calls())
    window = Window(reader, reader.application())
    return reader, palvrin, window


def path(accessible):
    return accessible.path


def renamed(reader, event, accessible, name=None):
    return (event.type == "object:property-change:accessible-name"
            and path(event.source) == path(accessible)
            and (name is None or event.source.name == name))


def screen_reader(desktop, program):
    """The tree through an exposure of five seconds with a pause: names, roles, values, states,
    the indicator's description, and the end message."""
    reader, palvrin, window = screen_reader_program(desktop, program)

    check(window.frame.getRoleName() == "frame", "the window is a %s" % window.frame.getRoleName())
    for control in ("Lcount", "Lmin", "Lsec"):
        check(not reader.has_text_interface(window.controls[control]),
              control + " gives a text apart from its name")
    window.check_names("Temps restant : 0 seconde", "00", "00", 0, 0)
    window.check_state("idle")
    window.check_led("idle")
    check(reader.pyatspi.STATE_FOCUSED in reader.states(window.controls["MinScrol"]),
          "the focus is not on MinScrol")

    # A selection is told: the bar's value, and the field and the count renamed.
    reader.pump()
    reader.events.clear()
    desktop.keys("Right")
    reader.wait(lambda: any(renamed(reader, e, window.controls["Lcount"],
                                            "Temps restant : 1 minute")
                            for e in reader.events), "the count renamed 1 minute")
    heard = reader.events[:]
    check(any(e.type == "object:property-change:accessible-value"
              and path(e.source) == path(window.controls["MinScrol"]) for e in heard),
          "no value change told for MinScrol")
    check(any(renamed(reader, e, window.controls["Lmin"], "01") for e in heard),
          "Lmin not renamed 01")
    window.check_names("Temps restant : 1 minute", "01", "00", 1, 0)

    desktop.keys("Left", "Tab", *["Right"] * 5)
    reader.wait(lambda: window.name("Lcount") == "Temps restant : 5 secondes",
                "the count to read 5 s")
    window.check_names("Temps restant : 5 secondes", "00", "05", 0, 5)

    # Start from the keyboard.
    desktop.keys("Tab", "space")
    check(palvrin.wait_calls(5, "DTR raised by Start")[4:] == ["DTR 1"], "Start made no DTR 1")
    reader.wait(lambda: window.name("Lcount") == "Temps restant : 4 secondes", "the first tick")
    window.check_state("running")
    window.check_led("running")
    check(window.name("Lmin") == "00" and window.name("Lsec") == "05",
          "the selection's fields changed while counting")

    # A tick tells one thing only: the count's new name. The count never has the focus, so a
    # screen reader does not speak it every second; it reads it when asked.
    reader.pump()
    reader.events.clear()
    reader.wait(lambda: any(renamed(reader, e, window.controls["Lcount"],
                                            "Temps restant : 3 secondes")
                            for e in reader.events), "the second tick")
    reader.pump()
    told = ["%s %s %r" % (e.type, e.source.getRoleName(), e.source.name) for e in reader.events
            if not renamed(reader, e, window.controls["Lcount"])]
    check(told == [], "a tick told more than the count: %s" % told)
    check(reader.pyatspi.STATE_FOCUSABLE not in reader.states(window.controls["Lcount"]),
          "the count can take the focus")

    palvrin.click("BtnStop")
    reader.wait(lambda: reader.enabled(window.controls["BtnStart"]), "Start enabled by Stop")
    window.check_state("paused")
    paused_at = window.name("Lcount")
    check(paused_at in ("Temps restant : 3 secondes", "Temps restant : 2 secondes"),
          "paused at %s" % paused_at)

    palvrin.click("BtnStart")
    reader.wait(lambda: not reader.enabled(window.controls["BtnStart"]), "the resume")
    window.check_state("running")
    window.check_led("running")

    # The end: the box is an alert, its text the end message.
    palvrin.wait_box()
    box = reader.wait(lambda: [child for child in
                               (window.application.getChildAtIndex(i)
                                for i in range(window.application.childCount))
                               if child.getRoleName() == "alert"], "the box in the tree")[0]
    check(box.name == "palvrin", "the box is named %r" % box.name)
    texts = [box.getChildAtIndex(i).name for i in range(box.childCount)
             if box.getChildAtIndex(i).getRoleName() == "label"]
    check(END_MESSAGE in texts, "the box's labels: %s" % texts)
    window.check_led("idle")
    check(window.name("Lcount") == "Temps restant : 0 seconde",
          "the count at the end: %s" % window.name("Lcount"))

    desktop.keys("Return")
    palvrin.wait_no_box()
    reader.wait(lambda: reader.enabled(window.controls["BtnQuit"]), "the reset")
    window.check_names("Temps restant : 0 seconde", "00", "00", 0, 0)
    window.check_state("idle")
    window.check_led("idle")

    palvrin.click("BtnQuit")
    check(palvrin.wait_exit() == 0, "Quit did not end the program cleanly")


def screen_reader_paused(desktop, program):
    """The indicator's description while paused: the lamp is off, the indicator still red."""
    reader, palvrin, window = screen_reader_program(desktop, program)
    desktop.keys("Tab", *["Right"] * 9, "Tab", "space")
    check(palvrin.wait_calls(5, "DTR raised by Start")[4:] == ["DTR 1"], "Start made no DTR 1")
    window.check_led("running")

    palvrin.click("BtnStop")
    reader.wait(lambda: reader.enabled(window.controls["BtnStart"]), "Start enabled by Stop")
    window.check_state("paused")
    window.check_led("paused")

    palvrin.click("BtnStart")
    reader.wait(lambda: not reader.enabled(window.controls["BtnStart"]), "the resume")
    window.check_led("running")

    palvrin.click("BtnCancel")
    reader.wait(lambda: reader.enabled(window.controls["BtnQuit"]), "the cancel")
    window.check_led("idle")
    palvrin.click("BtnQuit")
    check(palvrin.wait_exit() == 0, "Quit did not end the program cleanly")


class SilentBus:
    """A socket that takes every connection and never answers."""

    def __init__(self, path):
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(16)
        self.taken = []
        threading.Thread(target=self._take, daemon=True).start()

    def _take(self):
        while True:
            try:
                connection, _ = self.listener.accept()
            except OSError:
                return
            self.taken.append(connection)

    def close(self):
        self.listener.close()
        for connection in self.taken:
            connection.close()


def silent_bus(desktop, program):
    """A session bus that takes the connection and never answers: the window still opens."""
    bus_path = os.path.join(desktop.folder, "silent-bus")
    bus = SilentBus(bus_path)
    try:
        desktop.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + bus_path
        palvrin = desktop.start_program(program, com1="none", com2="sim")
        # A guard against a hang only: the program gives the bus a few seconds.
        wait_for(lambda: desktop.windows(MAIN_TITLE) or palvrin.process.poll() is not None,
                 "the main window despite the silent bus", 30)
        check(palvrin.process.poll() is None, "the program ended")
        palvrin.wait_window()
        check(palvrin.wait_calls(4, "start-up's line calls") == STARTED,
              "start-up made %s" % palvrin.calls())
        check(bus.taken, "the program never connected to the bus")
        with open(os.path.join(desktop.folder, "palvrin.log"), errors="replace") as log:
            said = [line for line in log.read().splitlines() if "bus" in line]
        check(len(said) == 1 and said[0].startswith("palvrin: the session bus (unix:path=")
              and "did not answer" in said[0], "told on standard error: %s" % said)

        palvrin.click("BtnQuit")
        check(palvrin.wait_exit() == 0, "Quit did not end the program cleanly")
    finally:
        bus.close()


SCENARIOS = {
    "screen-reader": (screen_reader, True),
    "screen-reader-paused": (screen_reader_paused, True),
    "silent-bus": (silent_bus, False),
}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    arguments = parser.parse_args()

    run, reads_the_tree = SCENARIOS[arguments.scenario]
    missing = missing_tools(["dbus-daemon", "dbus-send"] if reads_the_tree else [])
    if reads_the_tree and not os.access(BUS_LAUNCHER, os.X_OK):
        missing.append(BUS_LAUNCHER)
    if reads_the_tree and import_pyatspi():
        missing.append("pyatspi (%s)" % import_pyatspi())
    if missing:
        print("FAILED: missing tools: " + " ".join(missing))
        return 1
    desktop = Desktop(arguments.artifacts, "a11y-" + arguments.scenario)
    return run_scenario(arguments.scenario, desktop, lambda d: run(d, arguments.program))


if __name__ == "__main__":
    sys.exit(main())
