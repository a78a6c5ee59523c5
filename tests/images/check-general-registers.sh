#!/bin/sh
# Checks that an image's code uses general registers only: no instruction of its
# disassembly names an x87, MMX, SSE, AVX or AVX-512 register (%st, %mm0-7,
# %xmm, %ymm, %zmm, the mask registers %k0-7) or is an x87/MMX/SSE state or
# control instruction that names none (fld/fnstcw/... , emms, ldmxcsr, stmxcsr,
# fxsave/fxrstor, xsave/xrstor, vzeroupper). A firmware may start images with
# SSE off, and the vector state belongs to whoever owns the machine.
# Usage: check-general-registers.sh LLVM_OBJDUMP IMAGE
#        check-general-registers.sh --cases FILE   (the matcher against a table of
#        "ok|bad<tab>disassembly line" cases)
set -u

# Offending instruction lines of llvm-objdump's AT&T disassembly on stdin. An
# instruction line is "address:<spaces><tab>mnemonic<tab>operands".
offending() {
  awk -F '\t' '
    /^ *[0-9a-f]+:/ && NF >= 2 {
      mnemonic = $2; sub(/ .*/, "", mnemonic)
      operands = (NF >= 3) ? $3 : ""
      sub(/#.*/, "", operands)
      if (operands ~ /%(st|mm[0-7]|[xyz]mm[0-9]|k[0-7])/ ||
          mnemonic ~ /^(f[a-z0-9]*|emms|femms|ldmxcsr|stmxcsr|vldmxcsr|vstmxcsr|xsave[a-z0-9]*|xrstor[a-z0-9]*|vzeroupper|vzeroall)$/)
        print
    }'
}

# The matcher's verdict on one line: "bad" when it offends, else "ok".
verdict() {
  if [ -n "$(offending)" ]; then echo bad; else echo ok; fi
}

if [ "${1:-}" = "--cases" ]; then
  . "$(dirname "$0")/cases.sh"
  run_cases "$2" verdict
fi

objdump=$1
image=$2
[ -f "$image" ] || { echo "FAIL $image does not exist (run the firmware build first)"; exit 1; }
listing=$("$objdump" -d --no-show-raw-insn "$image") || { echo "FAIL llvm-objdump cannot read $image"; exit 1; }
printf '%s\n' "$listing" | grep -q '^Disassembly of section' || { echo "FAIL no code section in $image"; exit 1; }
found=$(printf '%s\n' "$listing" | offending)
if [ -n "$found" ]; then
  echo "FAIL $image uses registers other than the general ones ($(printf '%s\n' "$found" | wc -l) instructions), first:"
  printf '%s\n' "$found" | head -10
  exit 1
fi
echo "ok   $image: general registers only ($(printf '%s\n' "$listing" | grep -c '^ *[0-9a-f]*:') instructions)"
