#!/usr/bin/python3
# Finds the program's main window on weston's output, an X11 window read with xwd: its rows are
# runs of at least 140 silver pixels, which weston's background never has. Prints the
# top-left of the first row's run and the point to click for the minimise button of Qt's own
# title bar (the leftmost dark pixel right of the title, in the band above the menu bar);
# exits 1 when no row shows.
# Usage: weston-window.py X11_WINDOW_ID
import struct
import subprocess
import sys

dump = subprocess.run(["xwd", "-silent", "-id", sys.argv[1]], check=True, capture_output=True).stdout
fields = struct.unpack(">25I", dump[:100])
header_size, depth, width, height = fields[0], fields[3], fields[4], fields[5]
byte_order, bits_per_pixel, bytes_per_line, ncolours = fields[7], fields[11], fields[12], fields[19]
if bits_per_pixel != 32 or depth < 24:
    sys.exit(f"unexpected visual: depth {depth}, {bits_per_pixel} bits per pixel")
pixels = dump[header_size + 12 * ncolours:]
masks = fields[14:17]
order = "<I" if byte_order == 0 else ">I"


def rgb(x, y):
    (pixel,) = struct.unpack_from(order, pixels, y * bytes_per_line + 4 * x)
    return tuple((pixel & m) >> ((m & -m).bit_length() - 1) for m in masks)


left = top = None
for y in range(height):
    run = 0
    for x in range(width):
        run = run + 1 if rgb(x, y) == (192, 192, 192) else 0
        if run == 140:
            if top is None:
                top = y
            left = x - 139 if left is None else min(left, x - 139)
            break
if top is None:
    sys.exit(1)
dark = [(x, y) for y in range(max(0, top - 45), max(0, top - 20))
        for x in range(left + 220, min(width, left + 400)) if sum(rgb(x, y)) < 200]
if not dark:
    print(left, top, -1, -1)
    sys.exit(0)
x, y = min(dark)
# The minimise mark is a short bar at the foot of its button: aim a little above it.
print(left, top, x + 2, y - 3)
