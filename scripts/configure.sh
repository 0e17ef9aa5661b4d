#!/usr/bin/env bash
# Configures a build tree with every setting of the image and of the test suite at its
# default unless given here. CMake keeps -D settings in the tree's cache: without this a
# setting left by an earlier command (a LOADER_STREAM, LOADER_BOARD=malta, an hour of
# fuzzing) would change what a later command builds or runs.
#   scripts/configure.sh BUILD_DIR [-DSETTING=value...] [other cmake arguments]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ $# -lt 1 || -z $1 || $1 == -* ]]; then
  echo "usage: $0 BUILD_DIR [-DSETTING=value...] [other cmake arguments]" >&2
  exit 2
fi
build=$1
shift
# A word that is no option nor an option's value (-G Ninja) would be dropped by CMake with
# a warning, and the tree configured without it.
previous=-
for arg in "$@"; do
  if [[ $arg != -* && ! ( $previous =~ ^-[A-Za-z]$ || ( $previous == --* && $previous != *=* ) ) ]]; then
    echo "configure.sh: unexpected argument '$arg': settings are -DSETTING=value" >&2
    exit 2
  fi
  previous=$arg
done

# What is built and run; not where the tools are found.
settings=(
  LOADER_KERNEL LOADER_STREAM LOADER_BOARD LOADER_RAM_SIZE
  LOADER_TARGET_OPT LOADER_DECODER_OPT LOADER_LZMA_SIZE_OPT
  LOADER_DECODER_FUZZ_SECONDS LOADER_MUTATION_SECONDS BENCH_STREAM_SMALL BENCH_STREAM_BIG
  LOADER_SAMPLE_KERNEL_BIG_SIZE
)
reset=()
for s in "${settings[@]}"; do reset+=(-U "$s"); done
# The arguments come after the reset, so that they win.
cmake -S "$root" -B "$build" "${reset[@]}" "$@"
