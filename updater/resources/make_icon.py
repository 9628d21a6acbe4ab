#!/usr/bin/env python3
"""Draws the update program's icon: a keyboard under an upward arrow, one 32 x 32 image with
32 bits per pixel (alpha included), and writes it as a .ico file.

usage: make_icon.py OUTPUT.ico
"""
import struct
import sys

SIZE = 32
CLEAR = (0, 0, 0, 0)
BODY = (0x37, 0x47, 0x4F, 0xFF)     # slate keyboard case
EDGE = (0x21, 0x2B, 0x30, 0xFF)
KEY = (0xEC, 0xEF, 0xF1, 0xFF)
ARROW = (0x2E, 0x9D, 0x4A, 0xFF)     # green: something new goes in
ARROW_EDGE = (0x1B, 0x5E, 0x20, 0xFF)


def draw():
    px = [[CLEAR] * SIZE for _ in range(SIZE)]

    def fill(x0, y0, x1, y1, colour):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                px[y][x] = colour

    # Keyboard case with cut corners, then its outline.
    fill(1, 14, 30, 29, BODY)
    for x, y in ((1, 14), (30, 14), (1, 29), (30, 29)):
        px[y][x] = CLEAR
    for x in range(2, 30):
        px[14][x] = EDGE
        px[29][x] = EDGE
    for y in range(15, 29):
        px[y][1] = EDGE
        px[y][30] = EDGE

    # Three rows of keys and a space bar.
    for row, (y, first) in enumerate(((17, 4), (21, 5), (25, 4))):
        if row == 2:
            fill(4, 25, 6, 26, KEY)
            fill(9, 25, 22, 26, KEY)
            fill(25, 25, 27, 26, KEY)
            continue
        x = first
        while x + 1 <= 27:
            fill(x, y, x + 1, y + 1, KEY)
            x += 3

    # Upward arrow over the keyboard: a head of widening rows, then a shaft.
    for i in range(7):
        y = 1 + i
        fill(15 - i, y, 16 + i, y, ARROW)
        px[y][15 - i] = ARROW_EDGE
        px[y][16 + i] = ARROW_EDGE
    fill(9, 7, 22, 7, ARROW_EDGE)
    fill(13, 8, 18, 13, ARROW)
    for y in range(8, 14):
        px[y][13] = ARROW_EDGE
        px[y][18] = ARROW_EDGE
    fill(13, 13, 18, 13, ARROW_EDGE)
    fill(14, 8, 17, 12, ARROW)
    return px


def ico(px):
    # Rows bottom-up, each pixel as B, G, R, A.
    xor = bytearray()
    for y in range(SIZE - 1, -1, -1):
        for r, g, b, a in px[y]:
            xor += bytes((b, g, r, a))
    # AND mask: one bit per pixel, rows padded to 32 bits; set where the pixel is clear.
    mask = bytearray()
    for y in range(SIZE - 1, -1, -1):
        bits = 0
        for x in range(SIZE):
            if px[y][x][3] == 0:
                bits |= 1 << (31 - x)
        mask += struct.pack(">I", bits)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = header + xor + mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 6 + 16)
    return directory + entry + image


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    with open(sys.argv[1], "wb") as out:
        out.write(ico(draw()))


if __name__ == "__main__":
    main()
