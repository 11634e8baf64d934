# SPDX-License-Identifier: GPL-3.0-or-later
"""The program's accessible tree, read over a private accessibility bus as a screen reader reads
it, and a bus that never answers: for the accessibility and sleep tests.
"""

import os
import socket
import subprocess
import threading

from .desktop import Failure, check, wait_for
from .peers import has_role

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"

# The window's children as a screen reader gets them, in order: role, name, description. The
# fields' names are the times they show, the countdown's in words; None where the name is the
# field's current time. The buttons are named by their captions. Roles are judged by number
# (peers.role), so a release's other name for one does not matter.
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
        desktop.start_screen_reader_bus()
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
            check(has_role(self.reader.pyatspi, child, role), "child %s: %s" % (control, described))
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
