#!/usr/bin/env python3
"""Writes the selection dialog's check-box icons (beside this script) with
the item library's icon writer (items/icons/makeicons.py):
checkbox.ico, an empty box, and checkboxticked.ico, the box with a tick;
each with a 32 x 32 and a 16 x 16 image of 32 bits. lvsvrmap.rc names
them by resource id.

    python3 servermap/makecheckicons.py
"""

import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    "itemicons", os.path.join(HERE, "..", "items", "icons", "makeicons.py"))
itemicons = importlib.util.module_from_spec(spec)
spec.loader.exec_module(itemicons)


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


if __name__ == "__main__":
    for name, ticked in (("checkbox", False), ("checkboxticked", True)):
        with open(os.path.join(HERE, name + ".ico"), "wb") as f:
            f.write(itemicons.ico_file(lambda x, y, n: pixel(ticked, x, y, n)))
