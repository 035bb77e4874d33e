#!/usr/bin/env python3
"""Draws Brimvale's logo, app icons and tray icon (a brushed-metal plate with a gold "B" and a signal symbol).

Pure standard library: shapes are signed distance functions in a unit square, pixels near an
edge are supersampled, and the result is written as 8-bit RGBA PNG with zlib and struct.

Usage: python3 scripts/draw_artwork.py [--out-dir DIR]
Without --out-dir the files go where the web UI build expects them:
  ui/src/assets/logo.png (128), ui/public/icon-192.png, ui/public/icon-512.png,
  src/shell/icons/tray-32.png and tray-16.png (the tray's cut: no screws, fewer and bolder arcs)
"""

from __future__ import annotations

import argparse
import dataclasses
import math
import struct
import sys
import zlib
from pathlib import Path

Color = tuple[float, float, float]

# ---------------------------------------------------------------------------------------------
# Small vector and colour helpers


def clamp(x: float, lo: float = 0.0, hi: float = 1.0) -> float:
    return lo if x < lo else hi if x > hi else x


def smoothstep(e0: float, e1: float, x: float) -> float:
    t = clamp((x - e0) / (e1 - e0))
    return t * t * (3.0 - 2.0 * t)


def mix(a: Color, b: Color, t: float) -> Color:
    return (a[0] + (b[0] - a[0]) * t, a[1] + (b[1] - a[1]) * t, a[2] + (b[2] - a[2]) * t)


def scale(c: Color, k: float) -> Color:
    return (c[0] * k, c[1] * k, c[2] * k)


def hex_color(h: str) -> Color:
    h = h.lstrip("#")
    return (int(h[0:2], 16) / 255.0, int(h[2:4], 16) / 255.0, int(h[4:6], 16) / 255.0)


def gradient(stops: list[tuple[float, Color]], t: float) -> Color:
    if t <= stops[0][0]:
        return stops[0][1]
    for (t0, c0), (t1, c1) in zip(stops, stops[1:]):
        if t <= t1:
            return mix(c0, c1, (t - t0) / (t1 - t0))
    return stops[-1][1]


# ---------------------------------------------------------------------------------------------
# Deterministic value noise (for the brushed streaks)


def hash2(i: int, j: int, seed: int) -> float:
    h = (i * 374761393 + j * 668265263 + seed * 1442695041) & 0xFFFFFFFF
    h = ((h ^ (h >> 13)) * 1274126177) & 0xFFFFFFFF
    return ((h ^ (h >> 16)) & 0xFFFF) / 65535.0


def value_noise(x: float, y: float, seed: int) -> float:
    ix, iy = math.floor(x), math.floor(y)
    fx, fy = x - ix, y - iy
    sx, sy = fx * fx * (3 - 2 * fx), fy * fy * (3 - 2 * fy)
    a = hash2(ix, iy, seed)
    b = hash2(ix + 1, iy, seed)
    c = hash2(ix, iy + 1, seed)
    d = hash2(ix + 1, iy + 1, seed)
    return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy


# ---------------------------------------------------------------------------------------------
# Signed distance functions (negative inside), unit square, y pointing down


def sd_round_box(px: float, py: float, cx: float, cy: float, hw: float, hh: float,
                 r_tl: float, r_tr: float, r_br: float, r_bl: float) -> float:
    """Box centred at (cx, cy) with half sizes hw, hh and one radius per corner."""
    qx, qy = px - cx, py - cy
    if qx > 0:
        r = r_br if qy > 0 else r_tr
    else:
        r = r_bl if qy > 0 else r_tl
    dx = abs(qx) - hw + r
    dy = abs(qy) - hh + r
    outside = math.hypot(max(dx, 0.0), max(dy, 0.0))
    return outside + min(max(dx, dy), 0.0) - r


def sd_circle(px: float, py: float, cx: float, cy: float, r: float) -> float:
    return math.hypot(px - cx, py - cy) - r


