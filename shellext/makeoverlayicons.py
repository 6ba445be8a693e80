#!/usr/bin/env python3
"""Writes the shell extension's overlay icons (into icons/ beside this
script) with the item library's icon writer (items/icons/makeicons.py):
volume.ico, a small drive badge in the lower left corner of the item, with
a 32 x 32 and a 16 x 16 image of 32 bits. plvshext.rc names them by
resource id.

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


if __name__ == "__main__":
    with open(os.path.join(HERE, "icons", "volume.ico"), "wb") as f:
        f.write(itemicons.ico_file(volume))
