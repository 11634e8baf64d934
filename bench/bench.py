#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Benchmarks of the program as a user meets it: exposure accuracy, start-up, memory, and what
waiting costs. The real program runs on private X desktops (Xvfb and openbox, from the
end-to-end tests' helpers), on the simulated interface, worked with the mouse and keys.

    bench.py --program BUILD/bin/palvrin --tools BUILD/bench/bin [--quick] [--output FILE]

Prints four tables in Markdown, each figure beside its reference measured in the same run, and
the machine they ran on. Nothing here asserts a time: the figures are for reading.
"""

import argparse
import json
import os
import platform
import statistics
import subprocess
import sys
import threading
import time

sys.dont_write_bytecode = True  # no byte code left in the source tree

from harness.desktop import (BOX_TITLE, CONTROLS, Desktop, Failure,  # noqa: E402
                             missing_tools, wait_for)

REFERENCE_TITLE = "^Reference$"
REFERENCE_QUIT = (216, 104, 65, 25)
ARTIFACTS = os.path.join(os.environ.get("TMPDIR", "/tmp"), "palvrin-bench-screens")


# --- What the kernel says about a process -----------------------------------------------------

def cpu_ns(pid):
    """On-CPU time of all the process's threads, in nanoseconds (the scheduler's own count)."""
    total = 0
    tasks = "/proc/%d/task" % pid
    for task in os.listdir(tasks):
        try:
            with open(os.path.join(tasks, task, "schedstat")) as stat:
                total += int(stat.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return total


def cpu_ticks_ms(pid):
    """utime + stime from /proc/<pid>/stat, in ms: the same, at the clock tick's resolution."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rpartition(")")[2].split()
    return (int(fields[11]) + int(fields[12])) * 1000.0 / os.sysconf("SC_CLK_TCK")


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise Failure("no VmHWM for process %d" % pid)


def settle(pid, quiet_ms=0.5, span=0.3, timeout=15.0):
    """Waits until the process has used less than quiet_ms of CPU over span seconds."""
    deadline = time.monotonic() + timeout
    before = cpu_ns(pid)
    while time.monotonic() < deadline:
        time.sleep(span)
        now = cpu_ns(pid)
        if now - before < quiet_ms * 1e6:
            return
        before = now
    raise Failure("process %d never went quiet" % pid)


class MachineLoad:
    """How busy the whole machine was between two moments, from /proc/stat."""

    def __init__(self):
        self.start = self._sample()
        self.load_start = os.getloadavg()[0]

    @staticmethod
    def _sample():
        with open("/proc/stat") as stat:
            values = [int(v) for v in stat.readline().split()[1:]]
        idle = values[3] + values[4]
        steal = values[7] if len(values) > 7 else 0
        return sum(values[:8]), idle, steal

    def busy(self):
        """The share of the machine's time that was not idle, 0 to 1."""
        total, idle, _ = (b - a for a, b in zip(self.start, self._sample()))
        return (total - idle) / max(total, 1)

    def describe(self):
        total, idle, steal = (b - a for a, b in zip(self.start, self._sample()))
        total = max(total, 1)
        return "machine %.0f%% busy (steal %.0f%%), load average %.1f → %.1f" % (
            100.0 * (total - idle) / total, 100.0 * steal / total, self.load_start,
            os.getloadavg()[0])


# --- Working the program -------------------------------------------------------------------

def wait_focus(desktop, window, what):
    wait_for(lambda: desktop.x("xdotool", "getwindowfocus").strip() == window,
             "the focus on " + what)


def focus_window(desktop, window):
    """Keys go where the focus is: asks the window manager for it if the window lacks it."""
    try:
        wait_focus(desktop, window, "the main window")
    except Failure:
        desktop.x("xdotool", "windowactivate", "--sync", window)
        wait_focus(desktop, window, "the main window")


