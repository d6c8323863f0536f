#!/usr/bin/env python3
"""Lays the installed theme icons side by side, at their own size and blown up to 128 pixels, on
a light and a dark panel, so that a person can check every size in one picture; and fails when
a small size has blended pixels (it must be drawn for its grid, in the icon's 16 colours).

usage: icon_contact_sheet.py OUTPUT.png ICON.png...
"""
import struct
import sys
import zlib

PALETTE = {
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
}
PANELS = ((0xF0, 0xF0, 0xF0), (0x30, 0x30, 0x30))
BIG = 128
GAP = 8


def read_png(path):
    """8-bit RGB or RGBA, not interlaced: what the icon tool writes. Rows of RGBA tuples."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG")
    at, idat = 8, b""
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if depth != 8 or colour not in (2, 6) or interlace:
                raise ValueError(f"{path}: not 8-bit RGB(A)")
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up = previous[i]
            corner = previous[i - channels] if i >= channels else 0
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
        rows.append([tuple(line[x * channels:x * channels + channels]) + ((255,) if channels == 3 else ())
                     for x in range(width)])
        previous = line
    return rows


def write_png(path, rows):
    raw = bytearray()
    for row in rows:
        raw.append(0)
        for pixel in row:
            raw.extend(pixel)
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))
    header = struct.pack(">IIBBBBB", len(rows[0]), len(rows), 8, 2, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
                + chunk(b"IEND", b""))


def main():
    out, paths = sys.argv[1], sys.argv[2:]
    icons = [read_png(p) for p in paths]
    problems = []
    for path, icon in zip(paths, icons):
        if len(icon) > 32:
            continue
        for y, row in enumerate(icon):
            for x, (r, g, b, a) in enumerate(row):
                if a not in (0, 255) or (a == 255 and (r, g, b) not in PALETTE):
                    problems.append(f"{path}: pixel ({x}, {y}) is blended: {r},{g},{b},{a}")
                    break
    width = GAP + sum(BIG + GAP for _ in icons)
    height = GAP + 2 * (BIG + GAP + BIG + GAP)
    sheet = [[(0xFF, 0xFF, 0xFF)] * width for _ in range(height)]
    for panel_index, panel in enumerate(PANELS):
        top = GAP + panel_index * (BIG + GAP + BIG + GAP)
        for y in range(top - GAP // 2, top + BIG + GAP + BIG + GAP // 2):
            for x in range(width):
                sheet[y][x] = panel
        left = GAP
        for icon in icons:
            size = len(icon)
            scale = max(1, BIG // size)
            for y in range(size * scale):
                for x in range(size * scale):
                    r, g, b, a = icon[y // scale][x // scale]
                    if a:
                        sheet[top + y][left + x] = (r, g, b)
            for y in range(size):
                for x in range(size):
                    r, g, b, a = icon[y][x]
                    if a:
                        sheet[top + BIG + GAP + y][left + x] = (r, g, b)
            left += BIG + GAP
    write_png(out, sheet)
    for problem in problems:
        print(problem, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
