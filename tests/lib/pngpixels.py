#!/usr/bin/env python3
"""Reads an 8-bit RGB PNG with nothing but zlib, as an independent check of the pictures.

pngpixels.py FILE [X,Y]...     prints "WIDTH HEIGHT", then the RRGGBB colour of each pixel
pngpixels.py FILE colours Y0 Y1 prints the distinct colours of rows Y0 to Y1, sorted
"""
import struct
import sys
import zlib


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise SystemExit("not a PNG file")
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            if depth != 8 or colour != 2:
                raise SystemExit("not an 8-bit RGB PNG")
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * 3
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 3] if i >= 3 else 0
            b = prev[i]
            c = prev[i - 3] if i >= 3 else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else b if pb <= pc else c
                line[i] = (line[i] + pred) & 255
        rows.append(line)
        prev = line
    return width, height, rows


def main():
    width, height, rows = read_png(sys.argv[1])
    if len(sys.argv) > 2 and sys.argv[2] == "colours":
        seen = set()
        for y in range(int(sys.argv[3]), int(sys.argv[4]) + 1):
            for x in range(width):
                seen.add(rows[y][3 * x:3 * x + 3].hex().upper())
        print(" ".join(sorted(seen)))
        return
    print(width, height)
    for point in sys.argv[2:]:
        x, y = (int(v) for v in point.split(","))
        print(rows[y][3 * x:3 * x + 3].hex().upper())


main()
