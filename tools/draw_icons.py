#!/usr/bin/env python3
"""Draws the client's icon (a game box on a rounded square) and writes the
icon files of icons/: 32x32.png, 128x128.png, 128x128@2x.png, icon.icns and
icon.ico. The files are committed; run this again only to change the drawing.

usage: draw_icons.py [ICONS_DIR]      (default: icons/ next to tools/)
"""
import io
import os
import struct
import sys

from PIL import Image, ImageDraw

# Everything is drawn once at this size and scaled down, which keeps the
# small sizes smooth.
CANVAS = 1024

BACKGROUND_TOP = (46, 32, 122)
BACKGROUND_BOTTOM = (124, 58, 237)
BOX_TOP = (255, 214, 102)
BOX_LEFT = (255, 159, 28)
BOX_RIGHT = (214, 102, 0)
MARK = (255, 255, 255)
MARK_SHADOW = (120, 50, 0)


def lerp(a, b, t):
    return tuple(round(x + (y - x) * t) for x, y in zip(a, b))


def rounded_mask(size, radius):
    mask = Image.new("L", (size, size), 0)
    ImageDraw.Draw(mask).rounded_rectangle((0, 0, size - 1, size - 1), radius, fill=255)
    return mask


def draw_master():
    # Background: a vertical gradient inside a rounded square with a margin,
    # as desktop icons usually have.
    margin = 48
    side = CANVAS - 2 * margin
    gradient = Image.new("RGB", (side, side))
    gd = ImageDraw.Draw(gradient)
    for y in range(side):
        gd.line((0, y, side, y), fill=lerp(BACKGROUND_TOP, BACKGROUND_BOTTOM, y / (side - 1)))
    image = Image.new("RGBA", (CANVAS, CANVAS), (0, 0, 0, 0))
    image.paste(gradient, (margin, margin), rounded_mask(side, 200))

    d = ImageDraw.Draw(image)
    # The box: an isometric cube seen from above, its top face a rhombus.
    cx, top, w, h, depth = CANVAS // 2, 190, 330, 190, 360
    t_top = (cx, top)
    t_right = (cx + w, top + h)
    t_front = (cx, top + 2 * h)
    t_left = (cx - w, top + h)
    d.polygon([t_top, t_right, t_front, t_left], fill=BOX_TOP)
    d.polygon([t_left, t_front, (cx, top + 2 * h + depth), (cx - w, top + h + depth)], fill=BOX_LEFT)
    d.polygon([t_front, t_right, (cx + w, top + h + depth), (cx, top + 2 * h + depth)], fill=BOX_RIGHT)

    # The lid's seam across the top face.
    seam = 26
    d.polygon(
        [
            (cx - w // 2 - seam, top + h // 2 + seam // 2),
            (cx - w // 2 + seam, top + h // 2 - seam // 2),
            (cx + w // 2 + seam, top + 3 * h // 2 - seam // 2),
            (cx + w // 2 - seam, top + 3 * h // 2 + seam // 2),
        ],
        fill=BOX_LEFT,
    )

    # A direction pad on the left face, two buttons on the right face; both
    # follow the faces' slant.
    def on_left(u, v):  # u along the face (0..1 left to right), v downwards (0..1)
        x = cx - w + u * w
        y = top + h + u * h + v * depth
        return (x, y)

    def on_right(u, v):
        x = cx + u * w
        y = top + 2 * h - u * h + v * depth
        return (x, y)

    def quad(face, u0, v0, u1, v1, colour):
        d.polygon([face(u0, v0), face(u1, v0), face(u1, v1), face(u0, v1)], fill=colour)

    for dx, colour in ((0.03, MARK_SHADOW), (0.0, MARK)):
        quad(on_left, 0.22 + dx, 0.42, 0.78 + dx, 0.58, colour)
        quad(on_left, 0.42 + dx, 0.22, 0.58 + dx, 0.78, colour)

    for u, v in ((0.36, 0.58), (0.64, 0.40)):
        x, y = on_right(u, v)
        r = 44
        d.ellipse((x - r + 8, y - r + 8, x + r + 8, y + r + 8), fill=MARK_SHADOW)
        d.ellipse((x - r, y - r, x + r, y + r), fill=MARK)
    return image


def png_bytes(image):
    out = io.BytesIO()
    image.save(out, format="PNG", optimize=True)
    return out.getvalue()


def scaled(master, size):
    return master.resize((size, size), Image.BOX)


def ico_bytes(master, sizes):
    # An ICO whose images are PNG streams, in the order given (Pillow's own
    # writer would reorder them).
    images = [png_bytes(scaled(master, s)) for s in sizes]
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    directory = b""
    for size, data in zip(sizes, images):
        dim = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + directory + b"".join(images)


def icns_bytes(master):
    # PNG-based ICNS entries, from 16 to 1024 pixels.
    entries = [
        (b"icp4", 16), (b"icp5", 32), (b"icp6", 64), (b"ic07", 128), (b"ic08", 256),
        (b"ic09", 512), (b"ic10", 1024), (b"ic11", 32), (b"ic12", 64), (b"ic13", 256),
        (b"ic14", 512),
    ]
    body = b""
    for kind, size in entries:
        data = png_bytes(scaled(master, size) if size != CANVAS else master)
        body += kind + struct.pack(">I", 8 + len(data)) + data
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "icons")
    os.makedirs(out_dir, exist_ok=True)
    master = draw_master()
    files = {
        "32x32.png": png_bytes(scaled(master, 32)),
        "128x128.png": png_bytes(scaled(master, 128)),
        "128x128@2x.png": png_bytes(scaled(master, 256)),
        "icon.icns": icns_bytes(master),
        "icon.ico": ico_bytes(master, [32, 16, 24, 48, 64, 256]),
    }
    for name, data in files.items():
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
