# SPDX-License-Identifier: GPL-3.0-or-later
"""A private PulseAudio sound server with a null sink, and a recording of what it plays, for
hearing the end of an exposure.

The server runs in the test's own folder (HOME, XDG_RUNTIME_DIR), where the program finds it as
it finds the session's. Its null sink plays nothing aloud; parec records the sink's monitor, each
block stamped with the monotonic clock as it arrives, so that a moment of the simulated record
(DTR 0) can be found in the sound. sox measures it.
"""

import os
import re
import subprocess
import threading
import time

from .desktop import Failure, check, wait_for

TOOLS = ["pulseaudio", "pactl", "parec", "sox"]
BELL = "/usr/share/sounds/freedesktop/stereo/bell.oga"
RATE = 44100
SINK = "palvrin-test"
# The loudest sample of a stretch that counts as sound, of 32767; the null sink's silence is 0.
HEARD = 0.01


class SoundServer:
    """PulseAudio with a null sink, and parec recording its monitor. With `x11_display`, the
    server also plays the freedesktop bell for that X display's bell (module-x11-bell), as a
    desktop's sound server does."""

    def __init__(self, start, log, env, x11_display=None):
        self.start, self.log, self.env = start, log, env
        self.x11_display = x11_display

    def __enter__(self):
        env = dict(self.env)
        env.pop("PULSE_CLIENTCONFIG", None)
        self.server = self.start("pulseaudio", [
            "pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
            "--log-target=stderr", "-L", "module-native-protocol-unix",
            "-L", "module-null-sink sink_name=%s" % SINK], env=env)
        wait_for(lambda: self.server.poll() is not None or self._pactl("info").returncode == 0,
                 "the sound server", 15)
        check(self.server.poll() is None, "the sound server ended: " + self.log("pulseaudio"))
        self._check_pactl("set-default-sink", SINK)
        if self.x11_display:
            self._check_pactl("upload-sample", BELL, "x11-bell")
            self._check_pactl("load-module", "module-x11-bell", "display=" + self.x11_display,
                              "sample=x11-bell", "sink=" + SINK)
        self.raw = bytearray()
        self.blocks = []  # (monotonic seconds at arrival, bytes recorded by then)
        self.recorder = subprocess.Popen(
            ["parec", "-d", SINK + ".monitor", "--raw", "--format=s16le", "--channels=1",
             "--rate=%d" % RATE, "--latency-msec=20"], env=self.env, stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        wait_for(lambda: self.blocks, "the recording to start", 10)
        return self

    def __exit__(self, *exception):
        if self.recorder.poll() is None:
            self.recorder.terminate()
        self.recorder.wait(5)
        self.reader.join(5)

    def _pactl(self, *arguments):
        return subprocess.run(["pactl"] + list(arguments), env=self.env, capture_output=True,
                              text=True, timeout=15)

    def client_names(self):
        """The application names of the clients connected to the server now."""
        return re.findall(r'application\.name = "([^"]*)"', self._pactl("list", "clients").stdout)

    def _check_pactl(self, *arguments):
        result = self._pactl(*arguments)
        check(result.returncode == 0, "pactl %s: %s" % (" ".join(arguments), result.stderr))

    def _read(self):
        while True:
            block = os.read(self.recorder.stdout.fileno(), 4096)
            if not block:
                return
            self.raw += block
            self.blocks.append((time.monotonic(), len(self.raw)))

    def wait_recorded(self, until):
        """Waits until the recording reaches the monotonic time `until`."""
        wait_for(lambda: self.blocks[-1][0] >= until + 0.05, "the recording", until
                 - time.monotonic() + 5)

    def sample_at(self, stamp):
        """The recording's sample of a monotonic time. Each block comes in some latency after
        its last sample, never before: the block that came in soonest after it gives the start
        of the recording most closely."""
        start = min(arrived - length / 2 / RATE for arrived, length in self.blocks)
        return int((stamp - start) * RATE)

    def loudest(self, begin, end, folder):
        """The loudest sample from `begin` to `end` (monotonic seconds), of 1.0, by sox."""
        check(self.sample_at(end) > max(0, self.sample_at(begin)),
              "nothing recorded from %.3f to %.3f" % (begin, end))
        return self._stat(begin, end, folder, "Maximum amplitude:")

    def frequency(self, begin, end, folder):
        """The rough frequency of the sound from `begin` to `end` (monotonic seconds), in Hz,
        by sox."""
        return self._stat(begin, end, folder, "Rough   frequency:")

    def _stat(self, begin, end, folder, field):
        """One figure of sox's stat of the recording from `begin` to `end`."""
        first, last = max(0, self.sample_at(begin)), self.sample_at(end)
        path = os.path.join(folder, "sound.raw")
        with open(path, "wb") as raw:
            raw.write(self.raw[2 * first:2 * last])
        result = subprocess.run(["sox", "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16",
                                 "-c", "1", path, "-n", "stat"], capture_output=True, text=True)
        for line in result.stderr.splitlines():
            if line.startswith(field):
                return float(line.split(":")[1])
        raise Failure("sox stat: " + result.stderr)

    def onset(self, begin, end, folder):
        """Seconds from `begin` to the first sound before `end`, by sox's silence effect, or None
        when there is none."""
        first, last = max(0, self.sample_at(begin)), self.sample_at(end)
        path = os.path.join(folder, "sound.raw")
        with open(path, "wb") as raw:
            raw.write(self.raw[2 * first:2 * last])
        result = subprocess.run(["sox", "-t", "raw", "-r", str(RATE), "-e", "signed", "-b", "16",
                                 "-c", "1", path, "-t", "raw", "-", "silence", "1", "5s",
                                 "%g%%" % (100 * HEARD)], capture_output=True)
        kept = len(result.stdout) // 2
        return None if kept == 0 else (last - first - kept) / RATE


def heard_at_end(server, end_stamp, folder, what):
    """The sound within 1.5 s after DTR 0 at `end_stamp`, and silence in the second before it:
    the sound is the end's. The recording's times are known to some 0.05 s (the recorder's
    latency), so the silence is looked for until 0.1 s before DTR 0. Gives the seconds from DTR 0
    to the sound."""
    margin = 0.1
    server.wait_recorded(end_stamp + 1.5)
    before = server.loudest(end_stamp - 1.0, end_stamp - margin, folder)
    check(before < HEARD, "%s: sound before the end (loudest %.3f)" % (what, before))
    onset = server.onset(end_stamp - margin, end_stamp + 1.5, folder)
    check(onset is not None, "%s: no sound within 1.5 s after DTR 0 (loudest %.4f)"
          % (what, server.loudest(end_stamp, end_stamp + 1.5, folder)))
    print("%s: sound %.0f ms after DTR 0 (to some 50 ms)" % (what, 1000 * (onset - margin)))
    return onset - margin
