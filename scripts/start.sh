#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds the program alone in build-start/ (no tests) and starts it on
# the simulated interface: no serial port is touched, and every line call is printed in this
# terminal.
set -eu
cd "$(dirname "$0")/.."
# The window needs a desktop; say so before a build that could not be shown.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "start.sh: no desktop to show the window on (DISPLAY and WAYLAND_DISPLAY are not set): run it in a desktop session, or over ssh -X" >&2
    exit 1
fi
scripts/deps.sh
cmake -S . -B build-start -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF
# The program's target brings the serial-line library it loads.
cmake --build build-start --target palvrin
PORT_COM2=sim PORT_COM1=none exec build-start/bin/palvrin
