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
import signal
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
# What Orca writes as it starts listening: Orca 43, Orca 48.
STARTED_LINES = ("ORCA: Starting registry", "ORCA: Starting Atspi main event loop")
# A push button's role as Orca says it: "push button" (at-spi2-core 2.46), "button" (2.56).
BUTTON = r"(?:push )?button"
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
        # Its last words as it starts (Orca 43's, Orca 48's): it listens from then on.
        wait_for(lambda: self.orca.poll() is not None
                 or any(line in self.speech.text() for line in STARTED_LINES),
                 "Orca to start", 60)
        check(self.orca.poll() is None, "Orca ended")


# What the speech server hands its synthesiser, and when: its log at level 5.
SYNTHESISED = re.compile(r"^\[(\w+ \w+ +\d+ [\d:]+ \d+) : (\d+)\] speechd: +Command sent to "
                         r"output module: \|<speak>(.*?)</speak>\|", re.MULTILINE)


def synthesised(reader, after):
    """The texts the speech server handed the synthesiser since `after` (time.time()), with the
    times it did."""
    with open(os.path.join(reader.speech_log, "speech-dispatcher.log"), errors="replace") as log:
        text = log.read()
    found = []
    for when, micro, said in SYNTHESISED.findall(text):
        at = time.mktime(time.strptime(when, "%a %b %d %H:%M:%S %Y")) + int(micro) / 1e6
        if at >= after:
            found.append((at, re.sub(r"<[^>]*>", "", said)))
    return found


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


def first_heard(speech):
    """The first utterance since the mark, without a notification's role (Orca 48 says the role
    as an utterance of its own, Orca 43 before the words); empty for none."""
    heard = [u for u in speech.since() if u.strip(" .") != "notification"]
    return re.sub(r"^notification ", "", heard[0]) if heard else ""


def first_is_the_state(speech, words):
    """The first utterance since the mark tells the state (a notification says its role
    first), and no other utterance tells the time left twice over."""
    heard = [u for u in speech.since() if u.strip(" .") != "notification"]
    if not first_heard(speech).startswith(words):
        return False
    times = [u for u in heard if re.search(r"\d+ secondes?|minutes? restantes?", u)]
    return len(times) <= 1


