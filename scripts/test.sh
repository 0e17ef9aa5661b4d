#!/usr/bin/env bash
# Builds everything (host tools and tests, the loader image) and runs every test, with
# every setting at its default unless given on the command line (-DSETTING=value).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

bash "$root/scripts/setup.sh"
bash "$root/scripts/configure.sh" "$build" "$@"
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)"
