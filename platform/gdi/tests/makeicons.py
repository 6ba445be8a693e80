#!/usr/bin/env python3
"""Writes the icon and cursor that resicon_test.rc compiles into the
resource-icon test (drive.ico, busy.cur, beside this script), each pixel
by the formula that resicon_test.cpp checks, and the bitmap of the
resource tests' bitmap control (stripe.bmp):

drive.ico, in this order:
  32 x 32, 32 bits:  R 200, G 4y, B 4x, alpha 255 left of x 16, then
                     (31 - x) * 16; the AND mask set where alpha is 0
  16 x 16, 4 bits:   colour n of the table is R 16n, G 255 - 16n, B 8n
                     (0 black); from x 12 on the mask is set and the
                     index 0, else the index is 1 + (x + y) % 15
  48 x 48, PNG:      R 5x, G 5y, B 77, transparent black where x and y < 8
busy.cur: 16 x 16, 24 bits, hot spot (3, 5): R 16x, G 16y, B 255; from
  y 12 on the mask is set and the pixel black.
stripe.bmp: 12 x 6, 24 bits: R 20x, G 40y, B 99.
"""

import os
import struct
import zlib


def rows_up(height, row):
    return b"".join(row(y) for y in reversed(range(height)))


def pad4(data):
    return data + b"\0" * (-len(data) % 4)


def mask_row(width, masked, y):
    bits = 0
    for x in range(width):
        bits = bits << 1 | (1 if masked(x, y) else 0)
    bits <<= -width % 8
    return pad4(bits.to_bytes((width + 7) // 8, "big"))


def dib(width, height, bits, colors, pixel_row, masked):
    header = struct.pack("<IiiHHIIiiII", 40, width, 2 * height, 1, bits, 0, 0, 0, 0, len(colors), 0)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in colors)
    image = rows_up(height, lambda y: pad4(pixel_row(y)))
    mask = rows_up(height, lambda y: mask_row(width, masked, y))
    return header + table + image + mask


def png(width, height, pixel):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    raw = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(width)) for y in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def directory_file(kind, images):
    """images: (width, height, colours, planes or hot x, bits or hot y, bytes)."""
    out = struct.pack("<HHH", 0, kind, len(images))
    offset = 6 + 16 * len(images)
    for width, height, colors, first, second, data in images:
        out += struct.pack("<BBBBHHII", width % 256, height % 256, colors, 0, first, second, len(data), offset)
        offset += len(data)
    return out + b"".join(image[5] for image in images)


def alpha32(x):
    return 255 if x < 16 else (31 - x) * 16


big = dib(32, 32, 32, [],
          lambda y: b"".join(struct.pack("<BBBB", 4 * x, 4 * y, 200, alpha32(x)) for x in range(32)),
          lambda x, y: alpha32(x) == 0)
table = [(0, 0, 0)] + [(16 * n, 255 - 16 * n, 8 * n) for n in range(1, 16)]


def index16(x, y):
    return 0 if x >= 12 else 1 + (x + y) % 15


small = dib(16, 16, 4, table,
            lambda y: bytes(index16(x, y) << 4 | index16(x + 1, y) for x in range(0, 16, 2)),
            lambda x, y: x >= 12)
packed = png(48, 48, lambda x, y: (0, 0, 0, 0) if x < 8 and y < 8 else (5 * x, 5 * y, 77, 255))
cursor = dib(16, 16, 24, [],
             lambda y: b"".join(struct.pack("<BBB", 255, 16 * y, 16 * x) if y < 12 else b"\0\0\0"
                                for x in range(16)),
             lambda x, y: y >= 12)

folder = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(folder, "drive.ico"), "wb") as f:
    f.write(directory_file(1, [(32, 32, 0, 1, 32, big), (16, 16, 16, 1, 4, small), (48, 48, 0, 1, 32, packed)]))
with open(os.path.join(folder, "busy.cur"), "wb") as f:
    f.write(directory_file(2, [(16, 16, 0, 3, 5, cursor)]))

stripe_bits = rows_up(6, lambda y: pad4(b"".join(struct.pack("<BBB", 99, 40 * y, 20 * x) for x in range(12))))
stripe_info = struct.pack("<IiiHHIIiiII", 40, 12, 6, 1, 24, 0, len(stripe_bits), 0, 0, 0, 0)
with open(os.path.join(folder, "stripe.bmp"), "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", 14 + 40 + len(stripe_bits), 0, 0, 14 + 40) + stripe_info + stripe_bits)
