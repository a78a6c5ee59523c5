#!/usr/bin/env python3
"""Prints each driver image's and firmware file's size, and the largest functions
of each image, measured from the linker map (lld-link /map: symbol addresses in
.text; a function's size is the distance to the next symbol or the section end;
functions that identical-code folding merged share one address and are listed
together).

    size-report.py EFI_DIR FFS_DIR MAP_DIR [COUNT]
"""
import os
import re
import subprocess
import sys

DRIVERS = ["image-security-driver", "hotplug-padding-driver", "quillon-boot-driver"]
SYMBOL = re.compile(r"^\s*([0-9a-f]{4}):([0-9a-f]{8})\s+(\S+)\s+[0-9a-f]{16}\s+(.*)$")
SEGMENT = re.compile(r"^\s*([0-9a-f]{4}):([0-9a-f]{8})\s+([0-9a-f]{8})H\s+(\S+)")


def demangle(names):
    if not names:
        return []
    try:
        out = subprocess.run(["llvm-undname"], input="\n".join(names) + "\n", capture_output=True,
                             text=True, check=False).stdout.splitlines()
    except OSError:
        return names
    # llvm-undname echoes each name, then its demangled form (or an error line).
    result = []
    i = 0
    for name in names:
        while i < len(out) and out[i] != name:
            i += 1
        text = out[i + 1] if i + 1 < len(out) else name
        result.append(name if text.startswith("error") or not text else text)
        i += 2
    return result


def largest_functions(map_path, count):
    text_section, text_length = None, 0
    symbols = {}
    with open(map_path, encoding="latin-1") as f:
        for line in f:
            m = SEGMENT.match(line)
            if m and m.group(4) == ".text":
                text_section, text_length = m.group(1), int(m.group(3), 16)
                continue
            m = SYMBOL.match(line)
            if m and m.group(1) == text_section:
                symbols.setdefault(int(m.group(2), 16), []).append((m.group(3), m.group(4).strip()))
    addresses = sorted(symbols)
    sized = []
    for i, a in enumerate(addresses):
        end = addresses[i + 1] if i + 1 < len(addresses) else text_length
        sized.append((end - a, a, symbols[a]))
    sized.sort(key=lambda s: (-s[0], s[1]))
    return sized[:count], text_length


def main():
    efi_dir, ffs_dir, map_dir = sys.argv[1:4]
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 20
    print("%-24s %10s %10s %10s" % ("driver", ".efi", ".ffs", ".text"))
    tops = {}
    for d in DRIVERS:
        efi = os.path.join(efi_dir, d + ".efi")
        ffs = os.path.join(ffs_dir, d + ".ffs")
        mapfile = os.path.join(map_dir, d + ".map")
        top, text_length = largest_functions(mapfile, count) if os.path.exists(mapfile) else ([], 0)
        tops[d] = top
        size = lambda p: str(os.path.getsize(p)) if os.path.exists(p) else "-"
        print("%-24s %10s %10s %10d" % (d, size(efi), size(ffs), text_length))
    for d in DRIVERS:
        print("\n%s: the %d largest functions (bytes of .text)" % (d, count))
        names = [n for _, _, syms in tops[d] for n, _ in syms]
        readable = dict(zip(names, demangle(names)))
        for length, _, syms in tops[d]:
            shown = " = ".join(readable[n] for n, _ in syms)
            objects = sorted({o for _, o in syms})
            print("  %6d  %s  [%s]" % (length, shown, ", ".join(objects)))


if __name__ == "__main__":
    main()
