#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end tests of what a screen reader's user hears: Debian's own Orca, running on the
test's desktop, speaking as the program is worked with the keyboard; what it speaks is read from
its debug file, where it logs each utterance it sends to the synthesiser.

    spoken.py --program build/bin/palvrin --artifacts DIR SCENARIO

Each scenario has a desktop, a session bus, an accessibility bus, a sound server and an Orca of
its own, with settings of its own (speech on, keys not echoed). Exit status 0 when the scenario
passed, 77 when Orca or a tool it needs is not installed, 1 when it failed.
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.dont_write_bytecode = True  # the tests run from the source tree: leave nothing in it
from harness.desktop import END_MESSAGE, Desktop, Failure, check, missing_tools, run_scenario, wait_for
from harness.peers import SPOKEN_BUTTON, orca_listening, spoken_button

SKIPPED = 77
ORCA = "/usr/bin/orca"
BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
STARTED = ["OPENCOM COM2,1200,N,8,1", "TXD 0", "RTS 0", "DTR 0"]
# Each utterance on a line of its own, followed by the voice it is spoken in.
SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*)'(?:\{.*\}|\s.*)?$", re.MULTILINE)

# Orca's launcher refuses to start while the user runs another Orca, and its --replace kills
# them all: the test starts Orca's own main without that check, and leaves the process name
# alone, so that neither this Orca nor one started by the user sees the other.
# Its debug file is written a line at a time, so that the test reads each utterance as it comes.
LAUNCHER = """
import builtins, runpy, sys
launcher = runpy.run_path(%r, run_name="orca_launcher")
main = launcher["main"]
main.__globals__["otherOrcas"] = lambda: []
main.__globals__["setProcessName"] = lambda name: None
main.__globals__["open"] = lambda path, mode="r", **given: builtins.open(path, mode, buffering=1,
                                                                       **given)
sys.argv = ["orca"] + sys.argv[1:]
sys.exit(main())
""" % ORCA

# Speech on, keys not echoed (their names would come between what the program says), nothing
# for braille or sound, and nothing spoken about Orca's own start.
SETTINGS = {
    "enableSpeech": True,
    "enableKeyEcho": False,
    "enableEchoByCharacter": False,
    "enableEchoByWord": False,
    "enableEchoBySentence": False,
    "enableBraille": False,
    "enableSound": False,
    "enableTutorialMessages": False,
    "speakDescription": True,
}


class Speech:
    """Orca's debug file, read as it grows: the utterances it has spoken, in order."""

    def __init__(self, path):
        self.path = path
        self.seen = 0

    def text(self):
        """The whole debug file so far; empty before Orca has made it."""
        try:
            with open(self.path, errors="replace") as log:
                return log.read()
        except FileNotFoundError:
            return ""

    def all(self):
        return [m.group(1) for m in SPOKEN.finditer(self.text())]

    def mark(self):
        """From now on: what comes after what was spoken so far."""
        self.seen = len(self.all())

    def since(self):
        return self.all()[self.seen:]

    def wait(self, predicate, what, timeout=60.0):
        """Waits until one utterance since the mark satisfies predicate, and gives it. The
        timeout guards against a hang only: Orca is slow on a loaded machine."""
        def found():
            return next((u for u in self.since() if predicate(u)), None)
        try:
            return wait_for(found, what, timeout)
        except Failure:
            raise Failure("Orca did not speak %s; it spoke %s" % (what, self.since()))


