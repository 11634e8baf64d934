# SPDX-License-Identifier: GPL-3.0-or-later
"""Debian's own Orca on a test's desktop, with a sound server and a speech server of the
session's own, and what it speaks: each utterance read from its debug file, where it logs what
it sends to the synthesiser, and each text the speech server hands the synthesiser, from the
server's log. For the spoken tests; harness.screenreader reads the accessible tree itself.
"""

import json
import os
import re
import subprocess
import time

from .desktop import Failure, check, missing_tools, wait_for
from .peers import orca_listening
from .screenreader import BUS_LAUNCHER

ORCA = "/usr/bin/orca"
# Each utterance on a line of its own, followed by the voice it is spoken in.
SPOKEN = re.compile(r"SPEECH OUTPUT: '(.*)'(?:\[?\{.*\}\]?|\s.*)?$", re.MULTILINE)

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


class OrcaSession:
    """A session with Orca on: a session bus, its accessibility bus, a sound server, a speech
    server, and Orca listening; `speech` is what it has spoken, `orca` its process."""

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

        # The speech server of the session's own, started before Orca so that Orca uses it,
        # logging at its most detailed level: each text it hands the synthesiser, and when.
        self.speech_log = os.path.join(desktop.folder, "speechd-log")
        os.makedirs(self.speech_log)
        speechd = desktop._start("speech-dispatcher", [
            "speech-dispatcher", "--run-single", "--log-level", "5", "--log-dir",
            self.speech_log, "--timeout", "0"])
        speechd_socket = os.path.join(env["XDG_RUNTIME_DIR"], "speech-dispatcher",
                                      "speechd.sock")
        wait_for(lambda: speechd.poll() is not None or os.path.exists(speechd_socket),
                 "the speech server", 30)
        check(speechd.poll() is None, "the speech server ended")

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
        wait_for(lambda: self.orca.poll() is not None or orca_listening(self.speech.text()),
                 "Orca to start", 60)
        check(self.orca.poll() is None, "Orca ended")


# What the speech server hands its synthesiser, and when: its log at level 5.
SYNTHESISED = re.compile(r"^\[(\w+ \w+ +\d+ [\d:]+ \d+) : (\d+)\] speechd: +Command sent to "
                         r"output module: \|<speak>(.*?)</speak>\|", re.MULTILINE)


def synthesised(session, after):
    """The texts the speech server handed the synthesiser since `after` (time.time()), with the
    times it did."""
    with open(os.path.join(session.speech_log, "speech-dispatcher.log"), errors="replace") as log:
        text = log.read()
    found = []
    for when, micro, said in SYNTHESISED.findall(text):
        at = time.mktime(time.strptime(when, "%a %b %d %H:%M:%S %Y")) + int(micro) / 1e6
        if at >= after:
            found.append((at, re.sub(r"<[^>]*>", "", said)))
    return found


def unavailable():
    """Why Orca cannot be run here with the test's own settings, or None."""
    missing = [tool for tool in (ORCA, BUS_LAUNCHER) if not os.access(tool, os.X_OK)]
    missing += missing_tools(["dbus-daemon", "dbus-send", "pulseaudio", "speech-dispatcher"])
    if missing:
        return "not installed: " + " ".join(missing)
    # The settings of the test's own (speech on, keys not echoed) are given with --user-prefs,
    # which Orca 51 no longer has.
    usage = subprocess.run([ORCA, "--help"], capture_output=True, text=True, timeout=60)
    if "--user-prefs" not in usage.stdout + usage.stderr:
        return "this Orca has no --user-prefs option, to start it with the test's own settings"
    return None
