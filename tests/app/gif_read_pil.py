#!/usr/bin/python3
# Reads a GIF with Python's PIL for the recorder's external check: prints
# "size W H", "loop L" (or "loop none"), "palette r g b ...", one
# "frame DURATION_MS" line per frame, and writes every composited frame as
# raw RGB to the output file.
import sys
from PIL import Image

im = Image.open(sys.argv[1])
out = open(sys.argv[2], "wb")
print("size", im.size[0], im.size[1])
print("loop", im.info.get("loop", "none"))
pal = im.getpalette() or []
print("palette", " ".join(str(v) for v in pal[:6]))
for i in range(im.n_frames):
    im.seek(i)
    print("frame", im.info.get("duration", 0))
    out.write(im.convert("RGB").tobytes())
out.close()
