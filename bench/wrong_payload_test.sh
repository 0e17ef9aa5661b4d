#!/bin/sh
# loader_bench refuses a payload that differs from what the image decodes to by one byte.
set -eu
bench=$1 kernel=$2 build=$3 work=$4
mkdir -p "$work"
cp "$kernel" "$work/altered.bin"
byte=$(od -An -tu1 -j100 -N1 "$work/altered.bin" | tr -d ' ')
printf "\\$(printf %03o $(((byte + 1) % 256)))" |
  dd of="$work/altered.bin" bs=1 seek=100 conv=notrunc status=none
if "$bench" --payload small="$work/altered.bin" --variant build="$build" >"$work/out.txt" 2>&1; then
  echo "loader_bench accepted an altered payload"
  exit 1
fi
grep "the decoded kernel differs" "$work/out.txt"
