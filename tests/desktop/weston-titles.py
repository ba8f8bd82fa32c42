#!/usr/bin/python3
# Finds the title bars Qt draws itself on weston's output, an X11 window read with xwd, and
# where each one's title lies. A bar is found by its maximise button, a hollow square 11
# pixels wide, in one colour on the window's; its close button and the window's right edge lie at
# a fixed distance right of it, its window icon (a 22-pixel lamp) 8 pixels from the left edge.
# Prints one line per bar: "LEFT TOP RIGHT TITLE_LEFT TITLE_RIGHT", the window's edges (RIGHT
# just past it) and the first and last column of the title's pixels (-1 -1 without any).
# With --maximised, prints instead the top row of a maximised window, which spans the output
# below weston's panel: the first row in the window's colour in the output's middle column.
# Usage: weston-titles.py [--maximised] X11_WINDOW_ID|XWD_FILE
import array
import struct
import subprocess
import sys

maximised = sys.argv[1] == "--maximised"
if maximised:
    del sys.argv[1]
if sys.argv[1].startswith("/"):
    with open(sys.argv[1], "rb") as saved:
        dump = saved.read()
else:
    dump = subprocess.run(["xwd", "-silent", "-id", sys.argv[1]], check=True,
                          capture_output=True).stdout
fields = struct.unpack(">25I", dump[:100])
header_size, depth, width, height = fields[0], fields[3], fields[4], fields[5]
byte_order, bits_per_pixel, bytes_per_line, ncolours = fields[7], fields[11], fields[12], fields[19]
if bits_per_pixel != 32 or depth < 24 or bytes_per_line != 4 * width:
    sys.exit(f"unexpected visual: depth {depth}, {bits_per_pixel} bits per pixel")
masks = fields[14:17]
pixels = array.array("I", dump[header_size + 12 * ncolours:][:4 * width * height])
if (byte_order == 0) != (sys.byteorder == "little"):
    pixels.byteswap()
colour = masks[0] | masks[1] | masks[2]
# The colour of Qt's windows and of its title bars (the palette's window colour).
window = sum(((0xEF << ((m & -m).bit_length() - 1)) & m) for m in masks)


def at(x, y):
    return pixels[y * width + x] & colour


if maximised:
    rows = [y for y in range(height) if at(width // 2, y) == window]
    if not rows:
        sys.exit(1)
    print(rows[0])
    sys.exit(0)

# Qt 6's title bar, measured from its maximise button's square (left column x, top row y).
SQUARE = 11
RIGHT_OF_SQUARE = 45  # the window's right edge, just past it
TOP_ABOVE_SQUARE = 11  # the window's top edge
MINIMISE_LEFT = 75  # the minimise button's left edge, left of the window's right edge
ICON_LEFT = 8  # the window icon's left edge, right of the window's left edge
ICON = range(20, 25)


def square(x, y):
    ink = at(x, y)
    if y < TOP_ABOVE_SQUARE or y + 8 >= height or x < 1 or x + SQUARE >= width:
        return False
    if at(x - 1, y) != window or at(x + SQUARE, y) != window:
        return False
    if any(at(x + i, y) != ink or at(x + i, y - 1) != window or at(x + i, y + 1) != ink
           for i in range(SQUARE)):
        return False
    for row in range(y + 2, y + 8):
        if at(x, row) != ink or at(x + SQUARE - 1, row) != ink:
            return False
        if any(at(x + i, row) != window for i in range(1, SQUARE - 1)):
            return False
    return all(at(x + i, y + 8) == ink for i in range(SQUARE))


bars = []
for y in range(height):
    base = y * width
    x = 0
    while x < width:
        value = pixels[base + x] & colour
        end = x + 1
        while end < width and pixels[base + end] & colour == value:
            end += 1
        if value != window and end - x == SQUARE and square(x, y):
            bars.append((x, y))
        x = end

for x, y in bars:
    top = y - TOP_ABOVE_SQUARE
    right = min(width, x + RIGHT_OF_SQUARE)
    minimise = right - MINIMISE_LEFT
    middle = top + 15
    # The icon is the first run of 20 to 24 pixels left of the title, in the bar's middle row.
    icon = None
    end = minimise - 1
    while end > 0 and icon is None:
        while end > 0 and at(end, middle) == window:
            end -= 1
        start = end
        while start > 0 and at(start - 1, middle) != window:
            start -= 1
        if end - start + 1 in ICON:
            icon = (start, end)
        end = start - 1
    if icon is None:
        continue
    left = icon[0] - ICON_LEFT
    columns = [c for c in range(icon[1] + 2, minimise)
               if any(at(c, r) != window for r in range(top + 5, top + 27))]
    first, last = (columns[0], columns[-1]) if columns else (-1, -1)
    print(left, top, right, first, last)