def sd_arc(px: float, py: float, cx: float, cy: float, r: float, half_angle: float,
           thickness: float) -> float:
    """Arc opening to the right (symmetric about the +x axis) with round caps."""
    qx, qy = px - cx, abs(py - cy)
    if math.atan2(qy, qx) <= half_angle:
        return abs(math.hypot(qx, qy) - r) - thickness / 2
    ex, ey = r * math.cos(half_angle), r * math.sin(half_angle)
    return math.hypot(qx - ex, qy - ey) - thickness / 2


def sd_segment(px: float, py: float, ax: float, ay: float, bx: float, by: float,
               half_width: float) -> float:
    pax, pay, bax, bay = px - ax, py - ay, bx - ax, by - ay
    h = clamp((pax * bax + pay * bay) / (bax * bax + bay * bay))
    return math.hypot(pax - bax * h, pay - bay * h) - half_width


# ---------------------------------------------------------------------------------------------
# The picture

PLATE_MARGIN = 0.035
PLATE_HALF = 0.5 - PLATE_MARGIN
PLATE_RADIUS = 0.19
RIM = 0.03

SCREW_INSET = 0.125  # screw centre, from the canvas edge
SCREW_R = 0.041
SCREW_SLOTS = (0.62, -0.35, 0.15, 1.05)  # slot angle per screw, so they do not look stamped

# Letter "B": a stem and two bowls. Horizontal strokes are a little thinner than vertical ones.
B_LEFT, B_TOP, B_BOTTOM, B_MID = 0.215, 0.265, 0.735, 0.492
B_UPPER_RIGHT, B_LOWER_RIGHT = 0.478, 0.512
B_TH, B_TV = 0.07, 0.094  # horizontal / vertical stroke
B_CORNER = 0.012

# Signal symbol: three concentric arcs opening to the right of the letter.
ARC_CX, ARC_CY = 0.505, B_MID + 0.004
ARC_RADII = (0.125, 0.2, 0.275)
ARC_HALF_ANGLE = math.radians(44)
ARC_THICKNESS = 0.046

GOLD_STOPS = [
    (0.0, hex_color("#fff0b8")),
    (0.32, hex_color("#f7cf5a")),
    (0.62, hex_color("#f0b93a")),
    (1.0, hex_color("#c98a1c")),
]
METAL_TOP = hex_color("#40444b")
METAL_BOTTOM = hex_color("#24262b")

LIGHT_2D = (-0.55, -0.835)  # light from the upper left, unit length


@dataclasses.dataclass(frozen=True)
class Style:
    """What changes between the full picture and the small one that a tray shows, where screws
    and thin arcs would blur into a few grey pixels."""
    screws: bool = True
    arc_radii: tuple[float, ...] = ARC_RADII
    arc_thickness: float = ARC_THICKNESS


FULL = Style()
TRAY = Style(screws=False, arc_radii=(0.15, 0.255), arc_thickness=0.072)
TRAY_SMALL = Style(screws=False, arc_radii=(0.2,), arc_thickness=0.1)


def screw_centres() -> list[tuple[float, float]]:
    a, b = SCREW_INSET, 1.0 - SCREW_INSET
    return [(a, a), (b, a), (a, b), (b, b)]


def sd_plate(x: float, y: float) -> float:
    r = PLATE_RADIUS
    return sd_round_box(x, y, 0.5, 0.5, PLATE_HALF, PLATE_HALF, r, r, r, r)


def sd_d_shape(x: float, y: float, left: float, top: float, right: float, bottom: float,
               corner: float) -> float:
    """A box whose right side is a full half circle (a "D"): box and circle joined, so the
    distance stays continuous inside, which the bevel shading relies on."""
    r = (bottom - top) / 2
    cy = top + r
    cx = max(left, right - r)
    hw = (cx - left) / 2
    box = sd_round_box(x, y, left + hw, cy, hw, r, corner, 0.0, 0.0, corner) if hw > 0 else 1.0
    return min(box, sd_circle(x, y, cx, cy, r))


