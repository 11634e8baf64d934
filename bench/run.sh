#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The benchmarks: installs what is missing, builds the program and the benchmarks' own programs
# with the same build type, then runs them all and prints the goals, met or missed, and the
# tables (about 15 minutes).
#
#     bench/run.sh [--quick] [--build DIR] [--output FILE]
#
# --quick: about three minutes, shorter exposures and fewer runs. DIR defaults to build-bench/.
set -eu
cd "$(dirname "$0")/.."
build=build-bench
output=
quick=
while [ $# -gt 0 ]; do
    case $1 in
        --quick) quick=--quick ;;
        --build) build=$2; shift ;;
        --output) output=$2; shift ;;
        *) echo "usage: bench/run.sh [--quick] [--build DIR] [--output FILE]" >&2; exit 2 ;;
    esac
    shift
done
# The benchmarks work the program on a private X desktop, as the tests do.
scripts/deps.sh scripts/packages.txt scripts/test-packages.txt
scripts/build.sh "$build" --target palvrin
cmake -S bench -B "$build/bench" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build/bench"
# What it shares with the end-to-end tests is the package harness, in tests/.
PYTHONPATH="$PWD/tests${PYTHONPATH:+:$PYTHONPATH}"
export PYTHONPATH
exec python3 bench/bench.py --program "$build/bin/palvrin" --tools "$build/bench/bin" \
    --output "${output:-$build/bench-results.md}" $quick
