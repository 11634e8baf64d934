# SPDX-License-Identifier: GPL-3.0-or-later
"""What the end-to-end, Wayland, accessibility and sleep tests and the benchmarks share: a
private X desktop with the program on it (desktop), and a sound server that records the end
sound (sound).

Imported as the package `harness`, with tests/ on PYTHONPATH: CTest sets it for the tests,
bench/run.sh for the benchmarks.
"""
