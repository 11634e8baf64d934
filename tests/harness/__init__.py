# SPDX-License-Identifier: GPL-3.0-or-later
"""What the end-to-end, Wayland, accessibility and sleep tests and the benchmarks share: a
private X desktop with the program on it (desktop), a sound server that records the end sound
(sound), and the accessible tree read as a screen reader reads it (screenreader).

Imported as the package `harness`, with tests/ on PYTHONPATH: CTest sets it for the tests,
bench/run.sh for the benchmarks.
"""
