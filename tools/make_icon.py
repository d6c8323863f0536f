#!/usr/bin/env python3
"""Draws the program's icon, a 32 by 32 picture in the 16 standard colours, and writes it as
the resources the build embeds (PNG and ICO) and the desktop's theme icons (PNG sizes, SVG):
16 and 24 pixels drawn for their own grids, the larger sizes scaled without blending.

Run it after changing the picture; its outputs are checked in:
    python3 tools/make_icon.py
"""
import os
import struct
import zlib

PALETTE = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
SIZE = 32
CLEAR = None


def filler(img):
    """rect(x0, y0, x1, y1, colour) fills that box of img, both corners included."""
    def rect(x0, y0, x1, y1, colour):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                img[y][x] = colour
    return rect


def draw():
    """A connector's face on a cable into a device with a display and a lit lamp."""
    img = [[CLEAR] * SIZE for _ in range(SIZE)]
    rect = filler(img)

    # Connector face: a trapezoid, silver with a black rim and two rows of pins.
    for row, y in enumerate(range(2, 12)):
        left, right = 5 + row // 3, 26 - row // 3
        for x in range(left, right + 1):
            rim = y in (2, 11) or x in (left, right)
            img[y][x] = 0 if rim else 7
    for x in range(8, 24, 4):
        rect(x, 5, x + 1, 6, 4)
    for x in range(10, 22, 4):
        rect(x, 8, x + 1, 9, 4)
    # Cable down to the device.
    rect(14, 12, 17, 15, 8)
    rect(15, 12, 15, 15, 7)
    # Device body.
    rect(2, 16, 29, 29, 0)
    rect(3, 17, 28, 28, 4)
    rect(3, 17, 28, 17, 12)
    # Display with digits "05".
    rect(5, 19, 19, 26, 0)
    rect(6, 20, 18, 25, 6)
    for x0 in (8, 13):
        rect(x0, 21, x0 + 3, 21, 14)
        rect(x0, 24, x0 + 3, 24, 14)
        rect(x0, 21, x0, 24, 14)
        rect(x0 + 3, 21, x0 + 3, 24, 14)
    # Lamp and key.
    rect(22, 20, 25, 22, 10)
    rect(22, 24, 25, 26, 11)
    return img


# The small sizes are drawn for their own grid, not scaled from the large picture, so every
# outline stays closed and one pixel wide. Letters name palette entries; "." is clear.
LETTERS = {".": CLEAR, "k": 0, "t": 6, "s": 7, "g": 8, "n": 4, "b": 12, "c": 14, "l": 10,
           "y": 11}

DRAWN_16 = [
    "................",
    ".kkkkkkkkkkkkkk.",
    ".ksnssnssnssnsk.",
    "..kssssssssssk..",
    "..ksnssnssnssk..",
    "...kkkkkkkkkk...",
    ".......gs.......",
    ".......gs.......",
    ".kkkkkkkkkkkkkk.",
    ".kbbbbbbbbbbbbk.",
    ".knkkkkkkknllnk.",
    ".knkcctccknllnk.",
    ".knkcctccknnnnk.",
    ".knkcctccknyynk.",
    ".knkkkkkkknyynk.",
    ".kkkkkkkkkkkkkk.",
]


def draw_24():
    """The same picture on a 24-pixel grid."""
    size = 24
    img = [[CLEAR] * size for _ in range(size)]
    rect = filler(img)

    for y in range(1, 9):
        step = (y - 1) // 3
        left, right = 2 + step, 21 - step
        for x in range(left, right + 1):
            img[y][x] = 0 if y in (1, 8) or x in (left, right) else 7
    for x in (5, 9, 13, 17):
        rect(x, 3, x + 1, 4, 4)
    for x in (7, 11, 15):
        rect(x, 6, x + 1, 6, 4)
    rect(10, 9, 13, 11, 8)
    rect(11, 9, 11, 11, 7)
    rect(1, 12, 22, 23, 0)
    rect(2, 13, 21, 22, 4)
    rect(2, 13, 21, 13, 12)
    rect(3, 15, 13, 21, 0)
    rect(4, 16, 12, 20, 6)
    for x0 in (5, 9):
        rect(x0, 17, x0 + 2, 19, 14)
        rect(x0 + 1, 18, x0 + 1, 18, 6)
    rect(16, 15, 19, 17, 10)
    rect(16, 19, 19, 21, 11)
    return img


def drawn(rows):
    return [[LETTERS[c] for c in row] for row in rows]


def png(img, scale=1):
    size = len(img) * scale
    rows = bytearray()
    for y in range(size):
        rows.append(0)
        for x in range(size):
            c = img[y // scale][x // scale]
            rows.extend((0, 0, 0, 0) if c is CLEAR else (*PALETTE[c], 255))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + chunk(b"IEND", b""))


def ico(img):
    """One 32x32 image, 4 bits a pixel with the 16-colour palette and a 1-bit mask."""
    xor = bytearray()
    mask = bytearray()
    for y in reversed(range(SIZE)):
        row = img[y]
        for x in range(0, SIZE, 2):
            a = 0 if row[x] is CLEAR else row[x]
            b = 0 if row[x + 1] is CLEAR else row[x + 1]
            xor.append((a << 4) | b)
        bits = 0
        for x in range(SIZE):
            bits = (bits << 1) | (1 if row[x] is CLEAR else 0)
        mask.extend(struct.pack(">I", bits))
    palette = b"".join(struct.pack("BBBB", b, g, r, 0) for r, g, b in PALETTE)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0, len(xor) + len(mask), 0, 0, 16, 0)
    image = info + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image), 22)
    return directory + image


def svg(img):
    parts = ['<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32" '
             'shape-rendering="crispEdges">']
    for y in range(SIZE):
        x = 0
        while x < SIZE:
            c = img[y][x]
            run = 1
            while x + run < SIZE and img[y][x + run] == c:
                run += 1
            if c is not CLEAR:
                r, g, b = PALETTE[c]
                parts.append(f'<rect x="{x}" y="{y}" width="{run}" height="1" fill="#{r:02x}{g:02x}{b:02x}"/>')
            x += run
    parts.append("</svg>")
    return "\n".join(parts) + "\n"


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    res = os.path.join(root, "app", "resources")
    img = draw()
    with open(os.path.join(res, "mainicon.png"), "wb") as f:
        f.write(png(img, 1))
    with open(os.path.join(res, "mainicon.ico"), "wb") as f:
        f.write(ico(img))
    with open(os.path.join(res, "brenhollow.svg"), "w") as f:
        f.write(svg(img))
    small = {16: drawn(DRAWN_16), 24: draw_24()}
    for size in (16, 24, 48, 64, 128):
        with open(os.path.join(res, f"brenhollow-{size}.png"), "wb") as f:
            f.write(png(small[size] if size in small else resampled(img, size)))


def resampled(img, size):
    """Nearest neighbour, so every size keeps the same hard pixels."""
    return [[img[y * SIZE // size][x * SIZE // size] for x in range(size)] for y in range(size)]


if __name__ == "__main__":
    main()
