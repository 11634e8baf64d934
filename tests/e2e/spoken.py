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

import os
import re
import shutil
import signal
import sys
import time

sys.dont_write_bytecode = True  # the tests run from the source tree: leave nothing in it
from harness.desktop import END_MESSAGE, OPTIONS, Desktop, Failure, check, on_desktop, wait_for
from harness.peers import SPOKEN_BUTTON
from harness.orca import OrcaSession, synthesised, unavailable
from harness.script import Skipped, main
from harness.steps import started_program, work_elsewhere

# A push button's role as Orca says it: "push button" (at-spi2-core 2.46), "button" (2.56).
BUTTON = SPOKEN_BUTTON


def started(desktop, program):
    reader = OrcaSession(desktop)
    speech = reader.speech
    speech.mark()
    palvrin = started_program(desktop, program)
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
    work_elsewhere(desktop)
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


def run(arguments):
    why = unavailable()
    if why:
        raise Skipped(why)

    def scenario(desktop):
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
    on_desktop(Desktop(arguments.artifacts, "orca-" + arguments.scenario), scenario)


if __name__ == "__main__":
    sys.exit(main(__doc__, run, SCENARIOS, OPTIONS))
