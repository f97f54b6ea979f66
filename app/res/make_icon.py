#!/usr/bin/env python3
"""Draws the KivoDecode application icon (96 x 96, RGBA) and writes KivoDecode.png and KivoDecode.ico.

Run it again after changing the drawing; both outputs are committed beside it.
The ICO holds one 32-bit image stored as a bitmap with its AND mask (not PNG),
which is what the Windows resource compiler and older shells expect.
"""

import math
import os
import struct
import zlib

SIZE = 96
SAMPLES = 4  # per axis, for anti-aliased edges


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return x0 <= x <= x1 and y0 <= y <= y1 and (x - cx) ** 2 + (y - cy) ** 2 <= r * r
    return inside


def page(x0, y0, x1, y1, fold):
    # A sheet with its top-right corner folded away.
    def inside(x, y):
        return x0 <= x <= x1 and y0 <= y <= y1 and (x - (x1 - fold)) - (y - y0) <= 0
    return inside


def fold_flap(x1, y0, fold):
    # The folded-over corner: the triangle under the cut, inside the sheet.
    return lambda x, y: x >= x1 - fold and y <= y0 + fold and (y - y0) >= (x - (x1 - fold))


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def polygon(points):
    def inside(x, y):
        hit = False
        n = len(points)
        for i in range(n):
            ax, ay = points[i]
            bx, by = points[(i + 1) % n]
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                hit = not hit
        return hit
    return inside


def lerp(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(len(a)))


def hex_rgb(text):
    return tuple(int(text[i:i + 2], 16) / 255.0 for i in (1, 3, 5))


def draw():
    # Premultiplied RGBA in floats, transparent to start with.
    pixels = [[(0.0, 0.0, 0.0, 0.0) for _ in range(SIZE)] for _ in range(SIZE)]

    def paint(shape, colour, alpha=1.0):
        for py in range(SIZE):
            for px in range(SIZE):
                hits = 0
                for sy in range(SAMPLES):
                    for sx in range(SAMPLES):
                        if shape(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES):
                            hits += 1
                if not hits:
                    continue
                a = alpha * hits / (SAMPLES * SAMPLES)
                rgb = colour(px + 0.5, py + 0.5) if callable(colour) else colour
                r, g, b, da = pixels[py][px]
                pixels[py][px] = (rgb[0] * a + r * (1 - a), rgb[1] * a + g * (1 - a),
                                  rgb[2] * a + b * (1 - a), a + da * (1 - a))

    top, bottom = hex_rgb("#1b8a96"), hex_rgb("#0b4a5e")
    paint(rounded_rect(3, 3, 93, 93, 20), hex_rgb("#083a4a"))
    paint(rounded_rect(4, 4, 92, 92, 19), lambda x, y: lerp(top, bottom, (y - 4) / 88))

    # The log sheet, with a soft shadow and a folded corner.
    paint(page(23, 17, 65, 79, 13), hex_rgb("#04222c"), 0.35)
    paint(page(21, 14, 63, 76, 13), hex_rgb("#fbfcfd"))
    paint(fold_flap(63, 14, 13), hex_rgb("#c9d6dc"))
    for y, length, colour in ((28, 28, "#7f98a4"), (35, 22, "#7f98a4"), (42, 30, "#7f98a4"),
                              (49, 18, "#7f98a4"), (56, 26, "#b3c3ca"), (63, 14, "#b3c3ca")):
        paint(rounded_rect(27, y, 27 + length, y + 3, 1.5), hex_rgb(colour))

    # The badge: an amber disc with a white downward arrow, "unpacked into text".
    paint(circle(67, 68, 20), hex_rgb("#0b4a5e"))
    paint(circle(67, 68, 18), lambda x, y: lerp(hex_rgb("#ffb648"), hex_rgb("#f0782a"), (y - 50) / 36))
    paint(rounded_rect(63.5, 56, 70.5, 71, 1.5), (1.0, 1.0, 1.0))
    paint(polygon([(57, 67), (77, 67), (67, 79)]), (1.0, 1.0, 1.0))

    out = []
    for row in pixels:
        line = []
        for r, g, b, a in row:
            if a > 0:
                r, g, b = r / a, g / a, b / a
            line.append(tuple(max(0, min(255, int(round(v * 255)))) for v in (r, g, b, a)))
        out.append(line)
    return out


def write_png(path, rgba):
    raw = b"".join(b"\x00" + bytes(c for px in row for c in px) for row in rgba)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def write_ico(path, rgba):
    xor = b"".join(bytes((b, g, r, a)) for row in reversed(rgba) for (r, g, b, a) in row)
    mask_stride = ((SIZE + 31) // 32) * 4
    mask = bytearray()
    for row in reversed(rgba):
        bits = bytearray(mask_stride)
        for x, px in enumerate(row):
            if px[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 32, 0, len(xor) + len(mask), 0, 0, 0, 0)
    image = info + xor + bytes(mask)
    directory = struct.pack("<HHH", 0, 1, 1) + struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image), 22)
    with open(path, "wb") as f:
        f.write(directory + image)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    image = draw()
    write_png(os.path.join(here, "KivoDecode.png"), image)
    write_ico(os.path.join(here, "KivoDecode.ico"), image)