def select(desktop, palvrin, seconds):
    """Moves the scroll bars from 00:00 to the duration with the arrow keys.

    The focus is on MinScrol after start-up and after every reset; Tab leads to SecScrol. Keys
    rather than clicks on the arrows: quick clicks can be taken for double clicks.
    """
    minutes, rest = divmod(seconds, 60)
    focus_window(desktop, palvrin.window)
    desktop.x("xdotool", "key", "--clearmodifiers", "--delay", "15",
              *(["Right"] * minutes + ["Tab"] + ["Right"] * rest))


def sleep_until(moment):
    left = moment - time.monotonic()
    if left > 0:
        time.sleep(left)


class SelectionMissed(Failure):
    """The exposure ran, but not for the duration the keys should have picked."""


MISSED = []  # what SelectionMissed said each time, for the report
GUARDED = []  # the exposures whose lamp the guard switched off, for the report


class Exposure:
    """One exposure's line calls, read from the simulated interface's record."""

    def __init__(self, seconds, lines):
        self.seconds = seconds
        calls = [(stamp, call) for stamp, call in lines]
        highs = [stamp for stamp, call in calls if call == "DTR 1"]
        lows = [stamp for stamp, call in calls if call == "DTR 0"]
        # When the last tick comes later than the lamp guard's grace, the guard has switched the
        # lamp off: that tick's DTR 1 is not sent, and its own DTR 0 follows the guard's.
        guarded = len(lows) == 2 and [c for _, c in calls[-2:]] == ["DTR 0", "DTR 0"]
        lit = calls[:-2] if guarded else calls[:-1]
        if not lows or calls[-1][1] != "DTR 0" or any(c != "DTR 1" for _, c in lit):
            raise Failure("a %d s exposure made %s" % (seconds, [c for _, c in calls]))
        if len(highs) != seconds + (0 if guarded else 1):
            raise SelectionMissed("%d s picked, %d ticks counted" % (
                seconds, len(highs) - (0 if guarded else 1)))
        self.start = highs[0]
        # The last tick's own DTR 0 comes straight after the DTR 1 it did not send.
        self.ticks = highs[1:] + (lows[1:] if guarded else [])
        self.end = lows[0]
        if guarded:
            GUARDED.append("%d s, its last tick %.1f ms late" % (
                seconds, (lows[1] - highs[0] - seconds) * 1000.0))
        self.high_ms = (self.end - self.start) * 1000.0
        self.error_ms = self.high_ms - seconds * 1000.0
        self.deviations_ms = [(t - self.start - k) * 1000.0 for k, t in enumerate(self.ticks, 1)]


def run_exposure(desktop, palvrin, seconds, during=None):
    """An exposure of `seconds`, done again if the selection missed (at most twice more)."""
    for _ in range(3):
        try:
            return expose_once(desktop, palvrin, seconds, during)
        except SelectionMissed as missed:
            MISSED.append(str(missed))
    raise Failure("the selection of %d s missed three times running" % seconds)


