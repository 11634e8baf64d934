#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end tests of the program's end while the lamp may be on: the window's close control
(mid-exposure, under the end box), the signals a terminal or a logout sends, a system bus that
never answers while it ends, and the X server lost. The built program on a private X desktop,
its lines read from the simulated interface's log: at every end the lines are low, soon enough.

    ends.py --program build/bin/palvrin --artifacts DIR SCENARIO

Screenshots go to DIR. Exit status 0 when the scenario passed, 1 when it failed or a tool it
needs is missing.
"""

import os
import resource
import signal
import sys
import tempfile
import time

sys.dont_write_bytecode = True  # the tests run from the source tree: leave nothing in it
from harness.desktop import (BOX_TITLE, END_LIMIT, LOWERED_AT_EXIT, MAIN_TITLE, RED,  # noqa: E402
                             STARTED, check, check_display_lost, main_on_desktop, wait_for)
from harness.steps import check_led, new_calls, started_program  # noqa: E402
from harness.xclient import close_window  # noqa: E402


def click_close(desktop, palvrin):
    """A click on the close button of the window's frame."""
    left, top, width, _ = desktop.geometry(palvrin.window)
    extents = desktop.cardinals(palvrin.window, "_NET_FRAME_EXTENTS")
    check(len(extents) == 4 and extents[2] > 0, "the window has no title bar")
    # The close button: the last one at the right of the title bar.
    title = extents[2]
    desktop.click_at(left + width + extents[1] - title // 2 - 1, top - title // 2)


def start_running(desktop, palvrin, what):
    """A 59 s exposure started with the keyboard, just past a tick: the next is a second away."""
    desktop.keys("Tab", "End", "Tab", "space")
    check(new_calls(palvrin, 4, 2, "Start and the first tick") == ["DTR 1", "DTR 1"],
          "%s: running made %s" % (what, palvrin.calls()[4:]))
    count = len(palvrin.calls())
    wait_for(lambda: len(palvrin.calls()) > count, "a tick", 3)


def close_running(desktop, program):
    """The frame's close control while an exposure runs: the program ends, no tick after it,
    and the library's exit lowers the lines."""
    palvrin = started_program(desktop, program)
    desktop.keys("Tab", "End", "Tab", "space")
    new_calls(palvrin, 4, 2, "Start and the first tick")
    check(palvrin.calls()[4:] == ["DTR 1", "DTR 1"], "running made %s" % palvrin.calls()[4:])
    check_led(palvrin, lambda: desktop.screenshot("before-close"), RED, "running")

    # Right after a tick, so that the next one is a whole interval away.
    count = len(palvrin.calls())
    wait_for(lambda: len(palvrin.calls()) > count, "a tick", 3)
    closed_at = time.monotonic()
    click_close(desktop, palvrin)

    check(palvrin.wait_exit() == 0, "closing did not end the program cleanly")
    # No tick after the close; the normal exit lowers the lamp's line, and the record says so.
    late = [call for stamp, call in palvrin.lines() if stamp >= closed_at]
    check(late == LOWERED_AT_EXIT, "line calls after the close: %s" % late)
    check(not desktop.windows(MAIN_TITLE) and not desktop.windows(BOX_TITLE),
          "a window is left")


def close_under_box(desktop, program):
    """The main window's close control while the end box is open: the program ends, status 0,
    both windows gone (openbox keeps the control live under a modal box)."""
    palvrin = started_program(desktop, program)
    desktop.keys("Tab", "Right", "Tab", "space")
    box = palvrin.wait_box()
    palvrin.move_box_aside(box)  # the main window's title bar in the clear
    check(palvrin.calls()[-1] == "DTR 0", "the end made %s" % palvrin.calls()[4:])
    click_close(desktop, palvrin)
    check(palvrin.wait_exit() == 0, "closing under the end box did not end the program cleanly")
    check(not desktop.windows(MAIN_TITLE) and not desktop.windows(BOX_TITLE),
          "a window is left")


def program_end(desktop, program):
    """What the record shows after the window's close control mid-exposure: the program's normal
    end, no line call of its own, so the lines the serial-line library itself lowers, if any."""
    palvrin = started_program(desktop, program)
    start_running(desktop, palvrin, "closing")
    count = len(palvrin.calls())
    click_close(desktop, palvrin)
    check(palvrin.wait_exit() == 0, "closing did not end the program cleanly")
    return palvrin.calls()[count:]


def core_files(folder):
    """The ELF core files in a folder, whatever core_pattern names them."""
    found = []
    for name in os.listdir(folder):
        with open(os.path.join(folder, name), "rb") as file:
            header = file.read(18)
        if header[:4] == b"\x7fELF" and len(header) == 18 and header[16] == 4:  # ET_CORE
            found.append(name)
    return found


def core_check_missing():
    """Why a core dump written by the program cannot be looked for here, or None."""
    with open("/proc/sys/kernel/core_pattern") as pattern:
        pattern = pattern.read().strip()
    if pattern.startswith("|"):
        return "core_pattern hands cores to %s, not to a file" % pattern[1:].split()[0]
    if "/" in pattern:
        return "core_pattern %s writes cores outside the program's directory" % pattern
    options = os.environ.get("ASAN_OPTIONS")
    if options is not None and "disable_coredump=0" not in options:
        return "AddressSanitizer's build writes no core (ASAN_OPTIONS has no disable_coredump=0)"
    return None


def signals(desktop, program):
    """SIGTERM, SIGHUP, SIGINT (Ctrl-C) or SIGQUIT (Ctrl-\\), running, paused, idle or with the
    end box open: the program ends in order, status 0, as when its window is closed: the
    library's own end lowers the lines (and records them), and its lock is removed. SIGQUIT's
    core dump is still written, of the program as it was when the signal came."""
    end = program_end(desktop, program)
    check(end == LOWERED_AT_EXIT, "closing mid-exposure left %s, not the library's %s"
          % (end, LOWERED_AT_EXIT))
    no_core_check = core_check_missing()
    if no_core_check:
        print("SIGQUIT's core dump not looked for: " + no_core_check)
    rows = [("SIGTERM", "running"), ("SIGHUP", "running"), ("SIGTERM", "end box"),
            ("SIGINT", "running"), ("SIGINT", "paused"), ("SIGINT", "idle"),
            ("SIGQUIT", "running")]
    for name, when in rows:
        row = "%s while %s" % (name, when)
        locks = tempfile.mkdtemp(prefix="locks-", dir=desktop.folder)
        cores = tempfile.mkdtemp(prefix="cores-", dir=desktop.folder)
        palvrin = started_program(
            desktop, program, env={"PORT_LOCK_DIR": locks}, cwd=cores,
            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_CORE, (resource.RLIM_INFINITY,
                                                                         resource.RLIM_INFINITY)))
        if when in ("running", "paused"):
            start_running(desktop, palvrin, row)
        if when == "paused":
            count = len(palvrin.calls())
            palvrin.click("BtnStop")
            check(new_calls(palvrin, count, 1, "Stop's DTR 0") == ["DTR 0"],
                  "%s: Stop made %s" % (row, palvrin.calls()[count:]))
        elif when == "end box":  # a one-second exposure, ended: its box waits for OK in a loop
            desktop.keys("Tab", "Right", "Tab", "space")
            palvrin.wait_box()
            check(palvrin.calls()[4:] == ["DTR 1", "DTR 1", "DTR 0"],
                  "%s: the exposure made %s" % (row, palvrin.calls()[4:]))
        count = len(palvrin.calls())
        palvrin.process.send_signal(getattr(signal, name))

        status = palvrin.wait_exit()
        check(status == 0, "%s: exit status %s" % (row, status))
        after = palvrin.calls()[count:]
        # After the box the window's reset still lowers DTR, as OK would.
        expected = (["DTR 0"] if when == "end box" else []) + end
        check(after == expected, "%s: the record after the signal is %s, expected %s"
              % (row, after, expected))
        dtr = [call for call in palvrin.calls() if call.startswith("DTR ")]
        check(dtr[-1] == "DTR 0",
              "%s: the record ends with %s, not DTR 0" % (row, dtr[-1]))
        check(os.listdir(locks) == [], "%s: lock left: %s" % (row, os.listdir(locks)))
        check(not desktop.windows(MAIN_TITLE) and not desktop.windows(BOX_TITLE),
              "%s: a window is left" % row)
        if name == "SIGQUIT" and not no_core_check:
            wait_for(lambda: core_files(cores), "%s: a core dump in %s" % (row, cores), 30)
        elif name != "SIGQUIT":
            check(core_files(cores) == [], "%s: a core dump: %s" % (row, os.listdir(cores)))


