#!/usr/bin/env python3
"""Prints each driver image's and firmware file's size beside the image's budget
and what is left of it, the largest stack frame of each image, how the file size
is made up, and the largest functions of each image.

The file size: the headers and every section's raw data are each rounded up to
the file alignment (512 bytes), and a section of zero-filled data only (.bss
merged into .data) has no raw data at all. So the file moves in 512-byte steps,
and for each part the layout lines say how many bytes it can grow before the
file grows a step ("room N") and how many it would have to lose to drop one
("drop N"). Read from the image's own headers.

The largest functions come from the linker map (lld-link /map: symbol addresses
in .text; a function's size is the distance to the next symbol or the section
end; functions that identical-code folding merged share one address and are
listed together). The largest stack frame comes from the disassembly, through
tests/images/check-stack-frames.sh (the same reading the image tests use).

    size-report.py EFI_DIR FFS_DIR MAP_DIR [COUNT]
"""
import os
import re
import shutil
import struct
import subprocess
import sys

# Each image and the most its .efi file may take.
BUDGETS = {
    "image-security-driver": 32768,
    "hotplug-padding-driver": 16384,
    "quillon-boot-driver": 16384,
}
DRIVERS = list(BUDGETS)
FRAME_CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "images",
                           "check-stack-frames.sh")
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


def round_up(value, alignment):
    return (value + alignment - 1) // alignment * alignment


def file_layout(path):
    """The parts of a PE32+ file: (name, bytes used, bytes in the file), headers
    first, and the file alignment; None when the file is not one."""
    with open(path, "rb") as f:
        data = f.read()
    try:
        (pe,) = struct.unpack_from("<I", data, 0x3C)
        if data[pe:pe + 4] != b"PE\0\0":
            return None
        sections, = struct.unpack_from("<H", data, pe + 6)
        optional_size, = struct.unpack_from("<H", data, pe + 20)
        optional = pe + 24
        file_alignment, = struct.unpack_from("<I", data, optional + 36)
        header_size, = struct.unpack_from("<I", data, optional + 60)
        table = optional + optional_size
        parts = [("headers", table + 40 * sections, header_size)]
        for i in range(sections):
            entry = table + 40 * i
            name = data[entry:entry + 8].rstrip(b"\0").decode("ascii", "replace")
            virtual_size, _, raw_size = struct.unpack_from("<III", data, entry + 8)
            # A section without raw data is zero-filled memory only.
            parts.append((name, virtual_size if raw_size else 0, raw_size))
    except struct.error:
        return None
    return parts, file_alignment


def layout_line(path):
    layout = file_layout(path)
    if layout is None:
        return "not a PE32+ file"
    parts, alignment = layout
    shown = []
    for name, used, raw in parts:
        text = "%s %d" % (name, raw)
        if raw:
            text += " (%d used, room %d, drop %d)" % (used, raw - used, used - (raw - alignment))
        shown.append(text)
    return " + ".join(shown)


def largest_frame(path):
    objdump = shutil.which("llvm-objdump") or shutil.which("llvm-objdump-14")
    if objdump is None or not os.path.exists(path):
        return "-"
    out = subprocess.run(["sh", FRAME_CHECK, objdump, path], capture_output=True, text=True, check=False).stdout
    m = re.search(r"the largest (\d+) bytes", out)
    return m.group(1) if m else "over 4096"


def main():
    efi_dir, ffs_dir, map_dir = sys.argv[1:4]
    count = int(sys.argv[4]) if len(sys.argv) > 4 else 20
    print("%-24s %8s %8s %8s %8s %8s %8s" % ("driver", ".efi", "budget", "left", ".ffs", ".text", "frame"))
    tops = {}
    for d in DRIVERS:
        efi = os.path.join(efi_dir, d + ".efi")
        ffs = os.path.join(ffs_dir, d + ".ffs")
        mapfile = os.path.join(map_dir, d + ".map")
        top, text_length = largest_functions(mapfile, count) if os.path.exists(mapfile) else ([], 0)
        tops[d] = top
        size = lambda p: str(os.path.getsize(p)) if os.path.exists(p) else "-"
        left = str(BUDGETS[d] - os.path.getsize(efi)) if os.path.exists(efi) else "-"
        print("%-24s %8s %8d %8s %8s %8d %8s" % (d, size(efi), BUDGETS[d], left, size(ffs), text_length,
                                             largest_frame(efi)))
    print("\nfile layout (bytes in the file; each part rounded up to the file alignment):")
    for d in DRIVERS:
        efi = os.path.join(efi_dir, d + ".efi")
        if os.path.exists(efi):
            print("  %-24s %s" % (d, layout_line(efi)))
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
