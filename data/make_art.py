#!/usr/bin/env python3
"""Draws the LAN screen's images, and the background of the front end's server
browser, into archive/ as PNG files: ./make_art.py

Everything here is drawn from plain shapes, so the images can be remade and
changed by editing this file. Needs only the Python standard library."""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
UI = os.path.join(HERE, "archive", "GLOBAL", "UI")


class Image:
    def __init__(self, w, h, fill=(0, 0, 0, 0)):
        self.w, self.h = w, h
        self.px = [list(fill) for _ in range(w * h)]

    def blend(self, x, y, rgba):
        if not (0 <= x < self.w and 0 <= y < self.h):
            return
        r, g, b, a = rgba
        p = self.px[y * self.w + x]
        t = a / 255.0
        out_a = a + p[3] * (1 - t)
        if out_a == 0:
            return
        for i, c in enumerate((r, g, b)):
            p[i] = int((c * a + p[i] * p[3] * (1 - t)) / out_a)
        p[3] = int(out_a)

    def rect(self, x0, y0, x1, y1, rgba):
        for y in range(max(0, y0), min(self.h, y1)):
            for x in range(max(0, x0), min(self.w, x1)):
                self.blend(x, y, rgba)

    def frame(self, x0, y0, x1, y1, rgba, width=1):
        self.rect(x0, y0, x1, y0 + width, rgba)
        self.rect(x0, y1 - width, x1, y1, rgba)
        self.rect(x0, y0, x0 + width, y1, rgba)
        self.rect(x1 - width, y0, x1, y1, rgba)

    def vgradient(self, x0, y0, x1, y1, top, bottom):
        for y in range(y0, y1):
            t = (y - y0) / max(1, y1 - y0 - 1)
            c = tuple(int(a + (b - a) * t) for a, b in zip(top, bottom))
            self.rect(x0, y, x1, y + 1, c)

    def polygon(self, points, rgba):
        ys = [p[1] for p in points]
        for y in range(int(min(ys)), int(math.ceil(max(ys))) + 1):
            xs = []
            for (xa, ya), (xb, yb) in zip(points, points[1:] + points[:1]):
                if (ya <= y + 0.5 < yb) or (yb <= y + 0.5 < ya):
                    xs.append(xa + (y + 0.5 - ya) * (xb - xa) / (yb - ya))
            xs.sort()
            for a, b in zip(xs[::2], xs[1::2]):
                for x in range(int(round(a)), int(round(b))):
                    self.blend(x, y, rgba)

    def save(self, path):
        os.makedirs(os.path.dirname(path), exist_ok=True)
        raw = b"".join(b"\x00" + bytes(c for p in self.px[y * self.w:(y + 1) * self.w] for c in p)
                       for y in range(self.h))

        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

        png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0))
        png += chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")
        with open(path, "wb") as f:
            f.write(png)


def plate(img, x0, y0, x1, y1, margin, framed=True):
    """A recess in the panel that a control sits in, a little larger than it."""
    img.rect(x0 - margin, y0 - margin, x1 + margin, y1 + margin, (3, 6, 12, 215))
    if framed:
        img.frame(x0 - margin, y0 - margin, x1 + margin, y1 + margin, (80, 118, 166, 255))


def backdrop():
    img = Image(800, 600, (10, 16, 28, 255))
    img.vgradient(0, 0, 800, 600, (18, 30, 52, 255), (6, 10, 18, 255))
    # Faint grid: a network of nodes behind the panels.
    for x in range(0, 800, 40):
        img.rect(x, 0, x + 1, 600, (60, 90, 130, 28))
    for y in range(0, 600, 40):
        img.rect(0, y, 800, y + 1, (60, 90, 130, 28))
    return img


def panel(img, x0, x1):
    """A panel from y 52 to 524 with a band behind its title (the titles are
    22 pixels high, bottom edge at 82)."""
    img.rect(x0, 52, x1, 524, (12, 22, 40, 200))
    img.frame(x0, 52, x1, 524, (120, 170, 220, 255), 2)
    img.vgradient(x0 + 2, 54, x1 - 2, 88, (48, 82, 126, 170), (30, 52, 84, 150))
    img.rect(x0 + 2, 88, x1 - 2, 89, (120, 170, 220, 110))