def expose_once(desktop, palvrin, seconds, during):
    """Selects the duration, Start, waits for the end, OK on the box. Gives the Exposure.

    `during(start)` runs while the lamp is on, with the monotonic time of the Start's DTR 1.
    """
    since = len(palvrin.lines())
    select(desktop, palvrin, seconds)
    left, top = palvrin.origin()
    x, y, w, h = CONTROLS["BtnStart"]
    desktop.click_at(left + x + w // 2, top + y + h // 2)
    started = wait_for(lambda: [s for s, c in palvrin.lines()[since:] if c == "DTR 1"],
                       "Start's DTR 1")[0]
    if during:
        during(started)
    # Only the record is read meanwhile: no tool runs against the desktop while it counts.
    sleep_until(started + seconds - 0.5)
    wait_for(lambda: any(c == "DTR 0" for _, c in palvrin.lines()[since:]),
             "the end of a %d s exposure" % seconds, timeout=30)
    box = palvrin.wait_box()
    # Read once the box is open: the last tick's calls are all in, the reset's not yet.
    lines = palvrin.lines()[since:]
    wait_focus(desktop, box, "the end box")
    desktop.keys("Return")
    # Only the box's going matters here: the next exposure is worked with the mouse.
    wait_for(lambda: not desktop.windows(BOX_TITLE), "the end box to close")
    # The box's OK puts the window back to idle, which lowers the line once more.
    wait_for(lambda: palvrin.calls()[since:].count("DTR 0") >= 2, "the reset after the box")
    return Exposure(seconds, lines)


def start_program(desktop, program):
    palvrin = desktop.start_program(program, com1="none", com2="sim")
    palvrin.wait_window()
    wait_focus(desktop, palvrin.window, "the main window")
    settle(palvrin.process.pid)
    return palvrin


def quit_program(desktop, palvrin):
    left, top = palvrin.origin()
    x, y, w, h = CONTROLS["BtnQuit"]
    desktop.click_at(left + x + w // 2, top + y + h // 2)
    if palvrin.wait_exit() != 0:
        raise Failure("the program did not end cleanly")


class Reference:
    def __init__(self, desktop, binary, *arguments):
        self.desktop = desktop
        self.process = desktop.start_other("reference", [binary] + list(arguments))
        self.window = None

    def wait_window(self):
        self.window = wait_for(lambda: self.desktop.windows(REFERENCE_TITLE),
                               "the reference's window")[0]
        settle(self.process.pid)

    def quit(self):
        left, top, _, _ = self.desktop.geometry(self.window)
        x, y, w, h = REFERENCE_QUIT
        self.desktop.click_at(left + x + w // 2, top + y + h // 2)
        try:
            status = self.process.wait(10)
        except subprocess.TimeoutExpired:
            raise Failure("the reference did not end")
        if status != 0:
            raise Failure("the reference ended with %d" % status)


# --- Start-up and memory -------------------------------------------------------------------

def time_to_map(desktop, mapwait, launch):
    """Launches with `launch()` and gives the seconds until the server maps its window."""
    waiter = subprocess.Popen([mapwait, "30"], env=desktop.env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    try:
        if waiter.stdout.readline().strip() != "ready":
            raise Failure("mapwait: " + waiter.stderr.read())
        launched_at = time.monotonic()
        started = launch()
        answer = waiter.stdout.readline().split()
        if waiter.wait(35) != 0 or not answer:
            raise Failure("mapwait: " + waiter.stderr.read())
        return float(answer[0]) - launched_at, started
    finally:
        if waiter.poll() is None:
            waiter.kill()
            waiter.wait()


class IdleProcesses:
    """A few hundred sleeping processes, each with its entry in /proc, as on a busy desktop:
    the serial-line library looks through /proc for other holders of the port when it opens."""

    def __init__(self, count):
        self.processes = [subprocess.Popen(["sleep", "3600"], stdin=subprocess.DEVNULL)
                          for _ in range(count)]

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        for process in self.processes:
            process.kill()
        for process in self.processes:
            process.wait()


def startup_and_memory(options, results):
    startup_pairs(options, results, "")
    with IdleProcesses(options.idle_processes):
        startup_pairs(options, results, " crowded")


def startup_pairs(options, results, suffix):
    """Alternates the program and the reference on one desktop; the first pair warms caches.
    Memory is measured on the plain machine only."""
    crowded = bool(suffix)
    with Desktop(ARTIFACTS, "bench-startup") as desktop:
        for sample in range(options.startups + 1):
            order = ("program", "reference") if sample % 2 else ("reference", "program")
            for kind in order:
                if kind == "program":
                    seconds, palvrin = time_to_map(
                        desktop, options.mapwait,
                        lambda: desktop.start_program(options.program, com1="none", com2="sim"))
                    palvrin.wait_window()
                    wait_focus(desktop, palvrin.window, "the main window")
                    settle(palvrin.process.pid)
                    if not crowded:
                        before = peak_rss_kib(palvrin.process.pid)
                        run_exposure(desktop, palvrin, 1)
                        settle(palvrin.process.pid)
                        after = peak_rss_kib(palvrin.process.pid)
                    quit_program(desktop, palvrin)
                    if sample:
                        results["startup program" + suffix].append(seconds * 1000.0)
                        if not crowded:
                            results["rss program idle"].append(before / 1024.0)
                            results["rss program"].append(after / 1024.0)
                else:
                    seconds, reference = time_to_map(
                        desktop, options.mapwait, lambda: Reference(desktop, options.reference))
                    reference.wait_window()
                    rss = peak_rss_kib(reference.process.pid)
                    reference.quit()
                    if sample:
                        results["startup reference" + suffix].append(seconds * 1000.0)
                        if not crowded:
                            results["rss reference"].append(rss / 1024.0)


# --- Accuracy and cost while waiting: lanes on desktops of their own, side by side -----------

class Lane:
    """One desktop, one program, a series of measurements run in a thread of its own."""

    def __init__(self, name, setup, work):
        self.name, self.setup, self.work = name, setup, work
        self.error = None
        self.desktop = None

    def prepare(self):
        self.desktop = Desktop(ARTIFACTS, "bench-" + self.name).__enter__()
        self.subject = self.setup(self.desktop)

    def run(self):
        try:
            self.work(self.desktop, self.subject)
        except Exception as error:  # reported by the batch, with the lane's name
            self.error = error

    def close(self):
        if self.desktop:
            self.desktop.__exit__(None, None, None)


def accuracy_lane(options, seconds, count, sink):
    def work(desktop, palvrin):
        for _ in range(count):
            sink.append(run_exposure(desktop, palvrin, seconds))
        quit_program(desktop, palvrin)
    return Lane("%ds" % seconds, lambda d: start_program(d, options.program), work)


def cpu_exposure_lane(options, rounds, sink):
    window = options.cpu_window

    def work(desktop, palvrin):
        for _ in range(rounds):
            figures = {}

            def during(started):
                # Whole ticks only: from half a second after Start to half a second after the
                # last tick inside the window, so neither Start nor the end box is counted.
                sleep_until(started + 0.5)
                figures["ns"], figures["ticks"] = cpu_ns(palvrin.process.pid), cpu_ticks_ms(
                    palvrin.process.pid)
                sleep_until(started + 0.5 + window)
                figures["ns"] = cpu_ns(palvrin.process.pid) - figures["ns"]
                figures["ticks"] = cpu_ticks_ms(palvrin.process.pid) - figures["ticks"]

            run_exposure(desktop, palvrin, window + 1, during)
            sink.append((figures["ns"] / 1e6, figures["ticks"]))
            settle(palvrin.process.pid)
        quit_program(desktop, palvrin)
    return Lane("cpu-exposure", lambda d: start_program(d, options.program), work)


def stall_lane(options, sink, seconds=5, after=1.5, stopped=3.0):
    """An exposure during which the program is stopped (SIGSTOP) for a while, then let go."""
    def work(desktop, palvrin):
        def during(started):
            sleep_until(started + after)
            palvrin.stopped_for(stopped)

        for _ in range(options.stall_rounds):
            sink.append(run_exposure(desktop, palvrin, seconds, during))
        quit_program(desktop, palvrin)
    return Lane("stall", lambda d: start_program(d, options.program), work)


class TimerLane:
    """The bare timer, beside the program's lanes in the same batch: how late this machine wakes
    a program that does nothing else, the limit the program's ticks are held to."""

    def __init__(self, binary, count, sink):
        self.binary, self.count, self.sink = binary, count, sink
        self.name = "bare-timer"
        self.error = None

    def prepare(self):
        pass

    def run(self):
        try:
            done = subprocess.run([self.binary, str(self.count)], capture_output=True, text=True,
                                  timeout=self.count + 60)
            if done.returncode != 0:
                raise Failure("baretimer: " + done.stderr.strip())
            self.sink.extend(float(value) for value in done.stdout.split())
        except Exception as error:  # reported by the batch, with the lane's name
            self.error = error

    def close(self):
        pass


def idle_lane(name, setup, finish, options, rounds, sink):
    def work(desktop, subject):
        pid = subject.process.pid
        for _ in range(rounds):
            ns, ticks = cpu_ns(pid), cpu_ticks_ms(pid)
            time.sleep(options.cpu_window)
            sink.append(((cpu_ns(pid) - ns) / 1e6, cpu_ticks_ms(pid) - ticks))
        finish(desktop, subject)
    return Lane(name, setup, work)


def start_reference(desktop, binary, *arguments):
    reference = Reference(desktop, binary, *arguments)
    reference.wait_window()
    return reference


def batch(options, loaded, results):
    label = "loaded" if loaded else "idle"
    lanes = []
    for seconds in options.durations:
        sink = results.setdefault(("accuracy", label, seconds), [])
        lanes.append(accuracy_lane(options, seconds, options.counts[seconds], sink))
    lanes.append(TimerLane(options.baretimer, max(options.durations),
                           results.setdefault(("timer", label), [])))
    if not loaded:
        lanes.append(stall_lane(options, results["stall"]))
        lanes.append(cpu_exposure_lane(options, options.cpu_rounds, results["cpu exposure"]))
        lanes.append(idle_lane("cpu-idle", lambda d: start_program(d, options.program),
                               quit_program, options, options.cpu_rounds, results["cpu idle"]))
        lanes.append(idle_lane("cpu-reference", lambda d: start_reference(d, options.reference),
                               lambda d, r: r.quit(), options, options.cpu_rounds,
                               results["cpu reference"]))
        lanes.append(idle_lane("cpu-countdown",
                               lambda d: start_reference(d, options.reference, "--countdown"),
                               lambda d, r: r.quit(), options, options.cpu_rounds,
                               results["cpu countdown"]))
    spin = None
    try:
        # One desktop at a time, so that no start-up disturbs another lane's counting.
        for lane in lanes:
            lane.prepare()
        if loaded:
            spin = subprocess.Popen([options.spin, str(os.cpu_count()), "900"])
            time.sleep(1.0)
        load = MachineLoad()
        threads = [threading.Thread(target=lane.run, name=lane.name) for lane in lanes]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        results["conditions"].append("%s batch: %s" % (label, load.describe()))
        if not loaded:
            results["idle batch busy"].append(load.busy())
    finally:
        if spin:
            spin.terminate()
            spin.wait()
        for lane in lanes:
            lane.close()
    failed = [lane for lane in lanes if lane.error]
    if failed:
        raise Failure("; ".join("%s: %s" % (lane.name, lane.error) for lane in failed))


# --- Tables ---------------------------------------------------------------------------------

def spread(values, digits=1):
    if not values:
        return "–", "–", "–"
    form = "%%.%df" % digits
    return (form % min(values), form % statistics.median(values), form % max(values))


def ratio(a, b):
    return "%.2f×" % (statistics.median(a) / statistics.median(b)) if a and b else "–"


def tables(options, results):
    out = []
    out.append("### 1. Exposure accuracy (simulated record)\n")
    out.append("Time DTR stays high minus N × 1000 ms, in ms (runs: how many exposures).\n")
    out.append("| N | cores | runs | min | median | max |")
    out.append("|---:|---|---:|---:|---:|---:|")
    for label in ("idle", "loaded"):
        for seconds in options.durations:
            runs = results.get(("accuracy", label, seconds), [])
            lo, mid, hi = spread([e.error_ms for e in runs], 2)
            cores = "free" if label == "idle" else "both busy"
            out.append("| %d s | %s | %d | %s | %s | %s |" % (seconds, cores, len(runs), lo, mid, hi))
    out.append("")
    out.append("Tick k against start + k × 1000 ms: each tick's deviation, in ms; the last "
               "tick's (median over the runs); and the drift, the trend of the deviation in ms "
               "per 100 ticks (median over the runs of the line fitted to each).\n")
    out.append("| N | cores | ticks | min | median | max | last tick | drift |")
    out.append("|---:|---|---:|---:|---:|---:|---:|---:|")
    for label in ("idle", "loaded"):
        for seconds in options.durations:
            runs = results.get(("accuracy", label, seconds), [])
            deviations = [d for e in runs for d in e.deviations_ms]
            lo, mid, hi = spread(deviations, 2)
            slopes = [least_squares_slope(e.deviations_ms) for e in runs
                      if len(e.deviations_ms) > 1]
            drift = "%.2f" % (100 * statistics.median(slopes)) if slopes else "–"
            last = "%.2f" % statistics.median(e.deviations_ms[-1] for e in runs) if runs else "–"
            cores = "free" if label == "idle" else "both busy"
            out.append("| %d s | %s | %d | %s | %s | %s | %s | %s |" % (
                seconds, cores, len(deviations), lo, mid, hi, last, drift))
    out.append("")
    out.append("Beside them in each batch, a bare timer (a timer file armed at absolute deadlines "
               "1000 ms apart, woken through poll, nothing else to do): each wake-up against its "
               "deadline, in ms.\n")
    out.append("| cores | wake-ups | min | median | max | over 0.5 ms | over 1 ms |")
    out.append("|---|---:|---:|---:|---:|---:|---:|")
    for label in ("idle", "loaded"):
        wakes = results.get(("timer", label), [])
        out.append("| %s | %d | %s | %s | %s | %d | %d |" % (
            (("free" if label == "idle" else "both busy"), len(wakes)) + spread(wakes, 2)
            + (sum(w > 0.5 for w in wakes), sum(w > 1 for w in wakes))))
    out.append("")

    out.append("### 2. Start-up: launch to the window mapped on the X server (ms)\n")
    out.append("| | runs | min | median | max |")
    out.append("|---|---:|---:|---:|---:|")
    for suffix, where in (("", ""), (" crowded", ", %d idle processes" % options.idle_processes)):
        for key, name in (("startup program", "palvrin"), ("startup reference", "reference")):
            values = results[key + suffix]
            out.append("| %s%s | %d | %s | %s | %s |" % ((name, where, len(values))
                                                       + spread(values)))
        out.append("| ratio of medians%s | | | %s | |" % (where, ratio(
            results["startup program" + suffix], results["startup reference" + suffix])))
    out.append("")

    out.append("### 3. Peak resident size, VmHWM (MiB)\n")
    out.append("| | runs | min | median | max |")
    out.append("|---|---:|---:|---:|---:|")
    for key, name in (("rss program", "palvrin, after a 1 s exposure"),
                      ("rss program idle", "palvrin, before it"),
                      ("rss reference", "reference")):
        out.append("| %s | %d | %s | %s | %s |" % ((name, len(results[key])) + spread(results[key])))
    out.append("| ratio of medians (after the exposure) | | | %s | |" % ratio(
        results["rss program"], results["rss reference"]))
    out.append("")

    out.append("### 4. CPU time over %d s (ms): scheduler's count (clock ticks of /proc/pid/stat)\n"
               % options.cpu_window)
    out.append("| | runs | min | median | max |")
    out.append("|---|---:|---:|---:|---:|")
    for key, name in (("cpu exposure", "palvrin, exposing (%d ticks)" % options.cpu_window),
                      ("cpu countdown", "reference, a count redrawn each second"),
                      ("cpu idle", "palvrin, idle"), ("cpu reference", "reference, idle")):
        runs = results[key]
        precise = spread([r[0] for r in runs], 2)
        coarse = spread([r[1] for r in runs], 0)
        cells = tuple("%s (%s)" % pair for pair in zip(precise, coarse))
        out.append("| %s | %d | %s | %s | %s |" % ((name, len(runs)) + cells))
    if results["cpu exposure"] and results["cpu countdown"]:
        out.append("\nPer tick (median): palvrin %.3f ms, the reference's count %.3f ms." % tuple(
            statistics.median(r[0] for r in results[key]) / options.cpu_window
            for key in ("cpu exposure", "cpu countdown")))
    out.append("")
    return "\n".join(out)


def least_squares_slope(values):
    """The slope of the straight line that fits values[k] against k best."""
    n = len(values)
    mean_k, mean_v = (n - 1) / 2.0, statistics.fmean(values)
    spread_k = sum((k - mean_k) ** 2 for k in range(n))
    return sum((k - mean_k) * (v - mean_v) for k, v in enumerate(values)) / spread_k


def goal_line(name, measured, limit, unit=" ms", absolute=True):
    """One goal: what was measured against its limit, met or missed, and their ratio."""
    if measured is None:
        return "| %s | – | %s%s | – | not measured |" % (name, limit, unit)
    value = abs(measured) if absolute else measured
    return "| %s | %.3g%s | %s%s | %.2f | %s |" % (
        name, measured, unit, limit, unit, value / limit, "met" if value <= limit else "missed")


def goals(options, results):
    """Each goal of the work on ticks, start-up and cost, as met or missed with its ratio."""
    def runs(label):
        return [e for seconds in options.durations
                for e in results.get(("accuracy", label, seconds), [])]

    def worst(values):
        return max(values, key=abs) if values else None

    def median_ratio(a, b):
        return statistics.median(a) / statistics.median(b) if a and b else None

    idle, loaded = runs("idle"), runs("loaded")
    # Drift: the least-squares slope of the deviations over the longest runs, where it shows.
    longest = results.get(("accuracy", "idle", max(options.durations)), [])
    slopes = [least_squares_slope(e.deviations_ms) for e in longest if len(e.deviations_ms) > 1]
    names = ", ".join("%d" % n for n in options.durations)
    out = ["### Goals\n",
           "Ratio: the measured figure over its limit (1 or less: met).\n",
           "| Goal | measured | limit | ratio | |", "|---|---:|---:|---:|---|"]
    out.append(goal_line("1. DTR high time, worst error, N = %s s, cores free" % names,
                         worst([e.error_ms for e in idle]), 0.5))
    out.append(goal_line("1. The same, both cores busy", worst([e.error_ms for e in loaded]), 2))
    out.append(goal_line("1. Every tick against start + k × 1000 ms, worst, cores free",
                         worst([d for e in idle for d in e.deviations_ms]), 1))
    timer_worst = worst(results.get(("timer", "idle"), []))
    out.append(goal_line("1. The same for a bare timer beside the program, the machine's own "
                         "limit", timer_worst, 1))
    out.append(goal_line("1. Drift over %d s, ms per 100 ticks (fitted), cores free"
                         % max(options.durations),
                         100 * statistics.median(slopes) if slopes else None, 0.1, " ms"))
    out.append(goal_line("2. Start-up, ratio of medians to the bare window",
                         median_ratio(results["startup program"], results["startup reference"]),
                         1.2, "×", False))
    out.append(goal_line("2. The same with %d idle processes" % options.idle_processes,
                         median_ratio(results["startup program crowded"],
                                      results["startup reference crowded"]), 1.2, "×", False))
    out.append(goal_line("3. Light through a 3 s stop of the process (5 s), worst error",
                         worst([e.error_ms for e in results["stall"]]), 50))
    out.append(goal_line("4. CPU during an exposure, ratio of medians to the redrawn count",
                         median_ratio([r[0] for r in results["cpu exposure"]],
                                      [r[0] for r in results["cpu countdown"]]), 1.2, "×", False))
    if timer_worst is not None and timer_worst > 1:
        out.append("\nThe bare timer itself woke more than 1 ms late in the cores-free batch: "
                   "this machine wakes any program that late at times, so no program can meet "
                   "the every-tick goal on it.")
    busy = results["idle batch busy"]
    if busy and max(busy) > 0.35:
        out.append("\nThe machine was %.0f%% busy during the cores-free batch, with work of its "
                   "own besides the program: the cores-free goals assume it idle." % (
                       100 * max(busy)))
    out.append("")
    return "\n".join(out)


def machine():
    model = "unknown"
    with open("/proc/cpuinfo") as info:
        for line in info:
            if line.startswith("model name"):
                model = line.partition(":")[2].strip()
                break
    # Debian 13 names it for its 64-bit time_t; the one installed answers.
    qt = subprocess.run(["dpkg-query", "-W", "-f=${Version}", "libqt6core6", "libqt6core6t64"],
                        capture_output=True, text=True).stdout or "?"
    debian = open("/etc/debian_version").read().strip() if os.path.exists(
        "/etc/debian_version") else "?"
    return "%d cores (nproc), %s; kernel %s; Debian %s; Qt %s" % (
        os.cpu_count(), model, platform.release(), debian, qt)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True, help="the built palvrin")
    parser.add_argument("--tools", required=True,
                        help="where reference, baretimer, mapwait and spin are")
    parser.add_argument("--quick", action="store_true",
                        help="a few minutes: shorter exposures, fewer runs")
    parser.add_argument("--batches", type=int, help="rounds of the side-by-side lanes")
    parser.add_argument("--output", help="also write the tables to this file")
    options = parser.parse_args()

    options.reference = os.path.join(options.tools, "reference")
    options.mapwait = os.path.join(options.tools, "mapwait")
    options.spin = os.path.join(options.tools, "spin")
    options.baretimer = os.path.join(options.tools, "baretimer")
    for path in (options.program, options.reference, options.mapwait, options.spin,
                 options.baretimer):
        if not os.access(path, os.X_OK):
            print("bench: not built: " + path)
            return 1
    missing = missing_tools()
    if missing:
        print("bench: missing tools: " + " ".join(missing))
        return 1

    options.idle_processes = 300
    if options.quick:
        options.durations = [5, 30]
        options.counts = {5: 3, 30: 1}
        options.cpu_window, options.cpu_rounds, options.startups = 20, 1, 4
        options.stall_rounds = 1
        options.batches = options.batches or 1
    else:
        # Each lane about as long as the 150 s one, so a batch takes a little under three minutes.
        options.durations = [5, 30, 150]
        options.counts = {5: 10, 30: 4, 150: 1}
        options.cpu_window, options.cpu_rounds, options.startups = 60, 2, 10
        options.stall_rounds = 4
        options.batches = options.batches or 2

    results = {key: [] for key in ("startup program", "startup reference",
                                   "startup program crowded", "startup reference crowded",
                                   "rss program", "rss program idle", "rss reference",
                                   "cpu exposure", "cpu idle", "cpu reference", "cpu countdown",
                                   "stall", "idle batch busy", "conditions")}
    began = time.monotonic()
    print("bench: start-up and memory, %d runs each, then start-up among %d idle processes..."
          % (options.startups, options.idle_processes), flush=True)
    load = MachineLoad()
    startup_and_memory(options, results)
    results["conditions"].append("start-up and memory: " + load.describe())
    for number in range(options.batches):
        for loaded in (False, True):
            print("bench: batch %d/%d, cores %s..." % (number + 1, options.batches,
                                                     "busy" if loaded else "free"), flush=True)
            batch(options, loaded, results)

    report = ["## Benchmarks", "",
              "Machine: " + machine() + ".", "",
              "Conditions while measuring:", ""]
    report += ["- " + line for line in results["conditions"]]
    if MISSED:
        report += ["- exposures whose selection missed, done again: %d (%s)" % (
            len(MISSED), "; ".join(MISSED))]
    if GUARDED:
        report += ["- exposures ended by the lamp guard, their last tick later than its grace: "
                   "%d (%s)" % (len(GUARDED), "; ".join(GUARDED))]
    report += ["", goals(options, results), tables(options, results),
               "Whole run: %.0f s%s." % (time.monotonic() - began, " (--quick)" if options.quick
                                         else "")]
    text = "\n".join(report)
    print(text)
    if options.output:
        with open(options.output, "w") as output:
            output.write(text + "\n")
        # Every measurement behind the tables, for a second look.
        with open(os.path.splitext(options.output)[0] + ".json", "w") as raw:
            json.dump(raw_figures(results), raw, indent=1)
    return 0


def raw_figures(results):
    figures = {}
    for key, values in results.items():
        name = " ".join(str(part) for part in key) if isinstance(key, tuple) else key
        figures[name] = [{"start": v.start, "ticks": v.ticks, "end": v.end}
                         if isinstance(v, Exposure) else v for v in values]
    return figures


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as failure:
        print("bench: FAILED: %s" % failure)
        sys.exit(1)
