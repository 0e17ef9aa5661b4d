#!/usr/bin/env bash
# Boot cost benchmark: boots the loader on the emulated board beside the bare decoder, for
# the small and the padded sample kernel, under the build's defaults and under each other
# optimisation setting of the loader and of the decoder; writes a table and a JSON file.
#
#   bash bench/run.sh [--defaults-only]
#
# BUILD_DIR is the build tree (default build/); the other settings are built beside it in
# BUILD_DIR/bench/variants. Results: BUILD_DIR/bench/results.txt and results.json.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
jobs=4  # the machine is shared: at most four compilers or boards at once

all=1
for arg in "$@"; do
  if [[ $arg == --defaults-only && $all == 1 ]]; then
    all=0
  else
    # A misspelt option would otherwise start the whole run of every setting.
    echo "bench/run.sh: unexpected argument '$arg' (usage: bash bench/run.sh [--defaults-only])" >&2
    exit 2
  fi
done

bash "$root/scripts/setup.sh"
# The build's defaults: whatever settings earlier commands left in its cache are reset.
bash "$root/scripts/configure.sh" "$build" >/dev/null
cmake --build "$build" -j "$jobs" --target loader_bench bench_images

# The build's defaults, as the tree records them.
declare -A defaults
while IFS='=' read -r key value; do defaults[$key]=$value; done <"$build/bench/options.txt"

variants=(--variant "defaults=$build")
if ((all)); then
  # Every build packs the same two streams, compressed once above.
  streams=(-DBENCH_STREAM_SMALL="$build/bench/small/stream.lzma"
           -DBENCH_STREAM_BIG="$build/bench/big/stream.lzma")
  settings=()
  for opt in -Os -O1 -O2 -O3; do
    for size_opt in ON OFF; do
      settings+=("${defaults[loader_opt]} $opt $size_opt")
    done
    settings+=("$opt ${defaults[decoder_opt]} ${defaults[lzma_size_opt]}")
  done
  seen=" ${defaults[loader_opt]} ${defaults[decoder_opt]} ${defaults[lzma_size_opt]} "
  for s in "${settings[@]}"; do
    [[ $seen == *" $s "* ]] && continue
    seen+="$s "
    read -r loader_opt decoder_opt size_opt <<<"$s"
    name="loader${loader_opt}_decoder${decoder_opt}_sizeopt-${size_opt}"
    dir=$build/bench/variants/$name
    echo "bench: building $name"
    bash "$root/scripts/configure.sh" "$dir" -DLOADER_TARGET_OPT="$loader_opt" -DLOADER_DECODER_OPT="$decoder_opt" \
      -DLOADER_LZMA_SIZE_OPT="$size_opt" "${streams[@]}" >/dev/null
    cmake --build "$dir" -j "$jobs" --target bench_images >/dev/null
    variants+=(--variant "$name=$dir")
  done
fi

"$build/bench/loader_bench" --jobs "$jobs" \
  --payload "big=$build/sample_kernel/sample_kernel_big.bin" \
  --payload "small=$build/sample_kernel/sample_kernel.bin" \
  "${variants[@]}" --table "$build/bench/results.txt" --json "$build/bench/results.json"
echo "bench: results in $build/bench/results.txt and $build/bench/results.json"
