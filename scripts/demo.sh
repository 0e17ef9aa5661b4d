#!/usr/bin/env bash
# Builds the loader (with the sample kernel unless a kernel file is given) and
# reports what it built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

kernel_args=()
if [[ $# -ge 1 ]]; then
  kernel_args=("-DLOADER_KERNEL=$(realpath "$1")")
fi

bash "$root/scripts/setup.sh"
cmake -S "$root" -B "$build" "${kernel_args[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)" --target loader_objects
echo "target objects built in $build/target:"
find "$build/target" -name '*.o' | sort | sed "s|$build/||"
