# Shared by the disassembly checks of this folder: runs a matcher against a table
# of cases. Each case line of FILE is "expected<tab>one line of llvm-objdump
# disassembly"; lines starting with '#' and empty lines are skipped. CLASSIFY is
# a shell function that reads the disassembly line on stdin and prints what the
# matcher makes of it. Exits 0 when every case gives its expected answer, else 1.
# Usage (after sourcing): run_cases FILE CLASSIFY
run_cases() {
  wrong=0
  tab=$(printf '\t')
  while IFS= read -r case_line; do
    case $case_line in '#'*|'') continue ;; esac
    want=${case_line%%"$tab"*}
    line=${case_line#*"$tab"}
    got=$(printf '%s\n' "$line" | "$2")
    if [ "$got" != "$want" ]; then
      echo "FAIL expected $want, matcher says $got: $line"
      wrong=$((wrong + 1))
    fi
  done < "$1"
  [ "$wrong" -eq 0 ] || exit 1
  echo "ok   every case of $1"
  exit 0
}
