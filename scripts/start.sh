#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds in build/ and starts the program on the simulated interface:
# no serial port is touched, and every line call is printed in this terminal.
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh build
PORT_COM2=sim PORT_COM1=none exec build/bin/palvrin
