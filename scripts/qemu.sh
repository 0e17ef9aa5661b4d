#!/usr/bin/env bash
# Boots an ELF image (a loader.elf built for the Malta board, or a kernel linked at
# 0x80060000) on QEMU's Malta board, the way its firmware boots a kernel.
#
#   scripts/qemu.sh [-m MiB] [-t seconds] [-o console-file] IMAGE.elf
#
# The console is the Malta's own UART (QEMU's third serial port): on standard output, or
# written to console-file. QEMU runs with -no-reboot, so a reset of the board ends the
# run (exit 0). A run still going after the time limit (default 60 s) is stopped: exit 124.
set -euo pipefail

memory=64
limit=60
console=""
while getopts "m:t:o:" opt; do
  case $opt in
    m) memory=$OPTARG ;;
    t) limit=$OPTARG ;;
    o) console=$OPTARG ;;
    *) echo "usage: $0 [-m MiB] [-t seconds] [-o console-file] IMAGE.elf" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [[ $# -ne 1 ]]; then
  echo "usage: $0 [-m MiB] [-t seconds] [-o console-file] IMAGE.elf" >&2
  exit 2
fi
image=$1
[[ -r $image ]] || { echo "$0: cannot read $image" >&2; exit 2; }

if [[ -n $console ]]; then
  rm -f "$console"
  serial=file:$console
else
  serial=stdio
fi

# The first two serial ports are the Super I/O's; the Malta's UART is the third.
exec timeout --kill-after=5 "$limit" qemu-system-mips -M malta -m "$memory" -nographic \
  -kernel "$image" -serial null -serial null -serial "$serial" -monitor none -no-reboot \
  </dev/null
