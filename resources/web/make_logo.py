#!/usr/bin/python3
"""Draws static/oidc_logo.png, the sign-in pages' logo: 750 x 300 pixels, RGBA on a transparent background;
from the same drawing ../icons/about_logo.png, the app's about box picture, 200 x 100 pixels (the logo at the
picture's width, 200 x 80, centred on a transparent band above and below); and the app's icon, the mark alone in
a square, in the icon theme's sizes (../icons/hicolor/<n>x<n>/apps/com.tarvel.vortaclient.png) and as vector art
(../icons/hicolor/scalable/apps/com.tarvel.vortaclient.svg), which the installation puts into the hicolor theme.

The mark is our own: an open orange ring around a grey upright, and a grey arrow pointing on to the sign-in.
Run it from this folder after changing the drawing; the images are committed, so the build draws nothing.
"""

import math
import os
import struct
import zlib

WIDTH, HEIGHT = 750, 300
ABOUT_WIDTH, ABOUT_HEIGHT = 200, 100
# The icon: the ring and its upright, without the arrow, in a square around the ring's centre with a little room.
ICON_ORIGIN, ICON_SIDE = (50, 10), 280
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
ICON_NAME = "com.tarvel.vortaclient"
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


def pixel(px, py, scale, samples, origin=(0, 0)):
    """One output pixel of the drawing shown `scale` times its size from `origin` on, sampled samples x samples
    times."""
    hits = {}
    for sy in range(samples):
        for sx in range(samples):
            c = colour_at(origin[0] + (px + (sx + 0.5) / samples) / scale,
                          origin[1] + (py + (sy + 0.5) / samples) / scale)
            if c is not None:
                hits[c] = hits.get(c, 0) + 1
    if not hits:
        return b"\0\0\0\0"
    colour, count = max(hits.items(), key=lambda item: item[1])
    alpha = round(255 * sum(hits.values()) / samples**2)
    return bytes(colour) + bytes([alpha])


def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)


def write_png(path, width, height, samples, origin=(0, 0), drawn=(WIDTH, HEIGHT)):
    """The drawing's part of size `drawn` from `origin` on, scaled to fit the picture and centred in it; what it
    leaves over stays transparent."""
    scale = min(width / drawn[0], height / drawn[1])
    left = (width - round(drawn[0] * scale)) // 2
    top = (height - round(drawn[1] * scale)) // 2
    rows = b"".join(b"\0" + b"".join(pixel(x - left, y - top, scale, samples, origin) for x in range(width))
                    for y in range(height))
    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(rows, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


def ring_point(radius, degrees):
    """A point of the ring's circle of that radius, at the angle the drawing measures (counter-clockwise)."""
    return (f"{190 + radius * math.cos(math.radians(degrees)):.2f},"
            f"{150 - radius * math.sin(math.radians(degrees)):.2f}")


def write_svg(path):
    """The icon's square as vector art: the ring from the gap's upper edge the long way round to its lower edge,
    outside then back inside, and the upright over it."""
    x, y = ICON_ORIGIN
    ring = (f"M {ring_point(130, 70)} A 130 130 0 1 0 {ring_point(130, 20)} "
            f"L {ring_point(95, 20)} A 95 95 0 1 1 {ring_point(95, 70)} Z")
    svg = (f'<svg xmlns="http://www.w3.org/2000/svg" width="{ICON_SIDE}" height="{ICON_SIDE}" '
           f'viewBox="{x} {y} {ICON_SIDE} {ICON_SIDE}">\n'
           f'  <path fill="#{bytes(ORANGE).hex()}" d="{ring}"/>\n'
           f'  <rect fill="#{bytes(GREY).hex()}" x="168" y="60" width="44" height="210"/>\n'
           "</svg>\n")
    with open(path, "w") as out:
        out.write(svg)


# Each picture: its path from this folder, its size and the samples per pixel side. The about box's is drawn
# small, not shrunk from the large one: more samples keep the thin edges smooth.
PICTURES = [("static/oidc_logo.png", WIDTH, HEIGHT, 3), ("../icons/about_logo.png", ABOUT_WIDTH, ABOUT_HEIGHT, 8)]


def main():
    for path, width, height, samples in PICTURES:
        write_png(path, width, height, samples)
    for size in ICON_SIZES:
        folder = f"../icons/hicolor/{size}x{size}/apps"
        os.makedirs(folder, exist_ok=True)
        write_png(f"{folder}/{ICON_NAME}.png", size, size, 8, ICON_ORIGIN, (ICON_SIDE, ICON_SIDE))
    os.makedirs("../icons/hicolor/scalable/apps", exist_ok=True)
    write_svg(f"../icons/hicolor/scalable/apps/{ICON_NAME}.svg")


if __name__ == "__main__":
    main()
