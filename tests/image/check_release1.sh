#!/usr/bin/env bash
# Checks that code runs on a MIPS32 release 1 core: every instruction is one of release 1,
# ehb (a no-operation there) being the only one of release 2 allowed.
#
#   check_release1.sh OBJDUMP NM FILE...
#
# In a linked loader the code ends at loader_texts_start (texts and stream are data);
# in any other file every code section is scanned.
#
# The disassembler's release 1 table decodes all but a few of release 2's additions as
# .word. What it still decodes: jr.hb and jalr.hb (the hazard hint) and the SmartMIPS
# rotates and friends, an extension no plain release 1 core has; ehb, which it also decodes,
# is the one allowed. Each rejected word is named by the release 2 table.
set -euo pipefail
objdump=$1 nm=$2
shift 2
(($#)) || { echo "check_release1: no file to scan" >&2; exit 2; }

# Instructions of the release 1 table that a release 1 core without extensions lacks.
not_release1='^(jr\.hb|jalr\.hb|ror|rorv|lwxs|maddp|multp|pperm|mflhxu|mtlhx)$'

fail=0
for file in "$@"; do
  [[ -f $file ]] || { echo "check_release1: $file: no such file" >&2; exit 2; }
  range=()
  stop=$("$nm" "$file" | awk '$3 == "loader_texts_start" { print $1 }')
  [[ -n $stop ]] && range=(--stop-address=0x$stop)

  disassemble() {  # machine -> "address<TAB>word<TAB>instruction<TAB>routine" each
    "$objdump" -d -m "$1" "${range[@]}" "$file" |
      awk -F'\t' '/^[0-9a-f]+ <.*>:$/ { sym = $0; sub(/^[^<]*/, "", sym); sub(/:$/, "", sym) }
        /^ *[0-9a-f]+:\t[0-9a-f]+ ?\t/ {
          sub(/^ */, "", $1); sub(/:$/, "", $1); sub(/ *$/, "", $2)
          print $1 "\t" $2 "\t" $3 ($4 == "" ? "" : " " $4) "\t" sym }'
  }
  r1=$(disassemble mips:isa32)
  r2=$(disassemble mips:isa32r2)
  if [[ -z $r1 ]]; then
    echo "FAIL: $file: no code found"
    fail=1
    continue
  fi
  bad=$(awk -F'\t' -v pat="$not_release1" '
    NR == FNR { named[$1] = $3; next }
    { split($3, m, " ") }
    m[1] == ".word" || m[1] ~ pat { print "  " $1 " " $4 ": " $2 "  " named[$1] }' \
    <(printf '%s\n' "$r2") <(printf '%s\n' "$r1"))
  count=$(printf '%s\n' "$r1" | wc -l)
  if [[ -n $bad ]]; then
    echo "FAIL: $file holds instructions that MIPS32 release 1 lacks:"
    printf '%s\n' "$bad"
    fail=1
  else
    ehb=$(printf '%s\n' "$r1" | awk -F'\t' '$3 == "ehb"' | wc -l)
    echo "$file: $count instructions, all MIPS32 release 1 (ehb $ehb times)"
  fi
done
exit $fail
