#!/usr/bin/env bash
# Builds the loader image (with the sample kernel unless a kernel file is given) and
# boots it in the emulated board, showing the serial console as it arrives.
#   bash scripts/demo.sh [KERNEL] [-- emuboard options]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}

kernel=""
if [[ $# -ge 1 && $1 != -- ]]; then
  if [[ -d $1 ]]; then
    echo "demo.sh: kernel $1 is a directory, not a file" >&2
    exit 2
  elif [[ ! -f $1 || ! -r $1 ]]; then
    echo "demo.sh: kernel $1: no such file, or not readable" >&2
    exit 2
  fi
  kernel=$(realpath "$1")
  shift
fi
[[ ${1:-} == -- ]] && shift

bash "$root/scripts/setup.sh"
# Exactly this kernel, every other setting at its default, whatever build/ held before.
bash "$root/scripts/configure.sh" "$build" "-DLOADER_KERNEL=$kernel" >/dev/null
cmake --build "$build" -j "$(nproc)" --target loader_image loader_image_malta emuboard_command
echo
cat "$build/image/loader.layout"
echo
echo "booting $build/image/loader.elf on the emulated board:"
exec "$build/emuboard" "$@" "$build/image/loader.elf"
