#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end tests of what a screen reader gets: the running program's accessible tree, read
over the accessibility bus as a screen reader reads it, while the program is worked with the
keyboard and the mouse; and start-up with a session bus that never answers.

    a11y.py --program build/bin/palvrin --artifacts DIR SCENARIO

Each scenario has a desktop, a session bus and an accessibility bus of its own. Exit status 0
when the scenario passed, 1 when it failed or a tool it needs is missing.
"""

import os
import sys

sys.dont_write_bytecode = True  # the tests run from the source tree: leave nothing in it
from harness.desktop import END_MESSAGE, MAIN_TITLE, check, main_on_desktop, missing_tools, wait_for
from harness.screenreader import BUS_LAUNCHER, ScreenReader, SilentBus, Window, import_pyatspi
from harness.steps import quit_cleanly, started_program


def screen_reader_program(desktop, program):
    reader = ScreenReader(desktop)
    palvrin = started_program(desktop, program)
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
    # Under way the count tells the state too.
    reader.wait(lambda: window.name("Lcount") == "Exposition en cours, 4 secondes restantes",
                "the first tick")
    window.check_state("running")
    window.check_led("running")
    check(window.name("Lmin") == "00" and window.name("Lsec") == "05",
          "the selection's fields changed while counting")

    # A tick tells one thing only: the count's new name, and, as it labels the button with the
    # focus, the count again as one of the window's children, so that a screen reader that
    # keeps labels (Orca 48) reads it afresh. The count never has the focus, so a screen reader
    # does not speak it every second; it reads it when asked.
    reader.pump()
    reader.events.clear()
    reader.wait(lambda: any(renamed(reader, e, window.controls["Lcount"],
                                            "Exposition en cours, 3 secondes restantes")
                            for e in reader.events), "the second tick")
    reader.pump()

    def count_again(e):
        return (e.type == "object:children-changed:add" and path(e.source) == path(window.frame)
                and path(e.any_data) == path(window.controls["Lcount"]))
    check(any(count_again(e) for e in reader.events), "the count not told again to readers")
    told = ["%s %s %r" % (e.type, e.source.getRoleName(), e.source.name) for e in reader.events
            if not renamed(reader, e, window.controls["Lcount"]) and not count_again(e)]
    check(told == [], "a tick told more than the count: %s" % told)
    check(reader.pyatspi.STATE_FOCUSABLE not in reader.states(window.controls["Lcount"]),
          "the count can take the focus")

    palvrin.click("BtnStop")
    reader.wait(lambda: reader.enabled(window.controls["BtnStart"]), "Start enabled by Stop")
    window.check_state("paused")
    paused_at = window.name("Lcount")
    check(paused_at in ("Exposition en pause, lampe éteinte, %d secondes restantes" % n
                        for n in (3, 2)),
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

    quit_cleanly(palvrin)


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
    quit_cleanly(palvrin)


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
        palvrin.started()
        check(bus.taken, "the program never connected to the bus")
        with open(os.path.join(desktop.folder, "palvrin.log"), errors="replace") as log:
            said = [line for line in log.read().splitlines() if "bus" in line]
        check(len(said) == 1 and said[0].startswith("palvrin: the session bus (unix:path=")
              and "did not answer" in said[0], "told on standard error: %s" % said)

        quit_cleanly(palvrin)
    finally:
        bus.close()


SCENARIOS = {
    "screen-reader": screen_reader,
    "screen-reader-paused": screen_reader_paused,
    "silent-bus": silent_bus,
}


def missing(arguments):
    if arguments.scenario == "silent-bus":  # the one that does not read the tree
        return missing_tools()
    missing = missing_tools(["dbus-daemon", "dbus-send"])
    if not os.access(BUS_LAUNCHER, os.X_OK):
        missing.append(BUS_LAUNCHER)
    if import_pyatspi():
        missing.append("pyatspi (%s)" % import_pyatspi())
    return missing


if __name__ == "__main__":
    sys.exit(main_on_desktop(__doc__, SCENARIOS, prefix="a11y-", tools=missing))
