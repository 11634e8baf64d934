# SPDX-License-Identifier: GPL-3.0-or-later
"""The end sound natively on weston, where Qt's Wayland platform has no bell: heard through the
session's sound server, and following the user's sound settings."""

import os

from harness import sound
from harness.desktop import check, wait_for
from harness.script import run
from controls import Controls, quit_ends_low, start


def one_second_end(program, controls):
    """A one-second exposure to its end box: gives the time of its DTR 0."""
    count = len(program.calls())
    controls.set_value(controls.seconds, 1)
    controls.press(controls.start)
    wait_for(controls.box, "the end box", 10)
    end = program.lines()[-1]
    check(end[1] == "DTR 0" and len(program.calls()) > count,
          "a one-second exposure ended with %s" % end[1])
    return end[0]


def native_sound(session, program_path):
    """Qt's Wayland platform has no bell: the desktop's bell sound comes through the session's
    sound server (PulseAudio here, with no x11-bell module) within 1.5 s after DTR 0."""
    with sound.SoundServer(session._start, session.log, session.env) as server:
        program = start(session, program_path, "wayland")
        controls = Controls(program)
        end = one_second_end(program, controls)
        sound.heard_at_end(server, end, session.folder, "the Wayland end sound")
        controls.press_ok()
        quit_ends_low(program, controls, 8)
    check(not [line for line in session.log("palvrin").splitlines() if "sound" in line.lower()
               or line.startswith("ALSA lib")],
          "standard error: %s" % session.log("palvrin"))


TONE = 1000  # Hz: the test theme's bell, told apart from the freedesktop one by its pitch


def sound_theme(home, name):
    """A sound theme of the user's own whose bell is a plain tone, made with sox."""
    folder = os.path.join(home, ".local", "share", "sounds", name)
    os.makedirs(os.path.join(folder, "stereo"))
    with open(os.path.join(folder, "index.theme"), "w") as index:
        index.write("[Sound Theme]\nName=%s\nDirectories=stereo\n\n[stereo]\n"
                    "OutputProfile=stereo\n" % name)
    run(["sox", "-n", "-r", "44100", "-c", "1", "-b", "16",
         os.path.join(folder, "stereo", "bell-window-system.wav"),
         "synth", "0.4", "sine", str(TONE), "vol", "0.5"])


def gsettings_set(session, key, value):
    """The user's sound setting, written as the desktop's settings panel writes it (through
    dconf, which the session bus starts)."""
    run(["gsettings", "set", "org.gnome.desktop.sound", key, value], env=session.env,
        timeout=30)


def native_sound_settings(session, program_path):
    """The user's sound settings, followed where the program plays the end sound itself: with
    event sounds off, none; back on with a theme of the user's chosen, that theme's bell. Both
    in one run: they are read at each end."""
    sound_theme(session.env["HOME"], "palvrin-test")
    with sound.SoundServer(session._start, session.log, session.env) as server:
        gsettings_set(session, "event-sounds", "false")
        program = start(session, program_path, "wayland")
        controls = Controls(program)
        end = one_second_end(program, controls)
        server.wait_recorded(end + 1.5)
        loudest = server.loudest(end - 0.5, end + 1.5, session.folder)
        check(loudest < sound.HEARD, "a sound with event sounds off (loudest %.3f)" % loudest)
        controls.press_ok()

        gsettings_set(session, "event-sounds", "true")
        gsettings_set(session, "theme-name", "palvrin-test")
        end = one_second_end(program, controls)
        onset = sound.heard_at_end(server, end, session.folder, "the user's theme's bell")
        pitch = server.frequency(end + onset, end + onset + 0.3, session.folder)
        print("the bell's pitch: %.0f Hz" % pitch)
        check(abs(pitch - TONE) < TONE * 0.05, "the bell's pitch is %.0f Hz, not the theme's %d"
              % (pitch, TONE))
        controls.press_ok()
        quit_ends_low(program, controls, 12)
    check(not [line for line in session.log("palvrin").splitlines() if "sound" in line.lower()
               or "GLib" in line or "GSettings" in line],
          "standard error: %s" % session.log("palvrin"))

