#!/usr/bin/env bash
# Checks the board build of the console: the serial port is reached only by whole,
# aligned 32-bit loads (line status) and stores (transmit holding), nothing is called
# that the console does not define itself (no memcpy, memset or compiler helpers), and
# there is no data but the constant texts.
set -euo pipefail
objdump=$1 nm=$2 dir=$3
objects=("$dir"/*.o)
fail=0

defined=$("$nm" --defined-only "${objects[@]}" | awk 'NF == 3 { print $3 }' | sort -u)
while read -r sym; do
  [[ -z $sym ]] && continue
  case $sym in loader_uart_lsr | loader_uart_thr) continue ;; esac
  if ! grep -qxF "$sym" <<<"$defined"; then
    echo "FAIL: the console calls or uses $sym, which it does not define"
    fail=1
  fi
done < <("$nm" --undefined-only "${objects[@]}" | awk '$1 == "U" { print $2 }' | sort -u)

# Every instruction that carries the low half of a port address must be lw 0(..) for the
# line status register and sw 0(..) for the transmit holding register.
port_uses=0
while read -r insn reloc sym; do
  port_uses=$((port_uses + 1))
  case $sym in
    loader_uart_lsr) want=lw ;;
    loader_uart_thr) want=sw ;;
    *) echo "FAIL: port register reached at an offset: $sym"; fail=1; continue ;;
  esac
  mnemonic=${insn%%|*} operands=${insn#*|}
  if [[ $reloc != R_MIPS_LO16 || $mnemonic != "$want" || $operands != *",0("* ]]; then
    echo "FAIL: $sym reached by '$mnemonic $operands' ($reloc), expected $want at offset 0"
    fail=1
  fi
done < <("$objdump" -dr "${objects[@]}" | awk '
  /^ +[0-9a-f]+:\t/ { split($0, f, "\t"); insn = f[3] "|" f[4]; next }
  /R_MIPS_/ && /loader_uart_/ && $2 != "R_MIPS_HI16" { print insn, $2, $3 }')
if ((port_uses == 0)); then
  echo "FAIL: no access to the serial port found"
  fail=1
fi

while read -r name size; do
  if [[ $size != 00000000 ]]; then
    echo "FAIL: data section $name holds 0x$size bytes"
    fail=1
  fi
done < <("$objdump" -h "${objects[@]}" |
  awk '$1 ~ /^[0-9]+$/ && $2 ~ /^\.(data|bss|rodata|sdata|sbss)/ { print $2, $3 }')

if ((fail)); then exit 1; fi
echo "console target code: $port_uses port accesses, all whole 32-bit words; no outside calls"
