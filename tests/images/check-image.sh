#!/bin/sh
# Checks one driver image with llvm-readobj: PE32+ x64, EFI boot-service driver,
# NX_COMPAT, 4 KB sections, no imports, no writable-and-executable section, base
# relocations present and all DIR64 (ABSOLUTE only as block padding), and
# exactly the named exports (none when no EXPORTS are given).
# Usage: check-image.sh LLVM_READOBJ IMAGE [EXPORTS]   (EXPORTS: names, space-separated)
set -u
readobj=$1
image=$2
wanted_exports=${3:-}
failures=0

check() {  # check DESCRIPTION COMMAND...
  description=$1
  shift
  if "$@"; then
    echo "ok   $description"
  else
    echo "FAIL $description"
    failures=$((failures + 1))
  fi
}

[ -f "$image" ] || { echo "FAIL $image does not exist (run the firmware build first)"; exit 1; }
headers=$("$readobj" --file-headers "$image") || { echo "FAIL llvm-readobj cannot read $image"; exit 1; }
sections=$("$readobj" --sections "$image")
relocations=$("$readobj" --coff-basereloc "$image")
imports=$("$readobj" --coff-imports "$image")
exports=$("$readobj" --coff-exports "$image")

has() { printf '%s\n' "$1" | grep -Eq "$2"; }

check "machine AMD64" has "$headers" 'Machine: IMAGE_FILE_MACHINE_AMD64 \(0x8664\)'
check "magic PE32+" has "$headers" 'Magic: 0x20B'
check "subsystem 11, EFI boot service driver" has "$headers" 'Subsystem: IMAGE_SUBSYSTEM_EFI_BOOT_SERVICE_DRIVER \(0xB\)'
check "NX_COMPAT" has "$headers" 'IMAGE_DLL_CHARACTERISTICS_NX_COMPAT'
check "section alignment 4096" has "$headers" 'SectionAlignment: 4096$'
check "no import table" has "$headers" 'ImportTableSize: 0x0$'
check "no delay-load imports" has "$headers" 'DelayImportDescriptorSize: 0x0$'
check "no imported DLL" sh -c '! printf "%s\n" "$1" | grep -q "Import {"' - "$imports"

# One line per section: its name and whether it is writable / executable.
wx=$(printf '%s\n' "$sections" | awk '
  /^  Section \{/ { name = ""; w = 0; x = 0 }
  /^    Name:/ { name = $2 }
  /IMAGE_SCN_MEM_WRITE/ { w = 1 }
  /IMAGE_SCN_MEM_EXECUTE/ { x = 1 }
  /^  \}/ { if (w && x) print name }')
check "no section both writable and executable${wx:+ (offending: $wx)}" test -z "$wx"

types=$(printf '%s\n' "$relocations" | sed -n 's/^ *Type: *//p' | sort | uniq -c | tr -s ' ' | tr '\n' ';')
check "base relocations present" has "$relocations" 'Type: DIR64'
others=$(printf '%s\n' "$relocations" | sed -n 's/^ *Type: *//p' | grep -Ev '^(DIR64|ABSOLUTE)$' | sort -u | tr '\n' ' ')
check "every base relocation DIR64 or ABSOLUTE padding (${types})" test -z "$others"

# Named exports only (an unnamed ordinal slot may precede them), sorted.
named=$(printf '%s\n' "$exports" | sed -n 's/^ *Name: *\([^ ].*\)$/\1/p' | sort | tr '\n' ' ' | sed 's/ $//')
wanted=$(printf '%s\n' $wanted_exports | sed '/^$/d' | sort | tr '\n' ' ' | sed 's/ $//')
check "exports: ${wanted:-none} (the image has: ${named:-none})" test "$named" = "$wanted"

if [ "$failures" -ne 0 ]; then
  echo "$image: $failures check(s) failed"
  exit 1
fi
echo "$image: all checks passed"
