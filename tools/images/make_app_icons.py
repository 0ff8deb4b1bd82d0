#!/usr/bin/env python3
"""Writes the images of the login and menu pages (web/images/login.gif,
oem.gif, glossary_content.gif, app_<name>_off.gif, app_menu_on.gif) and of
the configuration application's toolbar (TOOLBAR below) with the GIF writer
of make_action_icons.py: simple 32x32 and 16x16 pictograms.

    tools/images/make_app_icons.py [OUTPUT_DIR]
"""

import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from make_action_icons import gif  # noqa: E402

SIZE = 32


def canvas():
    return [[0] * SIZE for _ in range(SIZE)]


def rect(px, x0, y0, x1, y1, ink, fill=False):
    for y in range(y0, y1 + 1):
        for x in range(x0, x1 + 1):
            if fill or x in (x0, x1) or y in (y0, y1):
                px[y][x] = ink


def ring(px, cx, cy, r, ink):
    for y in range(SIZE):
        for x in range(SIZE):
            if abs(((x - cx) ** 2 + (y - cy) ** 2) ** 0.5 - r) < 0.8:
                px[y][x] = ink


def shape(name, ink):
    px = canvas()
    if name == "set":  # a telephone system: a box with key rows
        rect(px, 3, 8, 28, 24, ink)
        for y in (12, 16, 20):
            for x in range(7, 26, 5):
                rect(px, x, y, x + 2, y + 1, ink, True)
    elif name == "bill":  # a sheet with lines
        rect(px, 7, 3, 24, 28, ink)
        for y in range(8, 26, 4):
            rect(px, 10, y, 21, y, ink)
    elif name in ("phone", "contact"):  # a card with a head
        rect(px, 4, 6, 27, 25, ink)
        ring(px, 12, 13, 3, ink)
        rect(px, 8, 19, 16, 21, ink, True)
        for y in (11, 15, 19):
            rect(px, 19, y, 24, y, ink)
    elif name == "settings":  # a wheel
        ring(px, 15.5, 15.5, 10, ink)
        ring(px, 15.5, 15.5, 4, ink)
        for i in range(4, 28):
            px[15][i] = px[i][15] = ink
    elif name == "login":  # a key
        ring(px, 9, 15.5, 5, ink)
        rect(px, 14, 15, 28, 16, ink, True)
        rect(px, 24, 17, 25, 20, ink, True)
    elif name == "contents":  # an open book
        rect(px, 3, 7, 15, 25, ink)
        rect(px, 16, 7, 28, 25, ink)
        for y in range(11, 23, 3):
            rect(px, 6, y, 12, y, ink)
            rect(px, 19, y, 25, y, ink)
    elif name == "menu":  # a list
        for y in (8, 15, 22):
            rect(px, 6, y, 9, y + 2, ink, True)
            rect(px, 12, y, 26, y + 2, ink, True)
    return [p for row in px for p in row]


def oem_mark():
    """The title bar's mark, 120x25 as the bar shows it: two rings."""
    width, height = 120, 25
    px = [[0] * width for _ in range(height)]
    for cx in (50, 66):
        for y in range(height):
            for x in range(width):
                if abs(((x - cx) ** 2 + (y - 12) ** 2) ** 0.5 - 9) < 0.8:
                    px[y][x] = 3
    return gif(width, height, [p for row in px for p in row])


TOOL = 16


def tool_shape(name):
    """A 16x16 toolbar pictogram in the second ink."""
    px = [[0] * TOOL for _ in range(TOOL)]

    def box(x0, y0, x1, y1, fill=False):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                if fill or x in (x0, x1) or y in (y0, y1):
                    px[y][x] = 2

    def arrow(x, y0, y1, down):
        for y in range(y0, y1 + 1):
            px[y][x] = 2
        tip = y1 if down else y0
        step = -1 if down else 1
        for i in range(1, 4):
            px[tip + i * step][x - i] = px[tip + i * step][x + i] = 2

    if name in ("recv", "send", "restore", "apply"):  # the PBX with an arrow in or out
        box(1, 9, 14, 14)
        arrow(7, 1, 7, name in ("recv", "restore"))
    elif name == "new":  # a sheet with a folded corner
        box(3, 1, 12, 14)
        box(9, 1, 12, 4)
    elif name == "load":  # an open folder
        box(1, 4, 14, 13)
        box(1, 2, 6, 4)
    elif name in ("save", "save_as"):  # a disk
        box(2, 2, 13, 13)
        box(5, 2, 10, 6, True)
        if name == "save_as":
            box(5, 9, 10, 13, True)
    elif name == "print":  # a printer
        box(4, 1, 11, 5)
        box(1, 6, 14, 11)
        box(4, 10, 11, 14)
    elif name == "help":  # a question mark
        box(5, 2, 10, 2)
        box(10, 2, 10, 7)
        box(7, 7, 10, 7)
        box(7, 7, 7, 10)
        box(7, 12, 7, 13, True)
    return [p for row in px for p in row]


TOOLBAR = {"hs_0006.gif": "help", "hs_0001.gif": "restore", "hs_0002.gif": "apply",
           "pbx_recv_off.gif": "recv", "pbx_send_off.gif": "send", "pbx_file_new.gif": "new",
           "load_off.gif": "load", "save_off.gif": "save", "save_as_off.gif": "save_as",
           "print_off.gif": "print", "help_off.gif": "help", "file_jxf.gif": "save"}

# The model families of the new-configuration dialog: the telephone system.
FAMILIES = ("profi", "business", "basic", "com", "corvane", "zarvo")

# The top page's three ways to a configuration and the receive page's reads: the
# toolbar pictograms twice the size.
BIG = {"big_pbx_recv_off.gif": "recv", "big_new_off.gif": "new", "big_load_off.gif": "load",
       "pbx_recv_big_off.gif": "recv", "pbx_recv_big_fast_off.gif": "recv"}


def doubled(pixels):
    rows = [pixels[y * TOOL:(y + 1) * TOOL] for y in range(TOOL)]
    return [p for row in rows for _ in range(2) for p in row for _ in range(2)]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "web", "images")
    images = {"app_%s_off.gif" % n: (n, 1) for n in ("set", "bill", "phone", "contact", "settings", "login")}
    images.update({"app_menu_on.gif": ("menu", 2), "login.gif": ("login", 2),
                   "glossary_content.gif": ("contents", 1)})
    for file, (name, ink) in images.items():
        with open(os.path.join(out, file), "wb") as f:
            f.write(gif(SIZE, SIZE, shape(name, ink)))
    with open(os.path.join(out, "oem.gif"), "wb") as f:
        f.write(oem_mark())
    for file, name in TOOLBAR.items():
        with open(os.path.join(out, file), "wb") as f:
            f.write(gif(TOOL, TOOL, tool_shape(name)))
    for file, name in BIG.items():
        with open(os.path.join(out, file), "wb") as f:
            f.write(gif(2 * TOOL, 2 * TOOL, doubled(tool_shape(name))))
    for family in FAMILIES:
        with open(os.path.join(out, "pbx_fam_%s.gif" % family), "wb") as f:
            f.write(gif(SIZE, SIZE, shape("set", 1)))


if __name__ == "__main__":
    main()
