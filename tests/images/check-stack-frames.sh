#!/bin/sh
# Checks that no function of an image moves the stack pointer down by more than
# 4,096 bytes at once. The images are built without stack probes
# (-mno-stack-arg-probe), so a larger frame could step over a firmware's 4 KB
# stack guard page without touching it. Read from llvm-objdump's disassembly:
# every "sub $N, %rsp" (and "add $-N, %rsp", "lea -N(%rsp), %rsp") counts as a
# frame of N bytes; a frame whose size comes from a register ("sub %rax, %rsp")
# has no bound and fails too. With the linker map beside the image, each line
# names the function.
# Usage: check-stack-frames.sh LLVM_OBJDUMP IMAGE [MAP]
#        check-stack-frames.sh --cases FILE   (the matcher against a table of
#        "size<tab>disassembly line" cases; size "none" for a line that is no
#        frame, "unbounded" for one without a bound)
set -u

limit=4096

# One line "address size" for each instruction of llvm-objdump's AT&T
# disassembly (on stdin) that lowers %rsp; size "unbounded" when a register
# gives the amount. An instruction line is "address:<spaces><tab>mnemonic<tab>operands".
frames() {
  awk -F '\t' '
    function hex(s,   i, v) { v = 0; for (i = 1; i <= length(s); i++) v = v * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1; return v }
    /^ *[0-9a-f]+:/ && NF >= 3 {
      address = $1; sub(/^ */, "", address); sub(/:.*/, "", address)
      mnemonic = $2; sub(/ .*/, "", mnemonic)
      operands = $3; sub(/[ ]*#.*/, "", operands); gsub(/ /, "", operands)
      if (operands !~ /,%rsp$/) next
      source = operands; sub(/,%rsp$/, "", source)
      if (mnemonic ~ /^sub[lqw]?$/) {
        if (source ~ /^\$[0-9]+$/) { print address, substr(source, 2) + 0 }
        else if (source ~ /^\$0x[0-9a-f]+$/) { print address, hex(substr(source, 4)) }
        else if (source ~ /^%/) { print address, "unbounded" }
      } else if (mnemonic ~ /^add[lqw]?$/ && source ~ /^\$-[0-9]+$/) {
        print address, substr(source, 3) + 0
      } else if (mnemonic ~ /^lea[lqw]?$/ && source ~ /^-[0-9]+\(%rsp\)$/) {
        n = source; sub(/^-/, "", n); sub(/\(.*/, "", n); print address, n + 0
      }
    }'
}

# The matcher's frame size for one line: "none" when it is no frame.
frame_size() {
  size=$(frames | cut -d' ' -f2)
  echo "${size:-none}"
}

if [ "${1:-}" = "--cases" ]; then
  . "$(dirname "$0")/cases.sh"
  run_cases "$2" frame_size
fi

objdump=$1
image=$2
map=${3:-}
[ -f "$image" ] || { echo "FAIL $image does not exist (run the firmware build first)"; exit 1; }
listing=$("$objdump" -d --no-show-raw-insn "$image") || { echo "FAIL llvm-objdump cannot read $image"; exit 1; }
printf '%s\n' "$listing" | grep -q '^Disassembly of section' || { echo "FAIL no code section in $image"; exit 1; }
all=$(printf '%s\n' "$listing" | frames)
[ -n "$all" ] || { echo "FAIL no stack frame found in $image (is the matcher still right?)"; exit 1; }
too_large=$(printf '%s\n' "$all" | awk -v limit=$limit '$2 == "unbounded" || $2 + 0 > limit')
largest=$(printf '%s\n' "$all" | awk '$2 != "unbounded" && $2 + 0 > max { max = $2 + 0 } END { print max + 0 }')

# name ADDRESS: the function of the map whose start is the nearest at or below it.
name() {
  [ -n "$map" ] && [ -f "$map" ] || { echo "?"; return; }
  awk -v want="$1" '
    function hex(s,   i, c, v) { v = 0; s = tolower(s); for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", substr(s, i, 1)); v = v * 16 + c - 1 } return v }
    BEGIN { w = hex(want) }
    $1 ~ /^0001:/ && NF >= 4 { a = hex($3); if (a <= w && a >= best) { best = a; found = $2 } }
    END { print (found == "" ? "?" : found) }' "$map"
}

if [ -n "$too_large" ]; then
  echo "FAIL $image has stack frames over $limit bytes:"
  printf '%s\n' "$too_large" | while read -r address size; do
    echo "     $size bytes at 0x$address in $(name "$address")"
  done
  exit 1
fi
echo "ok   $image: $(printf '%s\n' "$all" | wc -l) stack frames, the largest $largest bytes (limit $limit)"
