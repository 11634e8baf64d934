#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""What one OPENCOM costs, on a pseudo-terminal, with the machine as it is and then with a few
hundred more idle processes, each holding a few descriptors: the open looks through every
process's descriptors for another holder of the device, so its cost grows with them.

    bench/opencom.py [--library build/lib/palvrin/libport.so.1] [--processes 300] [--runs 200]

Prints min / median / max in milliseconds of OPENCOM for each condition, wall-clock and on
CPU. Not a test: nothing is asserted."""
import argparse
import ctypes
import os
import pty
import statistics
import subprocess
import tempfile
import time


def measure(port, runs):
    """Wall-clock and on-CPU times of each OPENCOM, in ms: on a busy machine the first also
    holds the waits for a core, the second only the work."""
    wall, cpu = [], []
    for _ in range(runs):
        began, began_cpu = time.perf_counter(), time.thread_time()
        opened = port.OPENCOM(b"COM2,1200,N,8,1")
        wall.append((time.perf_counter() - began) * 1000)
        cpu.append((time.thread_time() - began_cpu) * 1000)
        if opened != 1:
            raise SystemExit("OPENCOM failed")
        port.CLOSECOM()
    return wall, cpu


def shown(times):
    wall, cpu = times
    return "%.3f / %.3f / %.3f ms (on CPU %.3f / %.3f / %.3f ms)" % (
        min(wall), statistics.median(wall), max(wall),
        min(cpu), statistics.median(cpu), max(cpu))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--library", default="build/lib/palvrin/libport.so.1")
    parser.add_argument("--processes", type=int, default=300)
    parser.add_argument("--runs", type=int, default=200)
    args = parser.parse_args()

    master, slave = pty.openpty()
    device = os.ttyname(slave)
    os.close(slave)
    locks = tempfile.mkdtemp(prefix="opencom-bench-")
    for n in range(1, 257):
        os.environ["PORT_COM%d" % n] = "none"
    os.environ["PORT_COM2"] = device
    os.environ["PORT_LOCK_DIR"] = locks
    port = ctypes.CDLL(os.path.abspath(args.library))
    port.OPENCOM.argtypes = [ctypes.c_char_p]
    port.OPENCOM.restype = ctypes.c_int16
    # The pseudo-terminal warning on every open is not what is measured.
    quiet = os.open(os.devnull, os.O_WRONLY)
    saved = os.dup(2)
    os.dup2(quiet, 2)
    try:
        measure(port, 10)  # warm the caches
        alone = measure(port, args.runs)
        idle = [subprocess.Popen(["sleep", "600"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE) for _ in range(args.processes)]
        try:
            crowded = measure(port, args.runs)
        finally:
            for process in idle:
                process.kill()
                process.wait()
    finally:
        os.dup2(saved, 2)
    total = sum(1 for entry in os.listdir("/proc") if entry.isdigit())
    print("OPENCOM + pseudo-terminal, %d runs each" % args.runs)
    print("  as the machine is:             %s" % shown(alone))
    print("  with %d more idle processes:  %s (%d processes meanwhile)"
          % (args.processes, shown(crowded), total + args.processes))
    os.rmdir(locks)
    os.close(master)


if __name__ == "__main__":
    main()