def time_left(utterance):
    """The time left an utterance tells, in seconds ("1 minute 57 secondes restantes": 117), or
    None."""
    found = re.search(r"(?:(\d+) minutes? ?)?(?:(\d+) secondes? )?restantes?", utterance)
    if not found or not (found.group(1) or found.group(2)):
        return None
    return int(found.group(1) or 0) * 60 + int(found.group(2) or 0)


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
    heard = speech.wait(lambda u: re.search(BUTTON, u), "Start as the focus reaches it")
    check(re.match("Start " + BUTTON, heard), "Tab to Start spoke %r" % heard)
    speech.wait(lambda u: "Démarrer" in u, "Start's description")

    press(desktop, speech, "space")
    check(palvrin.wait_calls(5, "DTR raised by Start")[4:] == ["DTR 1"], "Start made no DTR 1")
    # The state first, in the presentation of Stop, where the focus goes: the time once.
    heard = speech.wait(lambda u: "Stop" in u, "Stop as the focus reaches it")
    # The time as it stands when Orca reads it: a tick may have come by then.
    check(first_is_the_state(speech, "Exposition en cours, ")
          and re.match(r"Exposition en cours, (2 minutes|1 minute 5\d secondes) restantes",
                       speech.since()[0]), "Start spoke %s" % speech.since())

    # Running: nothing each second.
    heard = utterances_over(speech, 3)
    check(len(heard) <= 1, "3 s of running spoke %s" % heard)

    press(desktop, speech, "KP_Enter")
    heard = speech.wait(lambda u: "Exposition en cours" in u, "the time left on Where Am I")
    check(re.match(r"Exposition en cours, 1 minute \d+ secondes restantes Stop " + BUTTON,
                   heard), "Where Am I spoke %r" % heard)
    check(palvrin.calls()[-1] == "DTR 1", "Where Am I worked the lamp: %s" % palvrin.calls())

    # The focus is on Stop, where Start's press left it.
    press(desktop, speech, "space")
    wait_for(lambda: palvrin.calls()[-1] == "DTR 0", "DTR lowered by Stop", 30)
    speech.wait(lambda u: re.search(r"Exposition en pause, lampe éteinte, 1 minute \d+ "
                                    r"secondes restantes", u), "the pause with the time left")
    # Once, first, and the focus left on Stop: nothing said of another control.
    told = [u for u in speech.since() if "Exposition en pause" in u]
    check(len(told) == 1 and first_is_the_state(speech, "Exposition en pause")
          and not re.search(BUTTON + "|scroll bar", " ".join(speech.since())),
          "Stop spoke %s" % speech.since())
    paused_at = time_left(told[0])
    # The time stands still while paused: a screen reader that read it earlier and kept it
    # would say another.
    press(desktop, speech, "KP_Enter")
    heard = speech.wait(lambda u: "Exposition en pause" in u,
                        "the state on Where Am I while paused")
    check(time_left(heard) == paused_at,
          "Where Am I while paused spoke %r, paused with %d s left" % (heard, paused_at))
    check(palvrin.calls()[-1] == "DTR 0", "Where Am I worked the lamp: %s" % palvrin.calls())

    press(desktop, speech, "shift+Tab")
    speech.wait(lambda u: re.search("Start " + BUTTON, u), "Start as the focus comes back to it")
    speech.wait(lambda u: "Démarrer" in u, "Start's description")
    press(desktop, speech, "space")
    wait_for(lambda: palvrin.calls()[-1] == "DTR 1", "DTR raised by the resume", 30)
    speech.wait(lambda u: "Stop" in u, "Stop as the focus reaches it")
    # The time left at the pause, or a second less where a tick came before Orca read it.
    check(first_is_the_state(speech, "Exposition en cours, 1 minute")
          and time_left(first_heard(speech)) in (paused_at, paused_at - 1),
          "the resume spoke %s, paused with %d s left" % (speech.since(), paused_at))

    press(desktop, speech, "Tab")
    speech.wait(lambda u: re.search("Cancel " + BUTTON, u), "Cancel as the focus reaches it")
    speech.wait(lambda u: "Annuler" in u, "Cancel's description")
    press(desktop, speech, "space")
    wait_for(lambda: palvrin.calls()[-1] == "DTR 0", "DTR lowered by Cancel", 30)
    speech.wait(lambda u: "annulée" in u, "the cancel")
    check(first_is_the_state(speech, "Exposition annulée, lampe éteinte"),
          "Cancel spoke %s" % speech.since())
    print("--- Orca spoke\n" + "\n".join(reader.speech.all()))


