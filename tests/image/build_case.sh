#!/usr/bin/env bash
# Builds one image in a project of its own and checks the outcome.
#   build_case.sh PROJECT WORK EXPECT PATTERN [cmake -D arguments...]
# EXPECT "refused": the build fails, its output matches PATTERN (extended regex), and
#   no loader.bin, loader.elf or loader.layout is left, not even one from an earlier build.
# EXPECT "unconfigured": the same, refused when configuring.
# EXPECT "built": the build succeeds, its output matches PATTERN, both files are there.
set -u
project=$1 work=$2 expect=$3 pattern=$4
shift 4

fail() {
  echo "FAIL: $*"
  exit 1
}
out=$work/build/out
left=("$out/loader.bin" "$out/loader.elf" "$out/loader.layout" "$out/link/loader.bin"
      "$out/link/loader.elf")
# An image of an earlier, good build, older than everything it is made from.
earlier_build() {
  mkdir -p "$out/link"
  touch -d 2000-01-01 "${left[@]}"
}
none_left() {
  for f in "${left[@]}"; do
    [[ ! -e $f ]] || fail "$f is left behind"
  done
}

rm -rf "$work"
mkdir -p "$work"
[[ $expect == unconfigured ]] && earlier_build
cmake -S "$project" -B "$work/build" "$@" >"$work/configure.log" 2>&1
rc=$?
if [[ $expect == unconfigured ]]; then
  cat "$work/configure.log"
  [[ $rc -ne 0 ]] || fail "the configuration was accepted"
  grep -Eq -- "$pattern" "$work/configure.log" || fail "output does not match: $pattern"
  none_left
  rm -rf "$work"
  echo "PASS"
  exit 0
fi
if [[ $rc -ne 0 ]]; then
  cat "$work/configure.log"
  fail "configure"
fi
earlier_build

cmake --build "$work/build" >"$work/build.log" 2>&1
rc=$?
cat "$work/build.log"
grep -Eq -- "$pattern" "$work/build.log" || fail "output does not match: $pattern"
case $expect in
  refused)
    [[ $rc -ne 0 ]] || fail "the build succeeded"
    none_left
    ;;
  built)
    [[ $rc -eq 0 ]] || fail "the build failed"
    for f in "$out/loader.bin" "$out/loader.elf" "$out/loader.layout"; do
      [[ -s $f && $f -nt "$work/configure.log" ]] || fail "$f was not written"
    done
    ;;
  *) fail "unknown expectation $expect" ;;
esac
# Some cases carry images of 24 MB.
rm -rf "$work"
echo "PASS"
