#!/usr/bin/env python3
"""Prints "x y", the median position of the pixels of one colour in a PNG (the centre of a control
drawn in that colour), so that a test clicks controls wherever the layout puts them.

    find_colour.py PICTURE RRGGBB [MIN_PIXELS]

Exits 1 when fewer than MIN_PIXELS (default 100) pixels have the colour."""
import subprocess
import sys

picture, colour = sys.argv[1], bytes.fromhex(sys.argv[2])
least = int(sys.argv[3]) if len(sys.argv) > 3 else 100
size = subprocess.run(["identify", "-format", "%w %h", picture], check=True, capture_output=True, text=True)
width, height = map(int, size.stdout.split())
raw = subprocess.run(["convert", picture, "-depth", "8", "rgb:-"], check=True, capture_output=True).stdout
xs, ys = [], []
for i in range(0, len(raw), 3):
    if raw[i:i + 3] == colour:
        xs.append((i // 3) % width)
        ys.append((i // 3) // width)
if len(xs) < least:
    sys.exit(1)
xs.sort()
ys.sort()
print(xs[len(xs) // 2], ys[len(ys) // 2])
