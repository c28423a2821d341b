#!/usr/bin/env python3
"""The program's icon as the systems draw it:
- quelbrin.ico holds one 32 by 32 image of 256 colours; drawn as Windows
  draws it, (screen AND mask) XOR colour, over white and over black, every
  pixel the mask leaves transparent shows the background unchanged, every
  other pixel the same colour over both, and the corners are transparent
  and the middle is not;
- the Linux icon is there in every size of the theme, 16 to 256, each a PNG
  of its size with an alpha channel;
- make_images.py, run again, writes the same bytes as the files in
  resources/, so that they are what it draws.

Usage: icon_test.py RESOURCES-FOLDER"""

import filecmp
import os
import struct
import subprocess
import sys
import tempfile
import unittest

RESOURCES = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "../../resources")
THEME_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def read_ico(path):
    """The one image of an .ico: (width, height, rows of (r, g, b), rows of
    mask bits), top row first."""
    data = read_bytes(path)
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert (reserved, kind, count) == (0, 1, 1), (reserved, kind, count)
    w, h, colours, _, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6)
    assert offset + size <= len(data)
    hsize, bw, bh, bplanes, bbits, compression = struct.unpack_from("<IiiHHI", data, offset)
    assert (hsize, bw, bh, bplanes, bbits, compression) == (40, w, 2 * h, 1, 8, 0)
    used = struct.unpack_from("<I", data, offset + 32)[0] or 256
    pal_at = offset + hsize
    palette = [(data[pal_at + 4 * i + 2], data[pal_at + 4 * i + 1], data[pal_at + 4 * i]) for i in range(used)]  # BGRx
    xor_at = pal_at + 4 * used
    xor_stride = (w * 8 + 31) // 32 * 4
    and_at = xor_at + xor_stride * h
    and_stride = (w + 31) // 32 * 4
    assert and_at + and_stride * h == offset + size, "the image is not its XOR image and AND mask"
    colour_rows, mask_rows = [], []
    for y in range(h):
        xr = data[xor_at + y * xor_stride :]
        ar = data[and_at + y * and_stride :]
        colour_rows.append([palette[xr[x]] for x in range(w)])
        mask_rows.append([(ar[x // 8] >> (7 - x % 8)) & 1 for x in range(w)])
    return w, h, colour_rows[::-1], mask_rows[::-1]


def draw(colour, mask, background):
    """What Windows shows of one pixel over background."""
    return tuple((b & (0xFF if mask else 0)) ^ c for b, c in zip(background, colour))


class Icon(unittest.TestCase):
    def test_ico_is_transparent_where_its_mask_says(self):
        w, h, colours, masks = read_ico(os.path.join(RESOURCES, "quelbrin.ico"))
        self.assertEqual((w, h), (32, 32))
        white, black = (255, 255, 255), (0, 0, 0)
        for y in range(h):
            for x in range(w):
                over_white = draw(colours[y][x], masks[y][x], white)
                over_black = draw(colours[y][x], masks[y][x], black)
                if masks[y][x]:
                    self.assertEqual((over_white, over_black), (white, black), f"pixel ({x}, {y})")
                else:
                    self.assertEqual(over_white, over_black, f"pixel ({x}, {y})")
        for x, y in [(0, 0), (31, 0), (0, 31), (31, 31)]:
            self.assertEqual(masks[y][x], 1, f"corner ({x}, {y}) is not transparent")
        self.assertEqual(masks[16][16], 0, "the middle is transparent")
        self.assertEqual(colours[16][16], (248, 248, 248), "the middle is not the white bar")

    def test_theme_has_every_size_with_alpha(self):
        for size in THEME_SIZES:
            with self.subTest(size=size):
                data = read_bytes(os.path.join(RESOURCES, "icons", "hicolor", f"{size}x{size}", "apps", "quelbrin.png"))
                self.assertEqual(data[:8], b"\x89PNG\r\n\x1a\n")
                length, kind, w, h, depth, colour_type = struct.unpack_from(">I4sIIBB", data, 8)
                self.assertEqual((kind, w, h, depth, colour_type), (b"IHDR", size, size, 8, 6))

    def test_files_are_what_the_script_draws(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([sys.executable, os.path.join(RESOURCES, "make_images.py"), out], check=True)
            names = ["quelbrin.ico", "hand_pointer.cur", "hand_pointer.xpm"]
            names += [os.path.join("icons", "hicolor", f"{s}x{s}", "apps", "quelbrin.png") for s in THEME_SIZES]
            for name in names:
                with self.subTest(name=name):
                    self.assertTrue(filecmp.cmp(os.path.join(out, name), os.path.join(RESOURCES, name), shallow=False),
                                    f"resources/{name} is not what make_images.py draws: run it again")


if __name__ == "__main__":
    unittest.main()
