#!/usr/bin/env python3
"""Draws the application icon (a radar scope with a sweep and a contact) and writes icons/.

Standard library only: the artwork is a function of the pixel position, rendered with 4x4
supersampling at every size, so each size is drawn rather than scaled.
Run from anywhere: python3 tools/make-icons/make_icons.py
"""
import math
import os
import struct
import zlib

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
OUT = os.path.join(ROOT, "icons")

BG_TOP = (18, 32, 58)
BG_BOTTOM = (8, 14, 28)
RING = (70, 200, 170)
SWEEP = (90, 230, 190)
CONTACT = (255, 92, 72)


def mix(a, b, t):
    return tuple(a[i] + (b[i] - a[i]) * t for i in range(3))


def sample(x, y):
    """Colour and coverage at a point of the unit square (0..1, y down)."""
    # Rounded square background.
    r = 0.18
    qx = max(abs(x - 0.5) - (0.5 - r), 0.0)
    qy = max(abs(y - 0.5) - (0.5 - r), 0.0)
    if qx * qx + qy * qy > r * r:
        return (0, 0, 0), 0.0
    colour = mix(BG_TOP, BG_BOTTOM, y)
    cx, cy = x - 0.5, y - 0.5
    d = math.hypot(cx, cy)
    ang = math.atan2(-cy, cx)  # counter-clockwise from east
    # Sweep: a fading wedge trailing behind the beam at 45 degrees.
    if d < 0.40:
        beam = math.radians(45)
        behind = (beam - ang) % (2 * math.pi)
        if behind < math.radians(70):
            colour = mix(colour, SWEEP, 0.55 * (1 - behind / math.radians(70)))
    # Range rings and cross hairs.
    for ring in (0.40, 0.27, 0.14):
        if abs(d - ring) < 0.014:
            colour = mix(colour, RING, 0.9)
    if d < 0.40 and (abs(cx) < 0.008 or abs(cy) < 0.008):
        colour = mix(colour, RING, 0.5)
    # A hostile contact.
    if math.hypot(x - 0.66, y - 0.36) < 0.05:
        colour = CONTACT
    return colour, 1.0


def render(size):
    n = 4
    rows = []
    for py in range(size):
        row = bytearray([0])  # filter type none
        for px in range(size):
            acc = [0.0, 0.0, 0.0]
            cover = 0.0
            for sy in range(n):
                for sx in range(n):
                    c, a = sample((px + (sx + 0.5) / n) / size, (py + (sy + 0.5) / n) / size)
                    cover += a
                    for i in range(3):
                        acc[i] += c[i] * a
            alpha = cover / (n * n)
            if cover > 0:
                rgb = [int(round(acc[i] / cover)) for i in range(3)]
            else:
                rgb = [0, 0, 0]
            row += bytes(rgb + [int(round(alpha * 255))])
        rows.append(bytes(row))
    return b"".join(rows)


def png(size):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(render(size), 9)) + chunk(b"IEND", b""))


def ico(images):
    """An icon file whose entries are PNG images (sizes up to 256)."""
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    body = b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset + len(body))
        body += data
    return out + body


def main():
    os.makedirs(OUT, exist_ok=True)
    cache = {}

    def get(size):
        if size not in cache:
            cache[size] = png(size)
        return cache[size]

    for name, size in (("32x32.png", 32), ("128x128.png", 128), ("icon.png", 256)):
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(get(size))
    with open(os.path.join(OUT, "icon.ico"), "wb") as f:
        f.write(ico([(s, get(s)) for s in (16, 24, 32, 48, 64, 256)]))


if __name__ == "__main__":
    main()
