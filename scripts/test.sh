#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, the test tools included, builds in build/ and runs every test.
set -eu
cd "$(dirname "$0")/.."
scripts/deps.sh scripts/packages.txt scripts/test-packages.txt
scripts/build.sh build
ctest --test-dir build --output-on-failure "$@"
