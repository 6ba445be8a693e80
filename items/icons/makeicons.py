#!/usr/bin/env python3
"""Writes the item library's icons (beside this script), each an .ico file
with a 32 x 32 and a 16 x 16 image of 32 bits: a plain pictogram of the
kind of item on a clear background. itemcat.rc names them by resource id.

    python3 items/icons/makeicons.py
"""

import os
import struct

# name: (fill colour, shape)
ICONS = {
    "root": ((70, 110, 180), "disc"),
    "server": ((90, 90, 100), "tower"),
    "folder": ((230, 190, 80), "folder"),
    "folderopen": ((240, 210, 120), "folder"),
    "document": ((250, 250, 250), "page"),
    "mail": ((200, 220, 250), "envelope"),
    "people": ((120, 170, 90), "disc"),
    "link": ((60, 140, 200), "ring"),
    "other": ((170, 170, 170), "page"),
    "workspace": ((150, 110, 190), "folder"),
}


def inside(shape, x, y, n):
    u, v = x / n, y / n
    if shape == "disc":
        return (u - 0.5) ** 2 + (v - 0.5) ** 2 < 0.16
    if shape == "ring":
        d = (u - 0.5) ** 2 + (v - 0.5) ** 2
        return 0.06 < d < 0.18
    if shape == "tower":
        return 0.25 < u < 0.75 and 0.05 < v < 0.95
    if shape == "folder":
        return (0.05 < u < 0.95 and 0.3 < v < 0.9) or (0.05 < u < 0.45 and 0.2 < v <= 0.3)
    if shape == "envelope":
        return 0.05 < u < 0.95 and 0.25 < v < 0.8
    return 0.2 < u < 0.8 and 0.05 < v < 0.95  # page


def image(pixel, n):
    rows = []
    for y in reversed(range(n)):
        row = b""
        for x in range(n):
            r, g, b, a = pixel(x, y, n)
            row += struct.pack("<BBBB", b, g, r, a)
        rows.append(row)
    mask_row = b"\0" * (((n + 31) // 32) * 4)
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b"".join(rows) + mask_row * n


def ico_file(pixel):
    """An .ico file of a 32 x 32 and a 16 x 16 image drawn by pixel(x, y, n),
    which answers (r, g, b, a) of the pixel x, y (y from the top) of an n x n
    image."""
    images = [image(pixel, n) for n in (32, 16)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in zip((32, 16), images):
        out += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


def ico(colour, shape):
    def pixel(x, y, n):
        if not inside(shape, x, y, n):
            return (0, 0, 0, 0)
        if not all(inside(shape, x + dx, y + dy, n) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))):
            return (40, 40, 40, 255)
        return colour + (255,)
    return ico_file(pixel)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for name, (colour, shape) in ICONS.items():
        with open(os.path.join(here, name + ".ico"), "wb") as f:
            f.write(ico(colour, shape))
