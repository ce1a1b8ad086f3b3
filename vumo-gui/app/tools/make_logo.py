#!/usr/bin/python3
"""Draws the client's logo, a 256x256 RGBA PNG: a rounded dark tile with three
nodes joined by wires. Run from this folder to rewrite assets/logo-256.png."""
import math
import struct
import sys
import zlib

SIZE = 256


def coverage(d):
    """Anti-aliased coverage of a pixel whose centre lies `d` inside an edge."""
    return max(0.0, min(1.0, d + 0.5))


def rounded_square(x, y, inset, radius):
    cx = min(max(x, inset + radius), SIZE - inset - radius)
    cy = min(max(y, inset + radius), SIZE - inset - radius)
    return radius - math.hypot(x - cx, y - cy)


def segment(x, y, a, b, half_width):
    (ax, ay), (bx, by) = a, b
    dx, dy = bx - ax, by - ay
    t = max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
    return half_width - math.hypot(x - (ax + t * dx), y - (ay + t * dy))


def over(dst, src, alpha):
    a = alpha * src[3] / 255.0
    out_a = a + dst[3] / 255.0 * (1 - a)
    if out_a <= 0:
        return (0, 0, 0, 0)
    rgb = [(src[i] * a + dst[i] * dst[3] / 255.0 * (1 - a)) / out_a for i in range(3)]
    return (*rgb, out_a * 255.0)


def pixel(x, y):
    px = (0.0, 0.0, 0.0, 0.0)
    px = over(px, (12, 13, 18, 255), coverage(rounded_square(x, y, 8, 44)))
    px = over(px, (204, 0, 0, 255), coverage(rounded_square(x, y, 8, 44)) * (1 - coverage(rounded_square(x, y, 16, 36))))
    nodes = [(76, 84), (184, 110), (112, 184)]
    for a, b in [(nodes[0], nodes[1]), (nodes[1], nodes[2]), (nodes[2], nodes[0])]:
        px = over(px, (255, 184, 0, 255), coverage(segment(x, y, a, b, 5)))
    for i, (nx, ny) in enumerate(nodes):
        colour = (238, 238, 255, 255) if i == 0 else (0, 229, 143, 255) if i == 1 else (74, 158, 255, 255)
        px = over(px, colour, coverage(22 - math.hypot(x - nx, y - ny)))
    return bytes(int(round(max(0, min(255, c)))) for c in px)


def png(rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    raw = b"".join(b"\x00" + row for row in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def main():
    rows = [b"".join(pixel(x + 0.5, y + 0.5) for x in range(SIZE)) for y in range(SIZE)]
    out = sys.argv[1] if len(sys.argv) > 1 else "assets/logo-256.png"
    with open(out, "wb") as f:
        f.write(png(rows))


if __name__ == "__main__":
    main()
