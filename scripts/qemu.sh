#!/usr/bin/env bash
# Boots an ELF image (a loader.elf built for the Malta board, or a kernel linked at
# 0x80060000) on QEMU's Malta board, the way its firmware boots a kernel.
#
#   scripts/qemu.sh [-m MiB] [-t seconds] [-o console-file] IMAGE.elf
#
# The console is the Malta's own UART (QEMU's third serial port): on standard output, or
# written to console-file. QEMU runs with -no-reboot, so a reset of the board ends the
# run (exit 0). A run still going after the time limit (default 60 s) is stopped: exit 124.
# An image the build made (loader.layout and link/loader.link.elf beside it) is refused
# when -m is below the memory it uses or when its console is not on the Malta UART.
set -euo pipefail

usage="usage: $0 [-m MiB] [-t seconds] [-o console-file] IMAGE.elf"
memory=64
limit=60
console=""
# getopts quiet (the leading colon): the script words its own one-line errors.
while getopts ":m:t:o:" opt; do
  case $opt in
    m) memory=$OPTARG ;;
    t) limit=$OPTARG ;;
    o) console=$OPTARG ;;
    :) echo "qemu.sh: -$OPTARG needs a value ($usage)" >&2; exit 2 ;;
    *) echo "qemu.sh: unknown option -$OPTARG ($usage)" >&2; exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [[ $# -eq 0 ]]; then
  echo "$usage" >&2
  exit 2
elif [[ $# -gt 1 ]]; then
  echo "qemu.sh: $2: one image only, $1 given before" >&2
  exit 2
fi
image=$1
[[ -r $image && -f $image ]] || { echo "qemu.sh: cannot read $image" >&2; exit 2; }
# QEMU would say only that it failed to load it. The ELF identification (magic, 32-bit,
# big-endian) and the machine field (MIPS), as 20 bytes in hex.
header=$(head -c 20 "$image" | od -An -v -tx1 | tr -d ' \n')
[[ $header =~ ^7f454c460102.{24}0008$ ]] ||
  { echo "qemu.sh: $image is not a 32-bit big-endian MIPS ELF file" >&2; exit 2; }
if [[ -n $console ]]; then
  if [[ -d $console ]]; then
    echo "qemu.sh: -o $console is a directory, not a file" >&2
    exit 2
  elif [[ ! -d $(dirname "$console") || ! -w $(dirname "$console") ]]; then
    echo "qemu.sh: -o $console: its directory does not exist or cannot be written" >&2
    exit 2
  fi
fi
# QEMU's Malta board takes at most 2 GiB.
[[ $memory =~ ^[1-9][0-9]{0,3}$ ]] && ((memory <= 2048)) ||
  { echo "qemu.sh: -m $memory: not a number of MiB from 1 to 2048 (the Malta board's most)" >&2; exit 2; }
[[ $limit =~ ^[1-9][0-9]{0,5}$ ]] || { echo "qemu.sh: -t $limit: not a whole number of seconds from 1" >&2; exit 2; }

dir=$(dirname "$image")
malta_thr=0xbf000900
layout=$dir/loader.layout
if [[ -r $layout ]]; then
  end=$(sed -n 's/.*RAM used up to physical \(0x[0-9A-Fa-f]*\).*/\1/p' "$layout" | head -n 1)
  if [[ -n $end ]]; then
    need=$(((end + 0xFFFFF) >> 20))
    if ((memory < need)); then
      echo "qemu.sh: -m $memory: the image uses RAM up to physical $end ($layout): give -m $need or more" >&2
      exit 2
    fi
  fi
fi
link=$dir/link/loader.link.elf
if [[ -r $link ]] && command -v mips-linux-gnu-nm >/dev/null; then
  thr=$(mips-linux-gnu-nm "$link" | sed -n 's/^f*\([0-9a-f]\{8\}\) . loader_uart_thr$/0x\1/p')
  if [[ -n $thr && $thr != "$malta_thr" ]]; then
    echo "qemu.sh: $image writes its console to $thr, not to the Malta UART ($malta_thr): it is built for another board (-DLOADER_BOARD=malta builds a Malta image)" >&2
    exit 2
  fi
fi

out=$console
if [[ -z $out ]]; then
  out=$(mktemp)
  trap 'rm -f "$out"' EXIT
fi
rm -f "$out"
touch "$out"

# The first two serial ports are the Super I/O's; the Malta's UART is the third. No network
# card and no VGA: their ROMs are not part of a plain QEMU installation, and nothing uses them.
status=0
timeout --kill-after=5 "$limit" qemu-system-mips -M malta -m "$memory" -nographic -net none -vga none \
  -kernel "$image" -serial null -serial null -serial "file:$out" -monitor none -no-reboot \
  </dev/null &
qemu=$!
if [[ -z $console ]]; then
  tail -c +1 -s 0.1 -f --pid="$qemu" "$out" &
  shown=$!
fi
wait "$qemu" || status=$?
[[ -z $console ]] && wait "$shown"
# QEMU that did not start the image leaves no empty console file behind.
if ((status != 0 && status != 124)) && [[ -n $console && ! -s $out ]]; then
  rm -f "$out"
fi

if ((status == 124)); then
  if [[ ! -s $out ]]; then
    echo "qemu.sh: nothing came on the Malta UART in $limit s; $image may be built for another board" >&2
  else
    echo "qemu.sh: stopped after $limit s" >&2
  fi
fi
exit "$status"
