#!/usr/bin/env python3
"""Draws the device-face artwork of the simulator as RGBA PNG files at 1x and
2x (name.png and name@2x.png) into kit/artwork/. Our own drawings: simple
shapes rendered with 4x4 supersampling, standard library only, so the output
is the same on every machine. Run it by hand after changing a shape and commit
the pictures; the build embeds whatever is in kit/artwork/.

    python3 tools/artwork/draw_face.py [output folder]
"""
import math
import os
import struct
import sys
import zlib

SUB = 4  # samples per pixel along each axis


def write_png(path, w, h, pixels):
    raw = bytearray()
    for y in range(h):
        raw.append(0)
        for x in range(w):
            raw.extend(pixels[y * w + x])
    def chunk(tag, data):
        c = struct.pack(">I", len(data)) + tag + data
        return c + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")
    with open(path, "wb") as f:
        f.write(png)


# Shapes: inside(x, y) tests in 1x picture coordinates.
def rounded_rect(x0, y0, x1, y1, r, corners=(1, 1, 1, 1)):
    """corners: top-left, top-right, bottom-right, bottom-left rounded (1) or square (0)."""
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        for (cx, cy, on, sx, sy) in ((x0 + r, y0 + r, corners[0], -1, -1), (x1 - r, y0 + r, corners[1], 1, -1),
                                     (x1 - r, y1 - r, corners[2], 1, 1), (x0 + r, y1 - r, corners[3], -1, 1)):
            if on and (x - cx) * sx > 0 and (y - cy) * sy > 0:
                return (x - cx) ** 2 + (y - cy) ** 2 <= r * r
        return True
    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def ring(cx, cy, r0, r1):
    return lambda x, y: r0 * r0 <= (x - cx) ** 2 + (y - cy) ** 2 <= r1 * r1


def minus(a, b):
    return lambda x, y: a(x, y) and not b(x, y)


def union(*shapes):
    return lambda x, y: any(s(x, y) for s in shapes)


def polygon(points):
    def inside(x, y):
        n, hit = len(points), False
        for i in range(n):
            (ax, ay), (bx, by) = points[i], points[(i + 1) % n]
            if (ay > y) != (by > y) and x < (bx - ax) * (y - ay) / (by - ay) + ax:
                hit = not hit
        return hit
    return inside


def strokes(paths, width):
    """Round-capped strokes along polylines (letters, the mute cross)."""
    segs = [(p[i], p[i + 1]) for p in paths for i in range(len(p) - 1)]
    hw2 = (width / 2.0) ** 2
    def inside(x, y):
        for (ax, ay), (bx, by) in segs:
            dx, dy = bx - ax, by - ay
            t = 0.0 if dx == dy == 0 else max(0.0, min(1.0, ((x - ax) * dx + (y - ay) * dy) / (dx * dx + dy * dy)))
            if (x - ax - t * dx) ** 2 + (y - ay - t * dy) ** 2 <= hw2:
                return True
        return False
    return inside


def arc(cx, cy, r, a0, a1, n=24):
    return [(cx + r * math.cos(math.radians(a0 + (a1 - a0) * i / n)),
             cy + r * math.sin(math.radians(a0 + (a1 - a0) * i / n))) for i in range(n + 1)]


def render(w, h, scale, layers):
    """layers: (shape, colour) with colour an RGBA tuple or a function of (x, y)."""
    W, H = w * scale, h * scale
    out = []
    for py in range(H):
        for px in range(W):
            acc = [0.0, 0.0, 0.0, 0.0]  # premultiplied
            for sy in range(SUB):
                for sx in range(SUB):
                    x = (px + (sx + 0.5) / SUB) / scale
                    y = (py + (sy + 0.5) / SUB) / scale
                    r = g = b = a = 0.0
                    for shape, colour in layers:
                        if shape(x, y):
                            cr, cg, cb, ca = colour(x, y) if callable(colour) else colour
                            ca /= 255.0
                            r, g, b = cr * ca + r * (1 - ca), cg * ca + g * (1 - ca), cb * ca + b * (1 - ca)
                            a = ca + a * (1 - ca)
                    acc[0] += r; acc[1] += g; acc[2] += b; acc[3] += a
            n = SUB * SUB
            a = acc[3] / n
            if a <= 0:
                out.append((0, 0, 0, 0))
            else:
                out.append(tuple(int(round(min(255.0, c / n / a))) for c in acc[:3]) + (int(round(a * 255)),))
    return W, H, out


LIGHT = (255, 255, 255, 115)    # light translucent parts on the yellow body
DARK = (60, 50, 30, 110)        # the same parts when lit (pressed)
GREY = (128, 128, 128, 120)     # D-pad, normal
GREY_LIT = (70, 70, 70, 170)    # D-pad, lit
WHITE = (255, 255, 255, 255)
BLACK = (0, 0, 0, 255)


def fade(x0, y0, x1, y1):
    """White at (x0, y0) fading to grey at (x1, y1): the alternate lit D-pad."""
    def colour(x, y):
        dx, dy = x1 - x0, y1 - y0
        t = max(0.0, min(1.0, ((x - x0) * dx + (y - y0) * dy) / (dx * dx + dy * dy)))
        v = 255 - 105 * t
        return (v, v, v, 255)
    return colour