def sd_bowl(x: float, y: float, top: float, bottom: float, right: float) -> float:
    """One bowl of the B: the outer "D" minus its counter, which starts at the stem's right
    edge and is inset by the stroke widths."""
    outer = sd_d_shape(x, y, B_LEFT, top, right, bottom, B_CORNER)
    inner = sd_d_shape(x, y, B_LEFT + B_TV, top + B_TH, right - B_TV, bottom - B_TH, 0.0)
    return max(outer, -inner)


def sd_letter(x: float, y: float) -> float:
    upper = sd_bowl(x, y, B_TOP, B_MID + B_TH / 2, B_UPPER_RIGHT)
    lower = sd_bowl(x, y, B_MID - B_TH / 2, B_BOTTOM, B_LOWER_RIGHT)
    stem = sd_round_box(x, y, B_LEFT + B_TV / 2, (B_TOP + B_BOTTOM) / 2, B_TV / 2,
                        (B_BOTTOM - B_TOP) / 2, B_CORNER, 0.0, 0.0, B_CORNER)
    return min(upper, lower, stem)


def sd_signal(x: float, y: float, style: Style) -> float:
    return min(sd_arc(x, y, ARC_CX, ARC_CY, r, ARC_HALF_ANGLE, style.arc_thickness) for r in style.arc_radii)


def sd_gold(x: float, y: float, style: Style = FULL) -> float:
    return min(sd_letter(x, y), sd_signal(x, y, style))


