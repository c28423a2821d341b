#!/usr/bin/env python3
"""Draws the program's images and writes them in the forms each system wants:
the icon as quelbrin.ico (one 32 by 32, 256-colour image with a transparency
mask, for the Windows executable and the Qt window) and as PNGs with an alpha
channel in the sizes of the Linux icon theme, icons/hicolor/NxN/apps/
quelbrin.png, each drawn from the same shapes at its own size; and the link
pointer as hand_pointer.cur (a two-colour 32 by 32 Windows cursor) and
hand_pointer.xpm (for Qt). Run it again after changing a drawing below:

    make_images.py [FOLDER]   writes them into FOLDER, by default this one"""

import math
import os
import struct
import sys
import zlib

SIZE = 32
# The sizes of the Linux icon; AppStream wants 64 and 128 among them.
THEME_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
HERE = os.path.dirname(os.path.abspath(__file__))

RED = (204, 32, 32)
DARK = (110, 10, 10)
WHITE = (255, 255, 255)


def shade(x, y):
    """Colour of one sample point of the 32 by 32 drawing, or None outside
    it: a red no-entry sign."""
    cx, cy = 15.5, 15.5
    r = math.hypot(x - cx, y - cy)
    if r <= 15.5:
        if r >= 14.0:
            return DARK
        if abs(y - cy) <= 3.0 and abs(x - cx) <= 10.0:
            return WHITE
        # a lighter band at the top gives the disc some depth
        k = max(0.0, (cy - y) / 15.5) * 0.35
        return tuple(int(c + (255 - c) * k) for c in RED)
    return None


def samples(size, px, py, n=4):
    """The drawing's colours at n by n points of pixel (px, py) of an image
    of size by size pixels."""
    scale = SIZE / size
    return [shade((px + (i + 0.5) / n) * scale, (py + (j + 0.5) / n) * scale) for i in range(n) for j in range(n)]