def background():
    img = backdrop()
    # The two halves: create on the left, join on the right.
    for x0, x1 in ((24, 392), (412, 780)):
        panel(img, x0, x1)
    # The game settings on the left: the max-players line and the level line.
    img.rect(34, 262, 382, 368, (24, 40, 66, 110))
    img.frame(34, 262, 382, 368, (80, 118, 166, 120))
    # The game list (its label ends right above it), its scroll bar's slot,
    # and the details box.
    plate(img, 432, 226, 592, 399, 1)
    plate(img, 592, 220, 608, 393, 2, framed=False)
    plate(img, 612, 205, 769, 399, 2)
    # The buttons' places.
    plate(img, 64, 475, 336, 510, 3)
    plate(img, 465, 475, 737, 510, 3)
    plate(img, 27, 531, 155, 566, 3)
    return img


def server_list_background():
    """The front end's server browser (frontend/q7win/browser.cpp lays it
    out): one panel across, the list of servers under its column titles,
    the scroll bar's slot, and the buttons' places."""
    img = backdrop()
    panel(img, 24, 780)
    img.rect(44, 96, 740, 116, (30, 52, 84, 110))
    plate(img, 44, 120, 740, 360, 1)
    plate(img, 742, 120, 758, 360, 1, framed=False)
    for x0, y0, x1, y1 in ((44, 452, 316, 487), (328, 452, 456, 487), (468, 452, 740, 487),
                           (468, 383, 740, 418), (27, 531, 155, 566)):
        plate(img, x0, y0, x1, y1, 3)
    return img


def cursor():
    # The toolkit puts an image's top left pixel at the pointer: the tip is there.
    img = Image(32, 32)
    arrow = [(0, 0), (0, 22), (6, 17), (10, 26), (14, 24), (10, 15), (17, 15)]
    img.polygon([(x + 1, y + 1) for x, y in arrow], (0, 0, 0, 120))
    img.polygon(arrow, (20, 24, 30, 255))
    inner = [(2, 4), (2, 18), (6.5, 14), (10.5, 23), (12, 22.3), (8, 13), (13, 13)]
    img.polygon(inner, (235, 240, 250, 255))
    return img


def button(w, h):
    img = Image(w, h)
    img.vgradient(1, 1, w - 1, h - 1, (70, 110, 160, 255), (26, 44, 72, 255))
    img.frame(0, 0, w, h, (170, 210, 250, 255))
    img.rect(2, 2, w - 2, 3, (220, 235, 255, 90))
    return img


def scrollbar():
    img = Image(16, 173)
    img.rect(0, 0, 16, 173, (20, 32, 50, 255))
    img.frame(0, 0, 16, 173, (90, 130, 180, 255))
    img.polygon([(8, 3), (13, 10), (3, 10)], (170, 210, 250, 255))
    img.polygon([(3, 162), (13, 162), (8, 169)], (170, 210, 250, 255))
    return img


def checkbox():
    img = Image(15, 16)
    img.rect(1, 1, 14, 15, (8, 14, 24, 255))
    img.frame(0, 0, 15, 16, (170, 210, 250, 255))
    return img


def main():
    images = {
        os.path.join("BIGMENU", "langamebckg.png"): background(),
        os.path.join("BIGMENU", "serverlistbckg.png"): server_list_background(),
        os.path.join("CURSOR", "ohand.png"): cursor(),
        os.path.join("BIGMENU", "scrollbar.png"): scrollbar(),
        os.path.join("FrontEnd", "MediumButtonBlank.png"): button(128, 35),
        os.path.join("BIGMENU", "widebuttonblank.png"): button(272, 35),
        os.path.join("BIGMENU", "joingameclickbox.png"): checkbox(),
    }
    for name, img in images.items():
        img.save(os.path.join(UI, name))
        print("wrote", os.path.join("archive", "GLOBAL", "UI", name))


if __name__ == "__main__":
    main()