def end(desktop, program):
    """An exposure of 5 s to its end while the user works in another window: the end box is
    spoken, and not as a cancel."""
    reader, palvrin = started(desktop, program)
    speech = reader.speech
    press(desktop, speech, "Tab", *["Right"] * 5, "Tab", "space")
    check(palvrin.wait_calls(5, "DTR raised by Start")[4:] == ["DTR 1"], "Start made no DTR 1")
    # The time as it stands when Orca reads it: a tick may have come by then.
    speech.wait(lambda u: re.match(r"Exposition en cours, \d secondes? restantes?", u),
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


def key_late(reader, desktop, key):
    """A key with Orca held up (SIGSTOP) for 150 ms around it, as a busy machine holds it: Qt's
    bridge waits 100 ms for the screen reader's answer, then hands the key to the window."""
    reader.orca.send_signal(signal.SIGSTOP)
    try:
        desktop.keys(key)
        time.sleep(0.15)
    finally:
        reader.orca.send_signal(signal.SIGCONT)


def handed_on(desktop):
    """How many keys Qt's bridge has handed to the window for want of an answer."""
    return desktop.log("palvrin").count("keyEventError")


def late(desktop, program):
    """Where Am I (keypad Enter) with Orca answering late, three times on Stop while running and
    three times on Start while paused: the lamp stays as it was."""
    reader, palvrin = started(desktop, program)
    speech = reader.speech
    press(desktop, speech, "Right", "Tab", "Tab", "space")
    check(palvrin.wait_calls(5, "DTR raised by Start")[4:] == ["DTR 1"], "Start made no DTR 1")
    speech.wait(lambda u: "Stop" in u, "Stop as the focus reaches it")

    def where_am_i_late(on, lamp):
        for _ in range(3):
            since, handed = len(palvrin.calls()), handed_on(desktop)
            seen = len(reader.speech.text())
            key_late(reader, desktop, "KP_Enter")
            time.sleep(1.5)
            made = palvrin.calls()[since:]
            check(all(call == "DTR %d" % lamp for call in made),
                  "Where Am I on %s, Orca late, made %s" % (on, made))
            # Else the key never reached the window, and the test proved nothing, unless the
            # screen reader takes its keys from the display itself (Orca 48, which grabs them):
            # then the program never gets them, late or not.
            check(handed_on(desktop) > handed or "KP_Enter" in reader.speech.text()[seen:],
                  "neither did Qt's bridge hand the key on, nor did Orca take it")

    where_am_i_late("Stop", 1)  # each tick raises DTR again: it must never fall
    press(desktop, speech, "space")
    wait_for(lambda: palvrin.calls()[-1] == "DTR 0", "DTR lowered by Stop", 30)
    press(desktop, speech, "shift+Tab")
    speech.wait(lambda u: "Démarrer" in u, "Start as the focus comes back to it")
    where_am_i_late("Start", 0)
    print("--- Orca spoke\n" + "\n".join(reader.speech.all()))


def delay(desktop, program):
    """What reaches the synthesiser (espeak-ng, through the speech server) after Start, Stop,
    the resume and Cancel: the lamp's new state first, the time left once. The delay from each
    key to it is printed: a goal, measured here, not judged."""
    reader, palvrin = started(desktop, program)
    speech = reader.speech
    press(desktop, speech, "Right", "Tab", *["Right"] * 5, "Tab")
    speech.wait(lambda u: "Démarrer" in u, "Start as the focus reaches it")
    steps = [("space", "Start", "Exposition en cours, 1 minute", "DTR 1"),
             ("space", "Stop", "Exposition en pause, lampe éteinte", "DTR 0"),
             ("shift+Tab", None, "Démarrer", None),
             ("space", "the resume", "Exposition en cours", "DTR 1"),
             ("Tab", None, "Annuler", None),
             ("space", "Cancel", "Exposition annulée, lampe éteinte", "DTR 0")]
    delays = []
    for key, operation, words, line in steps:
        time.sleep(4)  # what the last step said has been spoken out
        at = time.time()
        press(desktop, speech, key)
        if line:
            wait_for(lambda: palvrin.calls()[-1] == line, "%s by %s" % (line, operation), 30)
        got = wait_for(lambda: [t for t in synthesised(reader, at) if words in t[1]],
                       "%r at the synthesiser" % words, 60)
        if not operation:
            continue
        time.sleep(3)
        # A notification's role first (Orca 48 says it as an utterance of its own).
        texts = [t for t in synthesised(reader, at) if t[1].strip(" .") != "notification"]
        check(texts[0][1].startswith(("notification " + words, words)),
              "after %s the synthesiser got first %s" % (operation, texts))
        times = [t for _, t in texts if re.search(r"\d+ secondes?|minutes? restantes?", t)]
        check(len(times) <= 1, "after %s the time left was spoken twice: %s" % (operation, texts))
        delays.append("%s %.2f s" % (operation, got[0][0] - at))
    print("--- key to the state at the synthesiser: " + ", ".join(delays))


def flat_review(desktop, program):
    """Orca's flat review (keypad 8, its current line) reads each selector by its name and value."""
    reader, palvrin = started(desktop, program)
    speech = reader.speech
    press(desktop, speech, "Right", "Right")
    speech.wait(lambda u: u.strip(" .") == "2", "the minutes' new value")
    for name, value, tab in (("Réglage des minutes", 2, []), ("Réglage des secondes", 0, ["Tab"])):
        if tab:
            press(desktop, speech, *tab)
            speech.wait(lambda u: name in u, "the focus on " + name)
        press(desktop, speech, "KP_Up")
        heard = speech.wait(lambda u: "%s %d" % (name, value) in u, "%s in flat review" % name)
        check("percent" not in heard, "flat review read %r" % heard)
    print("--- Orca spoke\n" + "\n".join(reader.speech.all()))


SCENARIOS = {"road": road, "end": end, "late": late, "delay": delay,
             "flat-review": flat_review}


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
