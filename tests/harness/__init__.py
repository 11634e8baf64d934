# SPDX-License-Identifier: GPL-3.0-or-later
"""What the end-to-end, Wayland, accessibility and sleep tests and the benchmarks share: a
private X desktop with the program on it (desktop), the steps the end-to-end scenarios take
again and again (steps), a sound server that records the end sound (sound), the accessible tree
read as a screen reader reads it (screenreader), Orca and what it speaks (orca), and a test
script's command line and outcome (script).

Imported as the package `harness`, with tests/ on PYTHONPATH: CTest sets it for the tests,
bench/run.sh for the benchmarks.
"""
