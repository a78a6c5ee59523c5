#!/usr/bin/env python3
"""Prints how many distinct colours a PNG screenshot holds (8-bit RGB or RGBA,
not interlaced, as Chromium writes them), so a test can tell a rendered page
from a blank one without an imaging library.

    png_colours.py FILE.png"""
import struct
import sys
import zlib


def unfilter(rows, width, bpp):
    stride = width * bpp
    previous = bytearray(stride)
    out = []
    at = 0
    for _ in range(len(rows) // (stride + 1)):
        kind = rows[at]
        line = bytearray(rows[at + 1:at + 1 + stride])
        at += stride + 1
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = previous[i]
            corner = previous[i - bpp] if i >= bpp else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        out.append(bytes(line))
        previous = line
    return out


def main(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        print("not a PNG", file=sys.stderr)
        return 2
    at, idat, width, height, bpp = 8, b"", 0, 0, 0
    while at + 8 <= len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                print("unsupported PNG form", file=sys.stderr)
                return 2
            bpp = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    rows = unfilter(zlib.decompress(idat), width, bpp)
    colours = set()
    for line in rows:
        for i in range(0, len(line), bpp * 7):  # every seventh pixel is plenty
            colours.add(line[i:i + 3])
    print(len(colours))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
