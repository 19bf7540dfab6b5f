#!/usr/bin/python3
"""Draws static/oidc_logo.png, the sign-in pages' logo: 750 x 300 pixels, RGBA on a transparent background;
and from the same drawing ../icons/about_logo.png, the app's about box picture, 200 x 100 pixels: the logo at the
picture's width (200 x 80), centred on a transparent band above and below.

The mark is our own: an open orange ring around a grey upright, and a grey arrow pointing on to the sign-in.
Run it from this folder after changing the drawing; the PNGs are committed, so the build needs no Python.
"""

import math
import struct
import zlib

WIDTH, HEIGHT = 750, 300
ABOUT_WIDTH, ABOUT_HEIGHT = 200, 100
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


def pixel(px, py, scale, samples):
    """One output pixel of the drawing shown `scale` times its size, sampled samples x samples times."""
    hits = {}
    for sy in range(samples):
        for sx in range(samples):
            c = colour_at((px + (sx + 0.5) / samples) / scale, (py + (sy + 0.5) / samples) / scale)
            if c is not None:
                hits[c] = hits.get(c, 0) + 1
    if not hits:
        return b"\0\0\0\0"
    colour, count = max(hits.items(), key=lambda item: item[1])
    alpha = round(255 * sum(hits.values()) / samples**2)
    return bytes(colour) + bytes([alpha])


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(path, width, height, samples):
    """The drawing scaled to fit the picture and centred in it; what it leaves over stays transparent."""
    scale = min(width / WIDTH, height / HEIGHT)
    left = (width - round(WIDTH * scale)) // 2
    top = (height - round(HEIGHT * scale)) // 2
    rows = b"".join(b"\0" + b"".join(pixel(x - left, y - top, scale, samples) for x in range(width))
                    for y in range(height))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


# Each picture: its path from this folder, its size and the samples per pixel side. The about box's is drawn
# small, not shrunk from the large one: more samples keep the thin edges smooth.
PICTURES = [("static/oidc_logo.png", WIDTH, HEIGHT, 3), ("../icons/about_logo.png", ABOUT_WIDTH, ABOUT_HEIGHT, 8)]


def main():
    for path, width, height, samples in PICTURES:
        write_png(path, width, height, samples)


if __name__ == "__main__":
    main()
