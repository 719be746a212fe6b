#!/usr/bin/env python3
"""Draws the program's icon, a thermometer, as one 32 x 32 image in the 16
standard Windows colours, and writes it beside this script as

  btthermo.ico  the icon resource (4 bits per pixel, 16-colour palette,
                AND mask for transparency), built into the program
  btthermo.png  the same image for desktop menus (hicolor theme)

Standard library only; the output is the same on every run.
"""

import pathlib
import struct
import zlib

SIZE = 32

# The 16 colours of the standard Windows palette, as (red, green, blue).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
BLACK, DARK_RED, SILVER, GRAY, RED, WHITE = 0, 1, 7, 8, 9, 15
TRANSPARENT = None


def inside_glass(x, y):
    """The thermometer's outline: a tube with a round top over a bulb."""
    cx, cy = x + 0.5, y + 0.5
    tube = abs(cx - 16) <= 3.5 and 6 <= cy <= 24
    cap = (cx - 16) ** 2 + (cy - 6) ** 2 <= 3.5 ** 2
    bulb = (cx - 16) ** 2 + (cy - 25) ** 2 <= 6.2 ** 2
    return tube or cap or bulb


def mercury(x, y):
    cx, cy = x + 0.5, y + 0.5
    column = abs(cx - 16) <= 1.5 and cy >= 12
    bulb = (cx - 16) ** 2 + (cy - 25) ** 2 <= 4.2 ** 2
    return column or bulb


def draw():
    """Rows top to bottom of palette indices, TRANSPARENT outside."""
    rows = []
    for y in range(SIZE):
        row = []
        for x in range(SIZE):
            if inside_glass(x, y):
                edge = any(not inside_glass(x + dx, y + dy)
                           for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
                if edge:
                    row.append(BLACK)
                elif mercury(x, y):
                    row.append(DARK_RED if x == 14 else RED)
                else:
                    row.append(SILVER if x == 13 else WHITE)
            elif 21 <= x <= 23 and y in (6, 9, 12, 15, 18):
                # scale marks; every other one longer
                row.append(GRAY if x < 23 or y % 2 == 0 else TRANSPARENT)
            else:
                row.append(TRANSPARENT)
        rows.append(row)
    return rows


def ico_bytes(rows):
    xor = bytearray()
    mask = bytearray()
    for row in reversed(rows):  # a DIB stores the bottom row first
        indices = [BLACK if p is TRANSPARENT else p for p in row]
        for i in range(0, SIZE, 2):
            xor.append(indices[i] << 4 | indices[i + 1])
        bits = 0
        for p in row:
            bits = bits << 1 | (p is TRANSPARENT)
        mask += bits.to_bytes(SIZE // 8, "big")  # rows are 4-byte multiples
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0)
                       for r, g, b in PALETTE)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 4, 0,
                         len(xor) + len(mask), 0, 0, 16, 0)
    image = header + palette + bytes(xor) + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 16, 0, 1, 4, len(image),
                        len(directory) + 16)
    return directory + entry + image


def png_bytes(rows):
    def chunk(kind, data):
        crc = zlib.crc32(kind + data)
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", crc)

    raw = bytearray()
    for row in rows:
        raw.append(0)  # no filter
        for p in row:
            raw += bytes((0, 0, 0, 0)) if p is TRANSPARENT else bytes(
                PALETTE[p] + (255,))
    ihdr = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr)
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main():
    here = pathlib.Path(__file__).resolve().parent
    rows = draw()
    (here / "btthermo.ico").write_bytes(ico_bytes(rows))
    (here / "btthermo.png").write_bytes(png_bytes(rows))


if __name__ == "__main__":
    main()
