#!/usr/bin/env python3
"""Writes the document view's icons (beside this script) with the item
library's icon writer: the list's state boxes, the preferred star and the
row pictograms of versions, renditions and mail parts, and the routing
task view's tab icon. itempane.rc names
them by resource id.

    python3 views/icons/makeicons.py
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "items", "icons"))
import makeicons  # noqa: E402

GREY = (90, 90, 90, 255)
WHITE = (255, 255, 255, 255)
CLEAR = (0, 0, 0, 0)


def box(minus_only):
    def pixel(x, y, n):
        u, v = x / n, y / n
        if not (0.15 < u < 0.85 and 0.15 < v < 0.85):
            return CLEAR
        edge = min(u - 0.15, 0.85 - u, v - 0.15, 0.85 - v) < 1.5 / n
        bar = abs(v - 0.5) < 1 / n and 0.3 < u < 0.7
        stem = not minus_only and abs(u - 0.5) < 1 / n and 0.3 < v < 0.7
        return GREY if edge or bar or stem else WHITE
    return pixel


def triangle(x, y, n):
    u, v = x / n, y / n
    return (150, 150, 150, 255) if 0.3 < u < 0.75 and abs(v - 0.5) < (0.75 - u) * 0.9 else CLEAR


def star(x, y, n):
    import math
    u, v = x / n - 0.5, y / n - 0.5
    r = math.hypot(u, v)
    a = math.atan2(v, u) + math.pi / 2
    limit = 0.22 + 0.2 * abs(math.cos(2.5 * a))
    return (240, 200, 30, 255) if r < limit else CLEAR


def marked(colour, shape, mark):
    def pixel(x, y, n):
        u, v = x / n, y / n
        if mark and 0.55 < u < 0.9 and 0.55 < v < 0.9:
            return mark + (255,)
        if not makeicons.inside(shape, x, y, n):
            return CLEAR
        if not all(makeicons.inside(shape, x + dx, y + dy, n) for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1))):
            return (40, 40, 40, 255)
        return colour + (255,)
    return pixel


ICONS = {
    "plus": box(False),
    "minus": box(True),
    "triangle": triangle,
    "star": star,
    "apppage": marked((250, 250, 250), "page", (60, 120, 200)),
    "blankpage": marked((250, 250, 250), "page", None),
    "stack": marked((230, 230, 210), "page", (150, 150, 150)),
    "mailmessage": marked((200, 220, 250), "envelope", (120, 120, 120)),
    "attachment": marked((250, 250, 250), "page", (120, 120, 120)),
    "nativemessage": marked((200, 220, 250), "envelope", (210, 40, 40)),
    "routingtask": marked((250, 250, 250), "page", (40, 160, 60)),
}

if __name__ == "__main__":
    here = os.path.dirname(os.path.abspath(__file__))
    for name, pixel in ICONS.items():
        with open(os.path.join(here, name + ".ico"), "wb") as f:
            f.write(makeicons.ico_file(pixel))
