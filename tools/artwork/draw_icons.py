#!/usr/bin/env python3
"""Draws the icons of the main window's control strip as white RGBA PNG files
at 1x and 2x (icon_name.png, icon_name@2x.png) into kit/artwork/; the window
tints them with the theme's text colour. The record icon's second picture is
drawn in its own red and is not tinted. Our own drawings, built from the
shape helpers of draw_face.py.

    python3 tools/artwork/draw_icons.py [output folder]
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from draw_face import (arc, circle, minus, polygon, rounded_rect, render, ring, strokes, union,  # noqa: E402
                       write_png, WHITE)

S = 18  # icon size at 1x
RED = (234, 36, 36, 255)


def bars(x0, x1, y0=4, y1=14, w=3):
    return union(rounded_rect(x0, y0, x0 + w, y1, 0.8), rounded_rect(x1, y0, x1 + w, y1, 0.8))


def restart_arrow():
    ring_part = strokes([arc(9, 9.5, 6, -60, 220, 28)], 1.8)
    head = polygon([(12.2, 1.2), (16.4, 5.6), (10.6, 6.6)])
    return union(ring_part, head)


def icons():
    pics = {}
    pics["icon_pause"] = [(bars(5, 10), WHITE)]
    pics["icon_resume"] = [(polygon([(5, 3.5), (15, 9), (5, 14.5)]), WHITE)]
    triangle = polygon([(3, 3), (16, 9), (3, 15)])
    pics["icon_step"] = [(minus(triangle, union(rounded_rect(5, 6.5, 6.5, 11.5, 0.3),
                                                 rounded_rect(8, 7, 9.5, 11, 0.3))), WHITE)]
    pics["icon_restart"] = [(restart_arrow(), WHITE)]
    pics["icon_restart_pause"] = [(union(restart_arrow(), bars(6.6, 9.8, 7, 12, 1.6)), WHITE)]
    bug = union(circle(9, 10.5, 2.6), circle(9, 7.4, 1.4),
                strokes([[(5.6, 8.6), (7, 9.6)], [(12.4, 8.6), (11, 9.6)], [(5.4, 12.6), (6.8, 11.6)],
                         [(12.6, 12.6), (11.2, 11.6)]], 0.8))
    pics["icon_restart_clear"] = [(union(restart_arrow(), bug), WHITE)]
    box = minus(rounded_rect(1.5, 3, 16.5, 15, 2.5), rounded_rect(3, 4.5, 15, 13.5, 1.2))
    prompt = strokes([[(5, 7), (7.5, 9), (5, 11)], [(9, 11.2), (12.5, 11.2)]], 1.3)
    pics["icon_console"] = [(union(box, prompt), WHITE)]
    watch = union(ring(9, 10, 5.6, 7.2), rounded_rect(7.5, 0.8, 10.5, 2.4, 0.5),
                  strokes([[(9, 2.2), (9, 3.2)], [(9, 10), (9, 6.4)], [(9, 10), (11.4, 11.6)]], 1.3))
    pics["icon_sampler"] = [(watch, WHITE)]
    pins = [rounded_rect(x, 1, x + 1.4, 17, 0.4) for x in (5, 8.3, 11.6)] + \
           [rounded_rect(1, y, 17, y + 1.4, 0.4) for y in (5, 8.3, 11.6)]
    chip = union(minus(rounded_rect(3.5, 3.5, 14.5, 14.5, 1.6), rounded_rect(5.2, 5.2, 12.8, 12.8, 0.8)),
                 rounded_rect(7, 7, 11, 11, 0.6), *[minus(p, rounded_rect(3, 3, 15, 15, 1.6)) for p in pins])
    pics["icon_memory"] = [(chip, WHITE)]
    body = rounded_rect(1.5, 5, 16.5, 15, 2)
    hump = polygon([(5.5, 5.2), (7, 2.8), (11, 2.8), (12.5, 5.2)])
    camera = minus(union(body, hump), ring(9, 10, 0, 3.6))
    pics["icon_camera"] = [(union(camera, circle(9, 10, 2.2)), WHITE)]
    pics["icon_camera_copy"] = [(union(camera, strokes([[(7.4, 9), (9, 10.6), (11.4, 8.2)]], 1.1)), WHITE)]
    video = union(rounded_rect(1.5, 5, 12, 13, 2), polygon([(12.5, 9), (16.8, 5.6), (16.8, 12.4)]))
    pics["icon_record"] = [(video, WHITE)]
    pics["icon_record_on"] = [(video, RED)]
    device = minus(rounded_rect(1.5, 3.5, 16.5, 14.5, 2), rounded_rect(3.2, 5.2, 11.5, 12.8, 0.6))
    pics["icon_device"] = [(union(device, circle(14, 7, 0.9), circle(14, 11, 0.9)), WHITE)]
    dial = union(ring(9, 9, 6.2, 7.6), strokes([[(9, 9), (9, 3.4)]], 1.6), circle(9, 9, 1.8))
    pics["icon_crank"] = [(dial, WHITE)]
    return pics


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "..", "kit", "artwork")
    os.makedirs(out, exist_ok=True)
    for name, layers in sorted(icons().items()):
        for scale, suffix in ((1, ""), (2, "@2x")):
            W, H, px = render(S, S, scale, layers)
            write_png(os.path.join(out, name + suffix + ".png"), W, H, px)
    print("wrote %d icons to %s" % (2 * len(icons()), os.path.normpath(out)))


if __name__ == "__main__":
    main()
