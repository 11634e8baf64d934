#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""End-to-end test of the installed program: the build tree installed with cmake --install into a
fresh prefix, its files and run path looked at, and the installed program started on a private
X desktop on the simulated interface.

    installed.py --program build/bin/palvrin --artifacts DIR --build-dir BUILD installed

Screenshots go to DIR. Exit status 0 when the scenario passed, 1 when it failed or a tool it
needs is missing.
"""

import glob
import os
import subprocess
import sys

sys.dont_write_bytecode = True  # the tests run from the source tree: leave nothing in it
from harness.desktop import OPTIONS, Desktop, check, missing_tools, on_desktop  # noqa: E402
from harness.script import main  # noqa: E402
from harness.steps import quit_cleanly, started_program  # noqa: E402


def installed(desktop, program, build):
    """cmake --install into a fresh prefix: the installed program finds its library and works."""
    prefix = os.path.join(desktop.folder, "prefix")
    subprocess.run([build.cmake, "--install", build.dir, "--prefix", prefix], check=True,
                   stdout=subprocess.DEVNULL)
    installed_program = os.path.join(prefix, "bin", "palvrin")
    for path in (installed_program,
                 os.path.join(prefix, "share", "applications", "org.palvrin.palvrin.desktop"),
                 os.path.join(prefix, "share", "icons", "hicolor", "scalable", "apps",
                              "palvrin.svg")):
        check(os.path.isfile(path), "not installed: " + os.path.relpath(path, prefix))
    check(glob.glob(os.path.join(prefix, "lib*", "**", "palvrin", "libport.so.1"),
                    recursive=True), "the serial-line library is not installed")
    validation = subprocess.run(["desktop-file-validate", os.path.join(
        prefix, "share", "applications", "org.palvrin.palvrin.desktop")], capture_output=True,
        text=True)
    check(validation.returncode == 0 and not validation.stdout.strip(),
          "desktop entry: " + validation.stdout)
    dynamic = subprocess.run(["readelf", "-d", installed_program], capture_output=True,
                             text=True, check=True).stdout
    runpath = [line for line in dynamic.splitlines() if "RUNPATH" in line]
    check(runpath and "$ORIGIN/" in runpath[0] and build.dir not in runpath[0],
          "run path: %s" % runpath)

    palvrin = started_program(desktop, installed_program)
    quit_cleanly(palvrin)


SCENARIOS = {"installed": installed}


def run(arguments):
    on_desktop(Desktop(arguments.artifacts, arguments.scenario),
               lambda desktop: installed(desktop, arguments.program, arguments))


if __name__ == "__main__":
    sys.exit(main(__doc__, run, SCENARIOS,
                  dict(OPTIONS, **{"--build-dir": {"dest": "dir", "required": True,
                                                   "help": "the build tree, to install"},
                                   "--cmake": {"default": "cmake"}}),
                  lambda arguments: missing_tools(["desktop-file-validate", "readelf"])))