class ScreenReader:
    """A session with a screen reader on: a session bus, its accessibility bus, a sound server,
    and Orca."""

    def __init__(self, desktop):
        self.desktop = desktop
        env = desktop.env
        # Qt's bridge and Orca both find the accessibility bus through the session bus; set
        # on, as Orca sets it, before the program starts.
        desktop.start_screen_reader_bus()

        # Orca's speech goes through speech-dispatcher, which hangs without a sound server: a
        # server of the session's own whose only sink is a null one.
        sound = desktop._start("pulseaudio", [
            "pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
            "--disallow-exit", "-n", "--load=module-native-protocol-unix",
            "--load=module-null-sink", "--log-target=stderr"])
        socket = os.path.join(env["XDG_RUNTIME_DIR"], "pulse", "native")
        wait_for(lambda: sound.poll() is not None or os.path.exists(socket),
                 "the sound server", 30)
        check(sound.poll() is None, "the sound server ended:\n" + desktop.log("pulseaudio"))

        prefs = os.path.join(desktop.folder, "orca-prefs")
        os.makedirs(prefs)
        profile = dict(SETTINGS, profile=["Default", "default"], pronunciations={},
                       keybindings={})
        with open(os.path.join(prefs, "user-settings.conf"), "w") as conf:
            json.dump({"general": dict(SETTINGS, startingProfile=["Default", "default"]),
                       "profiles": {"default": profile}, "pronunciations": {},
                       "keybindings": {}}, conf)
        self.debug = os.path.join(desktop.folder, "orca-debug.out")
        # In a folder of its own: nothing there shadows Orca's modules.
        self.orca = desktop._start("orca", ["/usr/bin/python3", "-c", LAUNCHER, "-u", prefs,
                                            "--debug-file", self.debug], cwd=prefs)
        self.speech = Speech(self.debug)
        # Its last words as it starts: it listens from then on.
        wait_for(lambda: self.orca.poll() is not None
                 or orca_listening(self.speech.text()), "Orca to start", 60)
        check(self.orca.poll() is None, "Orca ended")


def started(desktop, program):
    reader = ScreenReader(desktop)
    speech = reader.speech
    speech.mark()
    palvrin = desktop.start_program(program, com1="none", com2="sim")
    palvrin.wait_window()
    check(palvrin.wait_calls(4, "start-up's line calls") == STARTED,
          "start-up made %s" % palvrin.calls())
    # The window's focus is spoken as it opens: Orca follows the program from then on.
    speech.wait(lambda u: "Réglage des minutes" in u, "the focus on the minutes' scroll bar", 60)
    return reader, palvrin


def press(desktop, speech, *keys):
    speech.mark()
    desktop.keys(*keys)


def utterances_over(speech, seconds):
    """What Orca speaks over the next `seconds`, untouched."""
    speech.mark()
    time.sleep(seconds)
    return speech.since()


def road(desktop, program):
    """A user with Orca: 2 min selected, Tab to Start, Start, the running countdown, Where Am I,
    Stop, Where Am I while paused, the resume, Cancel."""
    reader, palvrin = started(desktop, program)
    speech = reader.speech

    press(desktop, speech, "Right", "Right")
    speech.wait(lambda u: u.strip(" .") == "2", "the minutes' new value")
    press(desktop, speech, "Tab")
    speech.wait(lambda u: "Réglage des secondes" in u, "the seconds' scroll bar")

    # Named by its caption; its French word follows as its description.
    press(desktop, speech, "Tab")
    heard = speech.wait(spoken_button, "Start as the focus reaches it")
    check(spoken_button(heard, "Start", at_start=True), "Tab to Start spoke %r" % heard)

    press(desktop, speech, "space")
    check(palvrin.wait_calls(5, "DTR raised by Start")[4:] == ["DTR 1"], "Start made no DTR 1")
    speech.wait(lambda u: "Exposition en cours" in u and "2 minutes restantes" in u,
                "the running state with the time left")

    # Running: nothing each second.
    heard = utterances_over(speech, 3)
    check(len(heard) <= 1, "3 s of running spoke %s" % heard)

    press(desktop, speech, "KP_Enter")
    heard = speech.wait(lambda u: "Temps restant" in u, "the time left on Where Am I")
    check(re.match(r"Temps restant : 1 minute \d+ secondes Stop " + SPOKEN_BUTTON, heard),
          "Where Am I spoke %r" % heard)

    # The focus is on Stop, where Start's press left it.
    press(desktop, speech, "space")
    wait_for(lambda: palvrin.calls()[-1] == "DTR 0", "DTR lowered by Stop", 30)
    speech.wait(lambda u: re.search(r"Exposition en pause, lampe éteinte, 1 minute \d+ "
                                    r"secondes restantes", u), "the pause with the time left")
    # Once, and the focus left on Stop: nothing said of another control.
    told = [u for u in speech.since() if "Exposition en pause" in u]
    check(len(told) == 1 and not any(spoken_button(u) or "scroll bar" in u
                                     for u in speech.since()), "Stop spoke %s" % speech.since())
    press(desktop, speech, "KP_Enter")
    speech.wait(lambda u: "Temps restant" in u, "the time left on Where Am I while paused")

    press(desktop, speech, "shift+Tab")
    speech.wait(lambda u: spoken_button(u, "Start"), "Start as the focus comes back to it")
    press(desktop, speech, "space")
    wait_for(lambda: palvrin.calls()[-1] == "DTR 1", "DTR raised by the resume", 30)
    speech.wait(lambda u: "Exposition en cours" in u and "restantes" in u, "the resume")

    press(desktop, speech, "Tab")
    speech.wait(lambda u: spoken_button(u, "Cancel"), "Cancel as the focus reaches it")
    press(desktop, speech, "space")
    wait_for(lambda: palvrin.calls()[-1] == "DTR 0", "DTR lowered by Cancel", 30)
    speech.wait(lambda u: "annulée" in u and "lampe éteinte" in u, "the cancel")
    print("--- Orca spoke\n" + "\n".join(reader.speech.all()))


