#!/bin/sh
# Prints the facts of the built driver images (machine, subsystem, characteristics).
for f in "$1"/*.efi; do
  echo "== $f ($(stat -c %s "$f") bytes)"
  llvm-readobj --file-headers "$f" | grep -E 'Machine|Subsystem|SectionAlignment|IMAGE_DLL_CHARACTERISTICS_|AddressOfEntryPoint'
done
