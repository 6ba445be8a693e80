#!/usr/bin/env python3
"""Writes the pictures of the context menus' items (into icons/ beside this
script) as 16 x 16 bitmaps of 24 bits: a small glyph per command in its own
colour on a white ground. contextmenu.rc and dropcopy.rc name them by
resource id.

    python3 shellext/makemenubitmaps.py
"""

import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
N = 16

# id: (file name, colour, glyph)
PICTURES = {
    513: ("checkout", (40, 110, 200), "arrow_out"),
    514: ("versions", (90, 90, 90), "stack"),
    515: ("route", (160, 90, 20), "arrow_right"),
    516: ("newversion", (30, 140, 60), "plus"),
    517: ("checkin", (30, 140, 60), "arrow_in"),
    518: ("mapcollection", (200, 150, 30), "folder"),
    519: ("browser", (40, 110, 200), "globe"),
    520: ("newcollection", (200, 150, 30), "plus"),
    521: ("offlinecheckin", (30, 140, 60), "arrow_in"),
    522: ("lock", (180, 130, 20), "lock"),
    523: ("gotofile", (40, 110, 200), "arrow_right"),
    524: ("gotofolder", (200, 150, 30), "arrow_right"),
    526: ("unlock", (120, 120, 120), "lock"),
    527: ("getfile", (40, 110, 200), "arrow_in"),
    528: ("mapfile", (90, 90, 200), "page"),
    530: ("formcopy", (30, 140, 60), "page"),
    531: ("quickcopy", (130, 60, 170), "arrow_right"),
}


def inside(glyph, x, y):
    if glyph == "plus":
        return (6 <= x <= 9 and 2 <= y <= 13) or (2 <= x <= 13 and 6 <= y <= 9)
    if glyph == "lock":
        body = 3 <= x <= 12 and 7 <= y <= 13
        shackle = (4 <= x <= 5 or 10 <= x <= 11) and 3 <= y <= 6 or (4 <= x <= 11 and 2 <= y <= 3)
        return body or shackle
    if glyph == "folder":
        return (2 <= x <= 13 and 5 <= y <= 12) or (2 <= x <= 6 and 3 <= y <= 4)
    if glyph == "page":
        return 4 <= x <= 11 and 2 <= y <= 13 and not (x >= 9 and y <= 4)
    if glyph == "stack":
        return any(2 + d <= x <= 10 + d and 3 + d <= y <= 4 + d or
                   (x in (2 + d, 10 + d) and 3 + d <= y <= 9 + d) for d in (0, 3))
    if glyph == "globe":
        return (x - 7.5) ** 2 + (y - 7.5) ** 2 <= 36 and not ((x - 7.5) ** 2 + (y - 7.5) ** 2 <= 12 and x % 3)
    if glyph in ("arrow_right", "arrow_out"):
        return (2 <= x <= 9 and 6 <= y <= 9) or (9 <= x <= 13 and abs(y - 7.5) <= 13 - x)
    if glyph == "arrow_in":
        return (6 <= x <= 9 and 2 <= y <= 9) or (9 <= y <= 13 and abs(x - 7.5) <= 13 - y)
    return False


def bitmap(colour, glyph):
    rows = []
    for y in range(N - 1, -1, -1):    # bottom-up
        row = b""
        for x in range(N):
            r, g, b = colour if inside(glyph, x, y) else (255, 255, 255)
            row += bytes((b, g, r))
        rows.append(row)
    pixels = b"".join(rows)
    info = struct.pack("<IiiHHIIiiII", 40, N, N, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(pixels), 0, 0, 14 + len(info))
    return header + info + pixels


for ident, (name, colour, glyph) in PICTURES.items():
    with open(os.path.join(HERE, "icons", name + ".bmp"), "wb") as out:
        out.write(bitmap(colour, glyph))
