#!/bin/sh
# Installs what is missing, builds in build/ and runs every test.
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh build
ctest --test-dir build --output-on-failure "$@"