def letter_a(cx, cy, s):
    return strokes([[(cx - 0.45 * s, cy + 0.5 * s), (cx, cy - 0.5 * s), (cx + 0.45 * s, cy + 0.5 * s)],
                    [(cx - 0.24 * s, cy + 0.16 * s), (cx + 0.24 * s, cy + 0.16 * s)]], 0.17 * s)


def letter_b(cx, cy, s):
    x0, top, mid, bot = cx - 0.3 * s, cy - 0.5 * s, cy - 0.02 * s, cy + 0.5 * s
    ru, rl = (mid - top) / 2, (bot - mid) / 2
    upper = [(x0, top), (cx + 0.02 * s, top)] + arc(cx + 0.02 * s, top + ru, ru, -90, 90) + [(x0, mid)]
    lower = [(x0, mid), (cx + 0.06 * s, mid)] + arc(cx + 0.06 * s, mid + rl, rl, -90, 90) + [(x0, bot)]
    return strokes([[(x0, top), (x0, bot)], upper, lower], 0.17 * s)


def arm(w, h, outer):
    """One arm of the D-pad cross: rounded at the outer end, square inside."""
    r = 8
    corners = {"up": (1, 1, 0, 0), "down": (0, 0, 1, 1), "left": (1, 0, 0, 1), "right": (0, 1, 1, 0)}[outer]
    m = 1  # a pixel of air around the outer sides; the inner side meets the centre piece
    x0 = 0 if outer == "right" else m
    x1 = w if outer == "left" else w - m
    y0 = 0 if outer == "down" else m
    y1 = h if outer == "up" else h - m
    if outer in ("up", "down"):
        x0, x1 = m, w - m
    else:
        y0, y1 = m, h - m
    return rounded_rect(x0, y0, x1, y1, r, corners)


def pictures():
    pics = {}
    lock = rounded_rect(1, 1, 31, 19, 6)
    lock_edge = minus(lock, rounded_rect(2.5, 2.5, 29.5, 17.5, 4.5))
    pics["lock_normal"] = (32, 20, [(lock, LIGHT)])
    pics["lock_lit"] = (32, 20, [(lock, LIGHT), (lock_edge, DARK)])

    c = 15.5
    pics["menu_normal"] = (31, 31, [(ring(c, c, 11.5, 14.5), LIGHT), (circle(c, c, 4.5), WHITE)])
    pics["menu_lit"] = (31, 31, [(ring(c, c, 11.5, 14.5), DARK), (circle(c, c, 4.5), WHITE)])

    speaker = polygon([(2, 5.5), (5.5, 5.5), (9.5, 2), (9.5, 14), (5.5, 10.5), (2, 10.5)])
    waves = strokes([arc(9.5, 8, 3.2, -45, 45, 8), arc(9.5, 8, 5.6, -50, 50, 10)], 1.3)
    pics["speaker"] = (16, 16, [(speaker, BLACK), (waves, BLACK)])
    cross = strokes([[(1.5, 1.5), (14.5, 14.5)]], 1.6)
    pics["speaker_muted"] = (16, 16, [(speaker, BLACK), (cross, BLACK)])

    for outer, (w, h) in (("up", (42, 44)), ("down", (42, 44)), ("left", (44, 42)), ("right", (44, 42))):
        shape = arm(w, h, outer)
        ends = {"up": (w / 2, 0, w / 2, h), "down": (w / 2, h, w / 2, 0),
                "left": (0, h / 2, w, h / 2), "right": (w, h / 2, 0, h / 2)}[outer]
        pics[outer + "_normal"] = (w, h, [(shape, GREY)])
        pics[outer + "_lit"] = (w, h, [(shape, GREY_LIT)])
        pics[outer + "_alt"] = (w, h, [(shape, WHITE)])
        pics[outer + "_alt_lit"] = (w, h, [(shape, fade(*ends))])

    pics["centre_normal"] = (42, 42, [(lambda x, y: True, GREY)])
    pics["centre_alt"] = (42, 42, [(polygon([(4, 0), (38, 0), (42, 4), (42, 38), (38, 42), (4, 42), (0, 38), (0, 4)]), WHITE)])

    c = 30.5
    for name, glyph in (("a", letter_a(c, c, 22)), ("b", letter_b(c, c, 22))):
        pics[name + "_normal"] = (61, 61, [(ring(c, c, 25, 30), LIGHT), (circle(c, c, 24.5), WHITE), (glyph, BLACK)])
        pics[name + "_lit"] = (61, 61, [(ring(c, c, 25, 30), DARK), (circle(c, c, 24.5), WHITE), (glyph, BLACK)])
    pics["round_normal"] = (61, 61, [(circle(c, c, 25), (255, 255, 255, 60)), (ring(c, c, 25, 30), LIGHT)])
    pics["round_lit"] = (61, 61, [(circle(c, c, 25), (255, 255, 255, 60)), (ring(c, c, 25, 30), DARK)])
    return pics


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "kit", "artwork")
    os.makedirs(out, exist_ok=True)
    for name, (w, h, layers) in sorted(pictures().items()):
        for scale, suffix in ((1, ""), (2, "@2x")):
            W, H, px = render(w, h, scale, layers)
            write_png(os.path.join(out, name + suffix + ".png"), W, H, px)
    print("wrote %d pictures to %s" % (2 * len(pictures()), os.path.normpath(out)))


if __name__ == "__main__":
    main()
