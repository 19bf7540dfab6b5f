#!/usr/bin/python3
"""Draws static/oidc_logo.png, the sign-in pages' logo: 750 x 300 pixels, RGBA on a transparent background.

The mark is our own: an open orange ring around a grey upright, and a grey arrow pointing on to the sign-in.
Run it from this folder after changing the drawing; the PNG is committed, so the build needs no Python.
"""

import math
import struct
import zlib

WIDTH, HEIGHT = 750, 300
SAMPLES = 3  # per axis, for smooth edges
ORANGE = (242, 140, 40)
GREY = (74, 78, 84)


def ring(x, y):
    """The open ring: an annulus around (190, 150) with a gap at the upper right."""
    r = math.hypot(x - 190, y - 150)
    angle = math.degrees(math.atan2(150 - y, x - 190)) % 360
    return 95 <= r <= 130 and not 20 <= angle <= 70


def upright(x, y):
    return 168 <= x <= 212 and 60 <= y <= 270


def arrow(x, y):
    """A chevron of two thick strokes and its shaft, right of the ring."""
    shaft = 360 <= x <= 610 and 132 <= y <= 168
    dy = abs(y - 150)
    head = 0 <= (x - 520) + dy <= 90 * 1.0 and x <= 660 and dy <= 110 and (x - 520) + dy >= 45
    return shaft or head


def colour_at(x, y):
    if upright(x, y):
        return GREY
    if ring(x, y):
        return ORANGE
    if arrow(x, y):
        return GREY
    return None


def pixel(px, py):
    hits = {}
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            c = colour_at(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES)
            if c is not None:
                hits[c] = hits.get(c, 0) + 1
    if not hits:
        return b"\0\0\0\0"
    colour, count = max(hits.items(), key=lambda item: item[1])
    alpha = round(255 * sum(hits.values()) / SAMPLES**2)
    return bytes(colour) + bytes([alpha])


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def main():
    rows = b"".join(b"\0" + b"".join(pixel(x, y) for x in range(WIDTH)) for y in range(HEIGHT))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", WIDTH, HEIGHT, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 9))
    png += chunk(b"IEND", b"")
    with open("static/oidc_logo.png", "wb") as out:
        out.write(png)


if __name__ == "__main__":
    main()
