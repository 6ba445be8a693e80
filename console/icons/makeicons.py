#!/usr/bin/env python3
"""Writes the console's icons (beside this script) with the item library's
icon writer (items/icons/makeicons.py): an .ico file with a 32 x 32 and a
16 x 16 image of 32 bits each, a plain pictogram on a clear background.
trayicon.rc and statusdlg.rc name them by resource id.

    python3 console/icons/makeicons.py
"""

import importlib.util
import os

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location(
    "itemicons", os.path.join(HERE, "..", "..", "items", "icons", "makeicons.py"))
itemicons = importlib.util.module_from_spec(spec)
spec.loader.exec_module(itemicons)

# name: (fill colour, shape)
ICONS = {
    "drive": ((70, 110, 180), "disc"),          # the program, the start-up dialogs
    "traynormal": ((60, 160, 90), "tower"),      # state 0
    "traylimited": ((230, 170, 50), "tower"),    # state 1: some functions unavailable
    "traynodriver": ((190, 60, 50), "tower"),    # state 2: driver not loaded
    "mapserver": ((90, 90, 100), "tower"),
    "settings": ((150, 150, 160), "ring"),
    "serverhttp": ((90, 130, 200), "disc"),
    "serverhttps": ((60, 150, 90), "disc"),
    "serverweb": ((170, 110, 190), "disc"),
    "library": ((230, 190, 80), "folder"),
    "search": ((60, 140, 200), "ring"),
    "gotourl": ((200, 220, 250), "envelope"),
    "help": ((250, 250, 250), "page"),
    "servers": ((120, 170, 90), "folder"),
    "checkin": ((90, 160, 220), "page"),
    "lockfile": ((200, 120, 60), "page"),
    "environment": ((150, 110, 190), "folder"),
    "integration": ((70, 150, 170), "tower"),
}

if __name__ == "__main__":
    for name, (colour, shape) in ICONS.items():
        with open(os.path.join(HERE, name + ".ico"), "wb") as f:
            f.write(itemicons.ico(colour, shape))
