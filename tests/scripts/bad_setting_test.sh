#!/usr/bin/env bash
# scripts/configure.sh with a bad argument: it fails naming the argument and what is
# wrong; a setting that CMake refuses leaves no image of an earlier build behind (IMAGE
# dropped), an argument the script refuses before CMake runs leaves the tree as it was
# (IMAGE kept).
#   bad_setting_test.sh SOURCE_DIR WORK ARGUMENT PATTERN dropped|kept
set -u
root=$1 work=$2 setting=$3 pattern=$4 image=$5
fail() {
  echo "FAIL: $*"
  exit 1
}
rm -rf "$work"
mkdir -p "$work/image"
for f in loader.bin loader.elf loader.layout; do echo earlier >"$work/image/$f"; done
if bash "$root/scripts/configure.sh" "$work" "$setting" >"$work/log" 2>&1; then
  fail "$setting accepted"
fi
grep -Eq -- "$pattern" "$work/log" || fail "output does not match: $pattern: $(cat "$work/log")"
for f in loader.bin loader.elf loader.layout; do
  if [[ $image == dropped ]]; then
    [[ ! -e $work/image/$f ]] || fail "image/$f of an earlier build left behind"
  else
    [[ -e $work/image/$f ]] || fail "image/$f removed by a command that did not configure"
  fi
done
rm -rf "$work"
echo "PASS"
