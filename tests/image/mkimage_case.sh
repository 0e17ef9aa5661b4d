#!/usr/bin/env bash
# Runs the image tool on bad input and checks that it answers as it must: on an error
# (EXIT 2) one line on standard error, on a refused image (EXIT 1) the refusal and its
# last line; either matching PATTERN, nothing on standard output, and none of the image
# files that the command is given (an earlier build's and the staged ones) left behind.
#   mkimage_case.sh WORK EXIT PATTERN MKIMAGE [--stage-from DIR] ARGS...
# WORK is made afresh with stage/loader.bin and stage/loader.elf (copies of those in DIR,
# a built image, with --stage-from), out/loader.bin, out/loader.elf, out/loader.layout and
# an empty directory dir/.
set -u
work=$1 exit=$2 pattern=$3 mkimage=$4
shift 4
from=""
if [[ ${1:-} == --stage-from ]]; then
  from=$2
  shift 2
fi
fail() {
  echo "FAIL: $*"
  exit 1
}
rm -rf "$work"
mkdir -p "$work/stage" "$work/out" "$work/dir"
files=("$work/stage/loader.bin" "$work/stage/loader.elf" "$work/out/loader.bin"
       "$work/out/loader.elf" "$work/out/loader.layout")
for f in "${files[@]}"; do echo "earlier" >"$f"; done
if [[ -n $from ]]; then
  cp "$from/loader.bin" "$from/loader.elf" "$work/stage/"
fi

"$mkimage" "$@" >"$work/stdout" 2>"$work/stderr"
rc=$?
cat "$work/stderr"
[[ $rc -eq $exit ]] || fail "exit status $rc, not $exit"
[[ ! -s $work/stdout ]] || fail "output on standard output"
if [[ $exit -eq 2 ]]; then
  [[ $(wc -l <"$work/stderr") -eq 1 ]] || fail "not one line on standard error"
else
  [[ $(tail -n 1 "$work/stderr") == *": no loader.bin or loader.elf written" ]] ||
    fail "the refusal does not end in its last line"
fi
grep -Eq -- "$pattern" "$work/stderr" || fail "output does not match: $pattern"
if [[ $1 == image ]]; then
  for f in "${files[@]}"; do
    [[ ! -e $f ]] || fail "$f is left behind"
  done
fi
rm -rf "$work"
echo "PASS"
