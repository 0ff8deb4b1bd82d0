#!/usr/bin/env python3
"""Writes the row action bar's button images (web/images/{edit,delete,ok,
cancel,search}_{off,on}.gif and the small edit/delete ones) as 4-colour GIFs.

    tools/images/make_action_icons.py [OUTPUT_DIR]
"""

import os
import struct
import sys

# Palette: transparent background, off ink, on ink, white.
PALETTE = [(0xff, 0xff, 0xff), (0x55, 0x66, 0x77), (0x28, 0x78, 0xc8), (0xff, 0xff, 0xff)]


def lzw(pixels):
    """Codes of 3 bits: a clear code before every two pixels keeps the
    table from growing, so no variable-width coding is needed."""
    clear, end = 4, 5
    codes = []
    for i in range(0, len(pixels), 2):
        codes.append(clear)
        codes.extend(pixels[i:i + 2])
    codes.append(end)
    out, acc, bits = bytearray(), 0, 0
    for code in codes:
        acc |= code << bits
        bits += 3
        while bits >= 8:
            out.append(acc & 0xff)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc & 0xff)
    return bytes(out)


def gif(width, height, pixels):
    data = lzw(pixels)
    blocks = b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255))
    palette = b"".join(bytes(c) for c in PALETTE)
    return (b"GIF89a" + struct.pack("<HHBBB", width, height, 0x81, 0, 0) + palette +
            b"\x21\xf9\x04\x01\x00\x00\x00\x00" +  # colour 0 transparent
            b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0) + b"\x02" + blocks + b"\x00\x3b")


def draw(size, shape, ink):
    px = [[0] * size for _ in range(size)]
    last = size - 1

    def dot(x, y):
        for dx in (0, 1):
            if 0 <= x + dx < size and 0 <= y < size:
                px[y][x + dx] = ink

    if shape == "delete":  # a cross
        for i in range(2, last - 1):
            dot(i, i)
            dot(last - i - 1, i)
    elif shape == "edit":  # a pencil: a diagonal with a tip
        for i in range(2, last - 1):
            dot(last - i - 1, i)
            dot(last - i, i)
        dot(1, last - 1)
    elif shape == "ok":  # a tick
        mid = size // 2
        for i in range(0, mid - 1):
            dot(2 + i, mid + i - 1)
        for i in range(0, last - 3):
            dot(mid + i - 1, last - 3 - i)
    elif shape == "cancel":  # a ring with a bar
        c = last / 2
        r = size / 2 - 2
        for y in range(size):
            for x in range(size):
                d = ((x - c) ** 2 + (y - c) ** 2) ** 0.5
                if abs(d - r) < 0.9:
                    px[y][x] = ink
        for i in range(3, last - 2):
            px[i][i] = ink
    elif shape == "search":  # a magnifier: a ring and a handle
        c = size * 0.4
        r = size * 0.28
        for y in range(size):
            for x in range(size):
                if abs(((x - c) ** 2 + (y - c) ** 2) ** 0.5 - r) < 0.8:
                    px[y][x] = ink
        for i in range(int(c + r * 0.7), last):
            dot(i - 1, i)
    return [p for row in px for p in row]


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..", "web", "images")
    for shape in ("edit", "delete", "ok", "cancel", "search"):
        for state, ink in (("off", 1), ("on", 2)):
            with open(os.path.join(out, "%s_%s.gif" % (shape, state)), "wb") as f:
                f.write(gif(16, 16, draw(16, shape, ink)))
            if shape in ("edit", "delete"):
                with open(os.path.join(out, "%s_sm_%s.gif" % (shape, state)), "wb") as f:
                    f.write(gif(12, 12, draw(12, shape, ink)))


if __name__ == "__main__":
    main()
