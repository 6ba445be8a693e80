#!/usr/bin/env python3
"""Writes banner.bmp beside this script: the band across the top of the
logon dialogs (resource 5484), 360 x 52 pixels (240 x 32 dialog units at
8 points), 8 bits: a gradient from deep blue on the left to teal on the
right over 240 colours of its table, and a light line along its bottom
two rows (colour 240)."""

import os
import struct

WIDTH, HEIGHT, SHADES = 360, 52, 240
LEFT, RIGHT, LINE = (0x1F, 0x3A, 0x5F), (0x2E, 0x8B, 0x8B), (0xC8, 0xDC, 0xE6)


def shade(n):
    return tuple(round(a + (b - a) * n / (SHADES - 1)) for a, b in zip(LEFT, RIGHT))


table = [shade(n) for n in range(SHADES)] + [LINE]
colors = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in table)
stride = (WIDTH + 3) // 4 * 4


def row(y):
    if y >= HEIGHT - 2:
        pixels = bytes([SHADES] * WIDTH)
    else:
        pixels = bytes(x * (SHADES - 1) // (WIDTH - 1) for x in range(WIDTH))
    return pixels + b"\0" * (stride - WIDTH)


bits = b"".join(row(y) for y in reversed(range(HEIGHT)))
info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 8, 0, len(bits), 0, 0, len(table), 0)
offset = 14 + len(info) + len(colors)
with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "banner.bmp"), "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", offset + len(bits), 0, 0, offset) + info + colors + bits)
