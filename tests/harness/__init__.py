# SPDX-License-Identifier: GPL-3.0-or-later
"""What the end-to-end, Wayland, accessibility, sleep and package tests and the benchmarks share:
a private X desktop with the program on it (desktop), a Wayland session of that kind (wayland), a
sound server that records the end sound (sound), the accessible tree read as a screen reader
reads it (screenreader), and the menu entry read as a desktop reads it (menuentry).

Imported as the package `harness`, with tests/ on PYTHONPATH: CTest sets it for the tests,
bench/run.sh for the benchmarks.
"""
