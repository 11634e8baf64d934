# SPDX-License-Identifier: GPL-3.0-or-later
"""The program on a Wayland session worked as the scenarios work it: started on the simulated
interface, its controls over AT-SPI, and the road of one exposure to Quit.

A headless compositor has no input devices, so nothing can press a key or click (Xwayland
crashes on xdotool's made-up input under weston): the controls are worked over the
accessibility bus, as a screen reader's user works them.
"""

from harness.desktop import STARTED, check, wait_for

TITLE = "Palvrin Insoleuse"
APP_ID = "org.palvrin.palvrin"


def start(session, program_path, platform, more=None):
    """The program on COM2's simulated interface (COM1 none), on Qt's platform `platform` (None:
    the program's own choice), once its start-up's line calls are in the record; more: further
    variables."""
    env = dict(more or {})
    if platform:
        env["QT_QPA_PLATFORM"] = platform
    if platform == "wayland":
        env["DISPLAY"] = None
    program = session.start_program(program_path, "none", "sim", env=env)
    program.started()
    return program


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

