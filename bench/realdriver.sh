#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The wire's precise figures from the real-driver test (a throwaway virtual machine on the
# kernel's own serial drivers): how long the DTR/RTS blip of a port's first open since boot
# lasts (an adapter plugged in again included), that the later opens raise nothing, how close a
# 1 s pulse and a 3 s exposure come to their durations, and the rest each scenario prints. The test's own
# limits are only what matters for the lamp (5 ms for a blip); these are the measurements.
#
#     bench/realdriver.sh [BUILD DIR]     (build/ by default, built with the tests)
set -eu
build=${1:-build}
ctest --test-dir "$build" -L realdriver -V 2>&1 |
    sed -n '/ Start [0-9]*: /d; s/^[0-9]*: //; /^scenario [0-9]*,/p; /^    /p; /scenarios held/p'
