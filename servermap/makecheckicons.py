#!/usr/bin/env python3
"""Writes the selection dialog's check-box icons (beside this script):
checkbox.ico, an empty box, and checkboxticked.ico, the box with a tick;
each with a 32 x 32 and a 16 x 16 image of 32 bits. lvsvrmap.rc names
them by resource id.

    python3 servermap/makecheckicons.py
"""

import os
import struct


def pixel(ticked, x, y, n):
    u, v = x / n, y / n
    border = 0.12 <= u <= 0.88 and 0.12 <= v <= 0.88
    inner = 0.2 < u < 0.8 and 0.2 < v < 0.8
    if border and not inner:
        return (40, 40, 40, 255)
    if inner and ticked:
        # Two strokes: down to the bottom third, then up to the right.
        if (abs(v - (0.5 + (u - 0.3))) < 0.08 and 0.28 < u < 0.45) or \
           (abs(v - (0.67 - (u - 0.45) * 1.3)) < 0.08 and 0.45 <= u < 0.75):
            return (30, 120, 40, 255)
    if inner:
        return (255, 255, 255, 255)
    return (0, 0, 0, 0)


def image(ticked, n):
    rows = []
    for y in range(n):
        row = b""
        for x in range(n):
            r, g, b, a = pixel(ticked, x, y, n)
            row += struct.pack("<BBBB", b, g, r, a)
        rows.append(row)
    rows.reverse()
    mask_row = b"\0" * (((n + 31) // 32) * 4)
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    return header + b"".join(rows) + mask_row * n


def ico(ticked):
    images = [image(ticked, n) for n in (32, 16)]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for n, data in zip((32, 16), images):
        out += struct.pack("<BBBBHHII", n, n, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return out + b"".join(images)


if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for name, ticked in (("checkbox", False), ("checkboxticked", True)):
        with open(os.path.join(here, name + ".ico"), "wb") as f:
            f.write(ico(ticked))
