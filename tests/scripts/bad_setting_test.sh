#!/usr/bin/env bash
# scripts/configure.sh with a bad setting: the configuration fails naming the setting and
# what is wrong, and leaves no image of an earlier build behind.
#   bad_setting_test.sh SOURCE_DIR WORK -DSETTING=value PATTERN
set -u
root=$1 work=$2 setting=$3 pattern=$4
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
  [[ ! -e $work/image/$f ]] || fail "image/$f of an earlier build left behind"
done
rm -rf "$work"
echo "PASS"