def silent_bus_end(desktop, program):
    """A system bus that takes the connection and never answers, its probe still waiting (5 s)
    when the window is closed or SIGTERM comes, mid-exposure: DTR is low, and (idle, on a port
    with locks) the locks are gone, within END_LIMIT of the end, not once the probe has given
    up."""
    from harness.screenreader import SilentBus
    bus_path = os.path.join(desktop.folder, "silent-system-bus")
    bus = SilentBus(bus_path)
    master, slave = os.openpty()
    tty = os.ttyname(slave)
    os.close(slave)  # the library opens no port another program has open
    try:
        env = {"DBUS_SYSTEM_BUS_ADDRESS": "unix:path=" + bus_path}
        # A pseudo-terminal has no lines to record, but the library locks it as any device.
        for how, port in (("close", "sim"), ("SIGTERM", "sim"), ("close", tty),
                          ("SIGTERM", tty)):
            row = "%s, %s" % (how, "the simulated interface" if port == "sim" else tty)
            locks = tempfile.mkdtemp(prefix="locks-", dir=desktop.folder)
            palvrin = desktop.start_program(program, com1="none", com2=port,
                                            env=dict(env, PORT_LOCK_DIR=locks))
            # Ended as soon as the window is up (and, on the simulated interface, the lamp on):
            # the probe's 5 s run from the start.
            palvrin.wait_window()
            if port == "sim":
                check(palvrin.wait_calls(4, "start-up's line calls") == STARTED,
                      "%s: start-up made %s" % (row, palvrin.calls()))
                desktop.keys("Tab", "End", "Tab", "space")
                check(new_calls(palvrin, 4, 1, "Start's DTR 1") == ["DTR 1"],
                      "%s: Start made %s" % (row, palvrin.calls()[4:]))
            else:  # idle: the locks are what this row is about
                check(len(os.listdir(locks)) > 0, "%s: no lock taken" % row)
            check(bus.taken, "%s: the program never connected to the system bus" % row)
            check(not [line for line in desktop.log("palvrin").splitlines()
                       if "did not answer" in line],
                  "%s: the bus's probe gave up before the end (a machine this slow cannot "
                  "show the fault)" % row)
            # The close as the window manager sends it for its close button, timed from the
            # message sent; or the signal.
            ended = time.monotonic()
            if how == "close":
                close_window(desktop.env["DISPLAY"], hex(int(palvrin.window)))
            else:
                palvrin.process.send_signal(signal.SIGTERM)
            if port == "sim":
                status = palvrin.wait_exit()
                low = [stamp for stamp, call in palvrin.lines() if call == "DTR 0"][-1]
                check(palvrin.calls()[-3:] == LOWERED_AT_EXIT and low - ended <= END_LIMIT,
                      "%s: DTR low %.3f s after the end; the record ends %s"
                      % (row, low - ended, palvrin.calls()[-3:]))
                print("%s: DTR low %.1f ms after the end" % (row, 1000 * (low - ended)))
            else:
                while os.listdir(locks) and time.monotonic() - ended < 10:
                    time.sleep(0.002)
                gone = time.monotonic()
                check(gone - ended <= END_LIMIT,
                      "%s: the locks went %.3f s after the end" % (row, gone - ended))
                print("%s: locks gone %.1f ms after the end" % (row, 1000 * (gone - ended)))
                status = palvrin.wait_exit()
            check(status == 0, "%s: exit status %s" % (row, status))
    finally:
        bus.close()
        os.close(master)


def x_lost(desktop, program):
    """The X server dies mid-exposure (Qt then ends the program by exit(1)): one line says the
    display was lost, and the library's own end has lowered the lines within END_LIMIT, as when
    a Wayland compositor is lost."""
    # The toolkit's end on a lost display leaves the window and the toolkit as they are, which
    # LeakSanitizer's check at exit would list.
    sanitizer = os.environ.get("ASAN_OPTIONS")
    palvrin = started_program(desktop, program,
                              env={"ASAN_OPTIONS": sanitizer + ":detect_leaks=0"} if sanitizer
                              else None)
    start_running(desktop, palvrin, "the X server's loss")
    lost = time.monotonic()
    desktop.server.kill()
    status = palvrin.wait_exit()
    check_display_lost(status, desktop.log("palvrin"), palvrin.lines(), lost, "X server")


SCENARIOS = {
    "close-running": close_running,
    "close-under-box": close_under_box,
    "signals": signals,
    "silent-bus-end": silent_bus_end,
    "x-lost": x_lost,
}
# Without a window manager.
BARE = {"x-lost"}


if __name__ == "__main__":
    sys.exit(main_on_desktop(__doc__, SCENARIOS, BARE))