def end(desktop, program):
    """An exposure of 5 s to its end while the user works in another window: the end box is
    spoken, and not as a cancel."""
    reader, palvrin = started(desktop, program)
    speech = reader.speech
    press(desktop, speech, "Tab", *["Right"] * 5, "Tab", "space")
    check(palvrin.wait_calls(5, "DTR raised by Start")[4:] == ["DTR 1"], "Start made no DTR 1")
    speech.wait(lambda u: "Exposition en cours" in u and "5 secondes restantes" in u,
                "the running state")
    speech.mark()
    desktop.start_other("xmessage", ["xmessage", "-geometry", "+0+0", "autre travail"])
    wait_for(lambda: "xmessage" in desktop.x("xdotool", "getwindowfocus", "getwindowname"),
             "the other window to take the focus")
    palvrin.wait_box(30)
    speech.wait(lambda u: END_MESSAGE in u, "the end box")
    check(not any("annulée" in u for u in speech.since()), "the end spoken as a cancel: %s"
          % speech.since())
    press(desktop, speech, "Return")
    palvrin.wait_no_box()
    print("--- Orca spoke\n" + "\n".join(reader.speech.all()))


SCENARIOS = {"road": road, "end": end}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--artifacts", required=True)
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    arguments = parser.parse_args()

    missing = [tool for tool in (ORCA, BUS_LAUNCHER) if not os.access(tool, os.X_OK)]
    missing += missing_tools(["dbus-daemon", "dbus-send", "pulseaudio", "speech-dispatcher"])
    if missing:
        print("SKIPPED: not installed: " + " ".join(missing))
        return SKIPPED
    # The settings of the test's own (speech on, keys not echoed) are given with --user-prefs,
    # which Orca 51 no longer has.
    usage = subprocess.run([ORCA, "--help"], capture_output=True, text=True, timeout=60)
    if "--user-prefs" not in usage.stdout + usage.stderr:
        print("SKIPPED: this Orca has no --user-prefs option, to start it with the test's own "
              "settings")
        return SKIPPED
    desktop = Desktop(arguments.artifacts, "orca-" + arguments.scenario)

    def run(desktop):
        try:
            SCENARIOS[arguments.scenario](desktop, arguments.program)
        except Failure:
            # Orca's whole debug file beside the screenshots: what it got and how it judged it.
            debug = os.path.join(desktop.folder, "orca-debug.out")
            if os.path.exists(debug):
                os.makedirs(arguments.artifacts, exist_ok=True)
                shutil.copy(debug, os.path.join(arguments.artifacts,
                                                "orca-%s-debug.out" % arguments.scenario))
            raise
    return run_scenario(arguments.scenario, desktop, run)


if __name__ == "__main__":
    sys.exit(main())