class Painter:
    """Shades one sample of the picture at a given output size (pixel size matters for streaks)."""

    def __init__(self, size: int, style: Style = FULL) -> None:
        self.size = size
        self.px = 1.0 / size
        self.style = style

    def sd_gold(self, x: float, y: float) -> float:
        return sd_gold(x, y, self.style)

    def screws(self) -> list[tuple[tuple[float, float], float]]:
        return list(zip(screw_centres(), SCREW_SLOTS)) if self.style.screws else []

    def metal(self, x: float, y: float, d_plate: float) -> Color:
        n = self.size
        base = mix(METAL_TOP, METAL_BOTTOM, smoothstep(0.0, 1.0, (y - PLATE_MARGIN) / (2 * PLATE_HALF)))
        # Brushed streaks: long thin noise cells along x, sized in pixels so they stay visible.
        streak = (
            0.55 * value_noise(x * n / 38.0, y * n / 1.3, 11)
            + 0.3 * value_noise(x * n / 90.0, y * n / 2.7, 23)
            + 0.15 * value_noise(x * n / 9.0, y * n / 0.8, 37)
        )
        k = 1.0 + (streak - 0.5) * 0.16
        # A soft, wide sheen across the upper part, as a brushed surface catches a top light.
        sheen = math.exp(-(((y - 0.3) / 0.22) ** 2)) * (0.55 + 0.45 * math.cos((x - 0.42) * 2.2))
        c = scale(base, k)
        c = mix(c, hex_color("#6b7078"), 0.22 * sheen)
        # Bevelled rim: lit on the upper left, shaded on the lower right.
        if d_plate > -RIM:
            gx, gy = self.gradient(sd_plate, x, y)
            facing = -(gx * LIGHT_2D[0] + gy * LIGHT_2D[1])  # > 0: faces the light
            t = smoothstep(-RIM, 0.0, d_plate)
            if facing > 0:
                c = mix(c, hex_color("#8d929a"), 0.55 * t * facing)
            else:
                c = mix(c, hex_color("#121315"), 0.6 * t * -facing)
        # Dark hairline at the very edge for definition on light backgrounds.
        edge = max(1.2 * self.px, 0.006)
        if d_plate > -edge:
            c = mix(c, hex_color("#141518"), 0.7)
        return c

    def gradient(self, f, x: float, y: float) -> tuple[float, float]:
        e = 0.0015
        gx = f(x + e, y) - f(x - e, y)
        gy = f(x, y + e) - f(x, y - e)
        ln = math.hypot(gx, gy) or 1.0
        return gx / ln, gy / ln

    def screw(self, c: Color, x: float, y: float, cx: float, cy: float, slot: float) -> Color:
        """Paints the screw's recess shadow and head over the plate colour c."""
        dist = math.hypot(x - cx, y - cy)
        # Recess shadow around the head, offset down-right.
        sh = math.hypot(x - cx - 0.006, y - cy - 0.008) - SCREW_R
        shadow = 0.65 * (1.0 - smoothstep(-0.004, 0.018, sh))
        c = mix(c, hex_color("#0c0d0f"), shadow)
        if dist >= SCREW_R:
            return c
        # Domed head lit from the upper left.
        rx, ry = (x - cx) / SCREW_R, (y - cy) / SCREW_R
        nz = math.sqrt(max(0.0, 1.0 - rx * rx - ry * ry))
        lx, ly, lz = -0.45, -0.62, 0.64
        lambert = clamp(rx * lx + ry * ly + nz * lz)
        hx, hy, hz = lx, ly, lz + 1.0
        hl = math.sqrt(hx * hx + hy * hy + hz * hz)
        spec = clamp((rx * hx + ry * hy + nz * hz) / hl) ** 28
        head = mix(hex_color("#3a3d43"), hex_color("#b4b9c1"), lambert)
        head = mix(head, hex_color("#f2f4f7"), 0.65 * spec)
        # Darker rim of the head.
        head = mix(head, hex_color("#1b1c20"), 0.75 * smoothstep(0.82, 1.0, dist / SCREW_R))
        # Slot: a dark groove, its lower edge catching a little light.
        ax, ay = math.cos(slot), math.sin(slot)
        along = (x - cx) * ax + (y - cy) * ay
        across = -(x - cx) * ay + (y - cy) * ax
        half_w = SCREW_R * 0.17
        if abs(across) < half_w and abs(along) < SCREW_R * 0.8:
            # The wall opposite the light catches it.
            lit_side = 1.0 if (-ay * LIGHT_2D[0] + ax * LIGHT_2D[1]) < 0 else -1.0
            head = hex_color("#3b3e44") if across * lit_side > half_w * 0.3 else hex_color("#131417")
        return head

    def gold(self, x: float, y: float, d: float) -> Color:
        t = (y - B_TOP) / (B_BOTTOM - B_TOP)
        c = gradient(GOLD_STOPS, t)
        # Fine horizontal polish lines in the gold, much fainter than on the plate.
        c = scale(c, 1.0 + (value_noise(x * self.size / 30.0, y * self.size / 1.2, 53) - 0.5) * 0.05)
        bevel = 0.024
        if d > -bevel:
            gx, gy = self.gradient(self.sd_gold, x, y)
            facing = -(gx * LIGHT_2D[0] + gy * LIGHT_2D[1])
            t_edge = smoothstep(-bevel, 0.0, d)
            if facing > 0:
                c = mix(c, hex_color("#fff8dc"), 0.7 * t_edge * facing)
            else:
                c = mix(c, hex_color("#7a4d08"), 0.65 * t_edge * -facing)
        return c

    def sample(self, x: float, y: float) -> tuple[Color, float]:
        d_plate = sd_plate(x, y)
        if d_plate >= 0.0:
            return ((0.0, 0.0, 0.0), 0.0)
        c = self.metal(x, y, d_plate)
        for (cx, cy), slot in self.screws():
            if abs(x - cx) < 0.09 and abs(y - cy) < 0.09:
                c = self.screw(c, x, y, cx, cy, slot)
        # Cast shadow of the raised gold shapes.
        d_sh = self.sd_gold(x - 0.01, y - 0.016)
        c = mix(c, hex_color("#0a0b0c"), 0.6 * (1.0 - smoothstep(-0.01, 0.03, d_sh)))
        d_gold = self.sd_gold(x, y)
        if d_gold < 0.0:
            c = self.gold(x, y, d_gold)
        return (c, 1.0)

    def edge_distance(self, x: float, y: float) -> float:
        """Distance to the nearest hard edge, to decide where to supersample."""
        d = abs(sd_plate(x, y))
        d = min(d, abs(sd_plate(x, y) + max(1.2 * self.px, 0.006)))
        d = min(d, abs(self.sd_gold(x, y)))
        for (cx, cy), _ in self.screws():
            # The whole head is supersampled: its slot is only a pixel or two wide.
            d = min(d, max(0.0, math.hypot(x - cx, y - cy) - SCREW_R))
        return d


