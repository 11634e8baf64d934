#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing and builds the project in DIR (build/ by default), with the build type
# every command here uses; further arguments go to `cmake --build`, a --target for instance.
#
#     scripts/build.sh [DIR] [BUILD ARGS...]
set -eu
cd "$(dirname "$0")/.."
dir=${1:-build}
[ $# -gt 0 ] && shift
scripts/deps.sh
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$dir" "$@"
