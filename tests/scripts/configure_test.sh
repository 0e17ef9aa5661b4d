#!/usr/bin/env bash
# scripts/configure.sh (what demo.sh and test.sh configure with) on a build tree that
# earlier commands left with other settings in its cache: afterwards the tree holds the
# settings of a fresh one, except those given on its command line.
#   configure_test.sh SOURCE_DIR WORK
set -u
root=$1 work=$2
fail() {
  echo "FAIL: $*"
  exit 1
}
# The cache's settings, tool paths included (they are the same in every tree).
settings() {
  grep -E '^[A-Z][A-Z0-9_]*:(STRING|FILEPATH|PATH|BOOL)=' "$1/CMakeCache.txt" | grep -v '^CMAKE_' | sort
}
rm -rf "$work"
mkdir -p "$work"
cmake -S "$root" -B "$work/fresh" >"$work/fresh.log" 2>&1 || fail "fresh configure: $(cat "$work/fresh.log")"

# Any existing file serves: configuring only checks that it is there.
file=$root/README.md
cmake -S "$root" -B "$work/used" -DLOADER_STREAM="$file" -DLOADER_BOARD=malta \
  -DLOADER_RAM_SIZE=0x4000000 -DLOADER_DECODER_FUZZ_SECONDS=3600 -DLOADER_TARGET_OPT=-O1 \
  -DLOADER_DECODER_OPT=-O3 -DLOADER_LZMA_SIZE_OPT=ON -DBENCH_STREAM_SMALL="$file" \
  -DBENCH_STREAM_BIG="$file" -DLOADER_MUTATION_SECONDS=5 -DLOADER_SAMPLE_KERNEL_BIG_SIZE=1000 >"$work/used.log" 2>&1 || fail "configure: $(cat "$work/used.log")"
settings "$work/used" | grep -q "^LOADER_DECODER_FUZZ_SECONDS:STRING=3600$" || fail "the earlier settings did not stick"

# As plain `bash scripts/test.sh` and `bash scripts/demo.sh` configure.
bash "$root/scripts/configure.sh" "$work/used" >"$work/reset.log" 2>&1 || fail "$(cat "$work/reset.log")"
diff <(settings "$work/fresh") <(settings "$work/used") || fail "settings of earlier commands left in the cache"

# As `bash scripts/demo.sh KERNEL` and `bash scripts/test.sh -D...` configure.
cmake -S "$root" -B "$work/used" -DLOADER_STREAM="$file" >/dev/null 2>&1 || fail "configure"
bash "$root/scripts/configure.sh" "$work/used" -DLOADER_KERNEL="$file" \
  -DLOADER_DECODER_FUZZ_SECONDS=5 >"$work/given.log" 2>&1 || fail "$(cat "$work/given.log")"
diff <(settings "$work/fresh" | sed -e "s|^LOADER_KERNEL:FILEPATH=.*|LOADER_KERNEL:FILEPATH=$file|" \
                                    -e "s|^LOADER_DECODER_FUZZ_SECONDS:STRING=.*|LOADER_DECODER_FUZZ_SECONDS:STRING=5|") \
     <(settings "$work/used") || fail "the given settings are not the only ones changed"
rm -rf "$work"
echo "PASS"