def render(size: int, samples: int = 5, style: Style = FULL) -> bytearray:
    painter = Painter(size, style)
    px = 1.0 / size
    offsets = [(i + 0.5) / samples - 0.5 for i in range(samples)]
    out = bytearray(size * size * 4)
    for j in range(size):
        for i in range(size):
            x, y = (i + 0.5) * px, (j + 0.5) * px
            if painter.edge_distance(x, y) > 1.5 * px:
                points = [(x, y)]
            else:
                points = [(x + ox * px, y + oy * px) for oy in offsets for ox in offsets]
            r = g = b = a = 0.0
            for sx, sy in points:
                (cr, cg, cb), ca = painter.sample(sx, sy)
                r += cr * ca
                g += cg * ca
                b += cb * ca
                a += ca
            k = len(points)
            o = (j * size + i) * 4
            if a > 0.0:
                out[o] = round(clamp(r / a) * 255)
                out[o + 1] = round(clamp(g / a) * 255)
                out[o + 2] = round(clamp(b / a) * 255)
                out[o + 3] = round(clamp(a / k) * 255)
    return out


# ---------------------------------------------------------------------------------------------
# PNG writer (8-bit RGBA, adaptive row filters)


def _paeth(a: int, b: int, c: int) -> int:
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def _filter_rows(raw: bytes, width: int, height: int) -> bytes:
    stride = width * 4
    prev = bytes(stride)
    out = bytearray()
    for y in range(height):
        row = raw[y * stride:(y + 1) * stride]
        candidates = []
        candidates.append((0, bytes(row)))
        candidates.append((1, bytes((row[i] - (row[i - 4] if i >= 4 else 0)) & 0xFF for i in range(stride))))
        candidates.append((2, bytes((row[i] - prev[i]) & 0xFF for i in range(stride))))
        candidates.append((3, bytes((row[i] - (((row[i - 4] if i >= 4 else 0) + prev[i]) >> 1)) & 0xFF
                                    for i in range(stride))))
        candidates.append((4, bytes((row[i] - _paeth(row[i - 4] if i >= 4 else 0, prev[i],
                                                     prev[i - 4] if i >= 4 else 0)) & 0xFF
                                    for i in range(stride))))
        # Usual heuristic: the row whose bytes, read as signed, sum to the least.
        ftype, data = min(candidates, key=lambda fc: sum(v if v < 128 else 256 - v for v in fc[1]))
        out.append(ftype)
        out += data
        prev = row
    return bytes(out)


def write_png(path: Path, width: int, height: int, rgba: bytes) -> None:
    def chunk(kind: bytes, data: bytes) -> bytes:
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    idat = zlib.compress(_filter_rows(rgba, width, height), 9)
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", idat) + chunk(b"IEND", b""))


def main(argv: list[str]) -> int:
    root = Path(__file__).resolve().parent.parent
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out-dir", type=Path, help="write all the files into this folder instead")
    args = parser.parse_args(argv)
    targets = [
        (128, FULL, root / "ui/src/assets/logo.png"),
        (192, FULL, root / "ui/public/icon-192.png"),
        (512, FULL, root / "ui/public/icon-512.png"),
        (32, TRAY, root / "src/shell/icons/tray-32.png"),
        (16, TRAY_SMALL, root / "src/shell/icons/tray-16.png"),
    ]
    for size, style, path in targets:
        if args.out_dir:
            path = args.out_dir / path.name
        write_png(path, size, size, render(size, style=style))
        print(f"wrote {path} ({size}x{size})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
