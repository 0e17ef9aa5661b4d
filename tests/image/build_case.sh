#!/usr/bin/env bash
# Builds one image in a project of its own and checks the outcome.
#   build_case.sh PROJECT WORK EXPECT PATTERN [cmake -D arguments...]
# EXPECT "refused": the build fails, its output matches PATTERN (extended regex), and
#   neither loader.bin nor loader.elf is left, not even one from an earlier build.
# EXPECT "built": the build succeeds, its output matches PATTERN, both files are there.
set -u
project=$1 work=$2 expect=$3 pattern=$4
shift 4

rm -rf "$work"
mkdir -p "$work"
if ! cmake -S "$project" -B "$work/build" "$@" >"$work/configure.log" 2>&1; then
  cat "$work/configure.log"
  echo "FAIL: configure"
  exit 1
fi
out=$work/build/out
# An image of an earlier, good build, older than everything it is made from.
touch -d 2000-01-01 "$out/loader.bin" "$out/loader.elf"

cmake --build "$work/build" >"$work/build.log" 2>&1
rc=$?
cat "$work/build.log"
fail() {
  echo "FAIL: $*"
  exit 1
}
grep -Eq -- "$pattern" "$work/build.log" || fail "output does not match: $pattern"
case $expect in
  refused)
    [[ $rc -ne 0 ]] || fail "the build succeeded"
    for f in "$out/loader.bin" "$out/loader.elf" "$out/link/loader.bin" "$out/link/loader.elf"; do
      [[ ! -e $f ]] || fail "$f is left behind"
    done
    ;;
  built)
    [[ $rc -eq 0 ]] || fail "the build failed"
    for f in "$out/loader.bin" "$out/loader.elf"; do
      [[ -s $f && $f -nt "$work/configure.log" ]] || fail "$f was not written"
    done
    ;;
  *) fail "unknown expectation $expect" ;;
esac
# Some cases carry images of 24 MB.
rm -rf "$work"
echo "PASS"
