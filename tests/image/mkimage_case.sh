#!/usr/bin/env bash
# Runs the image tool on bad input and checks that it answers as every tool must: one
# line on standard error matching PATTERN, exit status 2, and none of the image files
# that the command is given (an earlier build's and the staged ones) left behind.
#   mkimage_case.sh WORK PATTERN MKIMAGE ARGS...
# WORK is made afresh with stage/loader.bin, stage/loader.elf, out/loader.bin,
# out/loader.elf, out/loader.layout and an empty directory dir/.
set -u
work=$1 pattern=$2
shift 2
fail() {
  echo "FAIL: $*"
  exit 1
}
rm -rf "$work"
mkdir -p "$work/stage" "$work/out" "$work/dir"
files=("$work/stage/loader.bin" "$work/stage/loader.elf" "$work/out/loader.bin"
       "$work/out/loader.elf" "$work/out/loader.layout")
for f in "${files[@]}"; do echo "earlier" >"$f"; done

"$@" >"$work/stdout" 2>"$work/stderr"
rc=$?
cat "$work/stderr"
[[ $rc -eq 2 ]] || fail "exit status $rc, not 2"
[[ ! -s $work/stdout ]] || fail "output on standard output"
[[ $(wc -l <"$work/stderr") -eq 1 ]] || fail "not one line on standard error"
grep -Eq -- "$pattern" "$work/stderr" || fail "output does not match: $pattern"
if [[ " $* " == *" image "* ]]; then
  for f in "${files[@]}"; do
    [[ ! -e $f ]] || fail "$f is left behind"
  done
fi
rm -rf "$work"
echo "PASS"