def render():
    """The 32 by 32 image of the .ico, 4x4 supersampled: a pixel is opaque
    where most samples are, or None."""
    pixels = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            inside = [c for c in samples(SIZE, px, py) if c is not None]
            if len(inside) < 8:
                row.append(None)
                continue
            avg = tuple(sum(c[k] for c in inside) // len(inside) for k in range(3))
            row.append(tuple((v // 8) * 8 for v in avg))  # few enough colours for one palette
        pixels.append(row)
    return pixels


def render_rgba(size):
    """An image of size by size pixels, (r, g, b, a): the alpha is the part
    of the pixel that the drawing covers, so that the edge is smooth."""
    n = 4 if size <= 64 else 2
    pixels = []
    for py in range(size):
        row = []
        for px in range(size):
            inside = [c for c in samples(size, px, py, n) if c is not None]
            if not inside:
                row.append((0, 0, 0, 0))
                continue
            avg = tuple((sum(c[k] for c in inside) + len(inside) // 2) // len(inside) for k in range(3))
            row.append(avg + ((255 * len(inside) + n * n // 2) // (n * n),))
        pixels.append(row)
    return pixels


def write_ico(pixels, path):
    """One image of 8 bits a pixel: the XOR image over the AND mask, both
    bottom-up. Windows draws a pixel as (screen AND mask) XOR colour, so a
    transparent pixel has mask 1 and colour black (index 0): the screen shows
    through unchanged."""
    colours = sorted({c for row in pixels for c in row if c is not None} - {(0, 0, 0)})
    palette = [(0, 0, 0)] + colours
    assert len(palette) <= 256, len(palette)
    palette += [(0, 0, 0)] * (256 - len(palette))
    index = {c: i for i, c in enumerate(colours, 1)}
    index[(0, 0, 0)] = 0
    xor = b"".join(bytes(index[c] if c is not None else 0 for c in row) for row in reversed(pixels))
    mask = b""
    for row in reversed(pixels):
        bits = 0
        for c in row:
            bits = (bits << 1) | (1 if c is None else 0)
        mask += struct.pack(">I", bits)
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 8, 0, len(xor) + len(mask), 0, 0, 256, 0)
    pal = b"".join(struct.pack("BBBB", b, g, r, 0) for (r, g, b) in palette)
    image = header + pal + xor + mask
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, 1))
        f.write(struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 8, len(image), 6 + 16))
        f.write(image)


def write_png(pixels, path):
    """RGBA, 8 bits a channel, no filter; no time or other chunk that would
    change between runs."""
    size = len(pixels)
    raw = b"".join(b"\0" + b"".join(bytes(c) for c in row) for row in pixels)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


# The link pointer: a white hand with a black outline, index finger up; "."
# is transparent, "B" black, "W" white. The hot spot is the fingertip.
HAND = [
    "......BB",
    ".....BWWB",
    ".....BWWB",
    ".....BWWB",
    ".....BWWB",
    ".....BWWBBB",
    ".....BWWBWWBBB",
    ".....BWWBWWBWWBBB",
    ".....BWWBWWBWWBWWB",
    ".BBB.BWWBWWBWWBWWB",
    "BWWWBBWWWWWWWWWWWB",
    "BWWWWBWWWWWWWWWWWB",
    ".BWWWBWWWWWWWWWWWB",
    "..BWWWWWWWWWWWWWWB",
    "..BWWWWWWWWWWWWWWB",
    "...BWWWWWWWWWWWWWB",
    "...BWWWWWWWWWWWWB",
    "....BWWWWWWWWWWWB",
    "....BWWWWWWWWWWB",
    ".....BWWWWWWWWWB",
    ".....BWWWWWWWWWB",
    ".....BBBBBBBBBBB",
]
HAND_HOTSPOT = (6, 0)


def hand_rows():
    """The pointer as SIZE rows of SIZE characters."""
    rows = [r.ljust(SIZE, ".") for r in HAND]
    rows += ["." * SIZE] * (SIZE - len(rows))
    assert all(len(r) == SIZE and set(r) <= set(".BW") for r in rows)
    return rows


def write_xpm(rows, path):
    x, y = HAND_HOTSPOT
    lines = [
        "/* XPM */",
        "/* The link pointer: a white hand with a black outline, index finger up;",
        f"   the hot spot is the fingertip at ({x}, {y}). */",
        "static const char *const hand_pointer[] = {",
        f'"{SIZE} {SIZE} 3 1 {x} {y}",',
        '". c None",',
        '"B c #000000",',
        '"W c #FFFFFF",',
    ]
    lines += [f'"{r}",' for r in rows]
    lines[-1] = lines[-1].rstrip(",")
    lines.append("};")
    with open(path, "w", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


def write_cur(rows, path):
    """A monochrome cursor: an XOR image of one bit a pixel over its AND mask,
    both bottom-up. AND 1 leaves the screen as it is; AND 0 paints the XOR
    bit's colour, 0 black and 1 white."""
    def bits(row, on):
        return struct.pack(">I", sum(1 << (SIZE - 1 - i) for i, c in enumerate(row) if c in on))

    xor = b"".join(bits(r, "W") for r in reversed(rows))
    mask = b"".join(bits(r, ".") for r in reversed(rows))
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE * 2, 1, 1, 0, len(xor) + len(mask), 0, 0, 2, 0)
    palette = struct.pack("BBBB", 0, 0, 0, 0) + struct.pack("BBBB", 255, 255, 255, 0)
    image = header + palette + xor + mask
    x, y = HAND_HOTSPOT
    with open(path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 2, 1))  # type 2: cursor
        f.write(struct.pack("<BBBBHHII", SIZE, SIZE, 2, 0, x, y, len(image), 6 + 16))
        f.write(image)


if __name__ == "__main__":
    out = sys.argv[1] if len(sys.argv) > 1 else HERE
    write_ico(render(), os.path.join(out, "quelbrin.ico"))
    for size in THEME_SIZES:
        write_png(render_rgba(size), os.path.join(out, "icons", "hicolor", f"{size}x{size}", "apps", "quelbrin.png"))
    hand = hand_rows()
    write_xpm(hand, os.path.join(out, "hand_pointer.xpm"))
    write_cur(hand, os.path.join(out, "hand_pointer.cur"))
