#!/usr/bin/env python3
"""Writes the shell extension's overlay icons (into icons/ beside this
script) with the item library's icon writer (items/icons/makeicons.py),
each with a 32 x 32 and a 16 x 16 image of 32 bits: volume.ico, a small
drive badge in the lower left corner of the item; lock.ico, a padlock; and
the offline library's sync badges, a round badge whose colour tells the
state (sync blue, in sync green, out of sync red, unknown grey), each also
with a padlock beside it for a document the user holds locked.
plvshext.rc and syncoverlays.rc name them by resource id.

    python3 shellext/makeoverlayicons.py
"""

import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    "itemicons", os.path.join(HERE, "..", "items", "icons", "makeicons.py"))
itemicons = importlib.util.module_from_spec(spec)
spec.loader.exec_module(itemicons)


def volume(x, y, n):
    u, v = x / n, y / n
    # Overlays cover the item's lower left quarter only.
    if not (0.0 <= u <= 0.45 and 0.55 <= v <= 1.0):
        return (0, 0, 0, 0)
    if 0.04 <= u <= 0.41 and 0.62 <= v <= 0.93:
        if 0.08 <= u <= 0.37 and 0.66 <= v <= 0.89:
            return (40, 110, 200, 255)
        return (20, 40, 90, 255)
    return (0, 0, 0, 0)


def padlock(u, v, left, top):
    """The padlock whose body starts at (left, top) in item units, or None."""
    if left <= u <= left + 0.3 and top <= v <= top + 0.22:
        inner = left + 0.04 <= u <= left + 0.26 and top + 0.04 <= v <= top + 0.18
        return (230, 180, 40, 255) if inner else (90, 60, 10, 255)
    # The shackle: a bar on each side above the body, and one across.
    if top - 0.14 <= v < top and (left + 0.04 <= u <= left + 0.08 or left + 0.22 <= u <= left + 0.26):
        return (90, 60, 10, 255)
    if top - 0.16 <= v < top - 0.12 and left + 0.04 <= u <= left + 0.26:
        return (90, 60, 10, 255)
    return None


def lock(x, y, n):
    u, v = x / n, y / n
    return padlock(u, v, 0.06, 0.72) or (0, 0, 0, 0)


def sync_badge(colour, locked):
    def draw(x, y, n):
        u, v = x / n, y / n
        if locked:
            mark = padlock(u, v, 0.28, 0.76)
            if mark:
                return mark
        du, dv = u - 0.2, v - 0.8
        d = (du * du + dv * dv) ** 0.5
        if d <= 0.16:
            return colour if d <= 0.12 else (20, 20, 20, 255)
        return (0, 0, 0, 0)
    return draw


SYNC_ICONS = [
    ("sync", (40, 110, 200, 255)),
    ("insync", (40, 160, 60, 255)),
    ("outsync", (200, 40, 40, 255)),
    ("unknownsync", (140, 140, 140, 255)),
]


def write(name, pixel):
    with open(os.path.join(HERE, "icons", name + ".ico"), "wb") as f:
        f.write(itemicons.ico_file(pixel))


if __name__ == "__main__":
    write("volume", volume)
    write("lock", lock)
    for name, colour in SYNC_ICONS:
        write(name, sync_badge(colour, False))
        write(name + "locked", sync_badge(colour, True))
