#!/usr/bin/env python3
"""Checks the picture of a pipe that shows the UEFI shell after `cls` and an
`echo` of a marker: the marker's place on the first text row holds
text-coloured pixels, and the screen below the first rows is background.

usage: check-shell-picture.py PICTURE.png WIDTH HEIGHT CONSOLE_WIDTH CONSOLE_HEIGHT MARKER_LENGTH

WIDTH x HEIGHT is the size the pipe must send (the monitor's mode); the console
draws at CONSOLE_WIDTH x CONSOLE_HEIGHT, scaled to the pipe's size by the
engine. The shell's font cell is 8 x 19 pixels.
"""
import struct
import sys
import zlib

CELL_WIDTH, CELL_HEIGHT = 8, 19


def read_png(path):
    """Returns (width, height, rows of (r, g, b) tuples) of an 8-bit RGB or RGBA PNG."""
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path}: not a PNG file")
    offset, idat, header = 8, b"", None
    while offset < len(data):
        length, kind = struct.unpack(">I4s", data[offset:offset + 8])
        body = data[offset + 8:offset + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        offset += 12 + length
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError(f"{path}: only 8-bit RGB/RGBA without interlace is read here")
    channels = 3 if colour == 2 else 4
    raw = zlib.decompress(idat)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up = previous[x]
            corner = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[x] = (line[x] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 0xFF
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, channels)])
        previous = line
    return width, height, rows


def is_background(pixel):
    return max(pixel) < 0x20


def is_grey(pixel):
    # The shell prints in light grey or white; the scaler's filter blends it
    # with the black background into darker greys at glyph edges, never a hue.
    return max(pixel) - min(pixel) <= 0x18


def is_text_colour(pixel):
    return max(pixel) >= 0x40 and is_grey(pixel)


def main(argv):
    path = argv[1]
    width, height, console_width, console_height, marker_length = map(int, argv[2:7])
    picture_width, picture_height, rows = read_png(path)
    failures = []
    if (picture_width, picture_height) != (width, height):
        failures.append(f"the pipe sends {picture_width}x{picture_height}, the monitor's mode is {width}x{height}")
        print("\n".join(failures))
        return 1
    scale_x, scale_y = width / console_width, height / console_height
    marker_right = int(marker_length * CELL_WIDTH * scale_x)
    first_row_bottom = int(CELL_HEIGHT * scale_y)
    text = sum(1 for y in range(first_row_bottom) for x in range(marker_right) if is_text_colour(rows[y][x]))
    coloured = [(x, y) for y in range(first_row_bottom) for x in range(marker_right)
                if not is_grey(rows[y][x])]
    share = text / max(1, marker_right * first_row_bottom)
    if share < 0.05:
        failures.append(f"the marker's place ({marker_right}x{first_row_bottom} at the top left) holds "
                        f"{text} text-coloured pixels ({share:.1%}); the shell's text did not reach the pipe")
    if coloured:
        x, y = coloured[0]
        failures.append(f"{len(coloured)} pixels of the marker's place are not grey (text, its blend with the background, or background), "
                        f"the first at ({x},{y}): {rows[y][x]}")
    below = int(3 * CELL_HEIGHT * scale_y)
    lit = [(x, y) for y in range(below, height) for x in range(width) if not is_background(rows[y][x])]
    if lit:
        x, y = lit[0]
        failures.append(f"{len(lit)} pixels below the first text rows are not background after cls, "
                        f"the first at ({x},{y}): {rows[y][x]}")
    for failure in failures:
        print(f"FAIL: {failure}")
    if not failures:
        print(f"picture {width}x{height}: {text} text pixels on the marker's row, the rest of the screen background")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
