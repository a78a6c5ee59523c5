#!/bin/sh
# Two clean firmware builds of the same tree, in two different folders, must give
# byte-identical driver images.
# Usage: reproducible.sh SOURCE_DIR
set -eu
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
jobs=${DXE_REPRO_JOBS:-2}
for n in one two; do
  cmake -S "$source_dir" -B "$work/$n" -DDXE_FLAVOR=firmware -DDXE_EFI_OUTPUT_DIR="$work/$n/efi" >/dev/null
  cmake --build "$work/$n" -j "$jobs" >/dev/null
done
status=0
count=0
for image in "$work"/one/efi/*.efi; do
  name=$(basename "$image")
  count=$((count + 1))
  if cmp -s "$image" "$work/two/efi/$name"; then
    echo "ok   $name identical ($(stat -c %s "$image") bytes, sha256 $(sha256sum "$image" | cut -c1-16))"
  else
    echo "FAIL $name differs between the two builds"
    cmp -l "$image" "$work/two/efi/$name" | head -5
    status=1
  fi
done
[ "$count" -eq 3 ] || { echo "FAIL expected 3 images, found $count"; status=1; }
exit $status
