#!/usr/bin/env python3
"""Writes the launcher's picture sources, src/resources/svg/<name>.svg, in one palette and style.

The build renders those SVGs (tools/ld_svg_render); this script is only run by whoever changes the
look, and its output is committed. Star fields and ridges come from fixed seeds, so a run writes
the same files again.

    python3 tools/ld_svg_render/make_svgs.py
        rewrites every SVG from this file and from logo_glyphs.json (the logos' letter outlines)
    python3 tools/ld_svg_render/make_svgs.py --glyphs <build>/tools/ld_svg_render/ld_svg_render
        first refreshes logo_glyphs.json from the installed fonts (Noto Serif CJK, SIL OFL 1.1)

Only SVG 1.2 Tiny features that QtSvg draws are used: paths and shapes, linear and radial
gradients, opacity; no filters, masks or clip paths, and no text (letters are outlines).
"""

import json
import math
import os
import random
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, '..', '..'))
SVG_DIR = os.path.join(ROOT, 'src', 'resources', 'svg')
GLYPHS = os.path.join(HERE, 'logo_glyphs.json')

# Palette: night blue to violet, warm gold, the progress blue, white and warm grey.
NIGHT = '#060A1E'
NAVY = '#0D1440'
VIOLET = '#3A2A72'
VIOLET_L = '#5B429C'
GOLD = '#BB9F5E'
GOLD_L = '#E6CF95'
GOLD_XL = '#F8ECC6'
GOLD_D = '#8C7442'
BLUE = '#3884E0'
WHITE = '#FFFFFF'
WARM_GREY = '#6C665E'


def n(v):
    s = ('%.2f' % v).rstrip('0').rstrip('.')
    return '0' if s in ('-0', '') else s


class Doc:
    def __init__(self, w, h):
        self.w, self.h = w, h
        self.defs = []
        self.body = []
        self.count = 0
        self.note = ''

    def _id(self, prefix):
        self.count += 1
        return '%s%d' % (prefix, self.count)

    @staticmethod
    def _stops(stops):
        out = []
        for s in stops:
            off, color = s[0], s[1]
            alpha = s[2] if len(s) > 2 else 1
            out.append('<stop offset="%s" stop-color="%s" stop-opacity="%s"/>' % (n(off), color, n(alpha)))
        return ''.join(out)

    def lin(self, stops, x1=0, y1=0, x2=0, y2=1, user=False):
        gid = self._id('g')
        units = 'userSpaceOnUse' if user else 'objectBoundingBox'
        self.defs.append('<linearGradient id="%s" gradientUnits="%s" x1="%s" y1="%s" x2="%s" y2="%s">%s'
                         '</linearGradient>' % (gid, units, n(x1), n(y1), n(x2), n(y2), self._stops(stops)))
        return 'url(#%s)' % gid

    def rad(self, stops, cx=0.5, cy=0.5, r=0.5, fx=None, fy=None, user=False):
        gid = self._id('r')
        units = 'userSpaceOnUse' if user else 'objectBoundingBox'
        fx = cx if fx is None else fx
        fy = cy if fy is None else fy
        self.defs.append('<radialGradient id="%s" gradientUnits="%s" cx="%s" cy="%s" r="%s" fx="%s" fy="%s">%s'
                         '</radialGradient>' % (gid, units, n(cx), n(cy), n(r), n(fx), n(fy), self._stops(stops)))
        return 'url(#%s)' % gid

    def add(self, text):
        self.body.append(text)

    # Shapes -----------------------------------------------------------------------------------
    def rect(self, x, y, w, h, fill, rx=0, opacity=None, stroke=None, sw=1, extra=''):
        a = '<rect x="%s" y="%s" width="%s" height="%s"' % (n(x), n(y), n(w), n(h))
        if rx:
            a += ' rx="%s" ry="%s"' % (n(rx), n(rx))
        a += ' fill="%s"' % fill
        if stroke:
            a += ' stroke="%s" stroke-width="%s"' % (stroke, n(sw))
        if opacity is not None:
            a += ' opacity="%s"' % n(opacity)
        self.add(a + extra + '/>')

    def circle(self, cx, cy, r, fill, opacity=None, stroke=None, sw=1):
        a = '<circle cx="%s" cy="%s" r="%s" fill="%s"' % (n(cx), n(cy), n(r), fill)
        if stroke:
            a += ' stroke="%s" stroke-width="%s"' % (stroke, n(sw))
        if opacity is not None:
            a += ' opacity="%s"' % n(opacity)
        self.add(a + '/>')

    def ellipse(self, cx, cy, rx, ry, fill, opacity=None):
        a = '<ellipse cx="%s" cy="%s" rx="%s" ry="%s" fill="%s"' % (n(cx), n(cy), n(rx), n(ry), fill)
        if opacity is not None:
            a += ' opacity="%s"' % n(opacity)
        self.add(a + '/>')

    def path(self, d, fill='none', stroke=None, sw=1, opacity=None, cap='round', join='round', rule=None, extra=''):
        a = '<path d="%s" fill="%s"' % (d, fill)
        if stroke:
            a += ' stroke="%s" stroke-width="%s" stroke-linecap="%s" stroke-linejoin="%s"' % (stroke, n(sw), cap, join)
        if opacity is not None:
            a += ' opacity="%s"' % n(opacity)
        if rule:
            a += ' fill-rule="%s"' % rule
        self.add(a + extra + '/>')

    def line(self, x1, y1, x2, y2, stroke, sw=1, opacity=None, cap='round'):
        a = '<line x1="%s" y1="%s" x2="%s" y2="%s" stroke="%s" stroke-width="%s" stroke-linecap="%s"' % (
            n(x1), n(y1), n(x2), n(y2), stroke, n(sw), cap)
        if opacity is not None:
            a += ' opacity="%s"' % n(opacity)
        self.add(a + '/>')

    def svg(self):
        return ('<?xml version="1.0" encoding="UTF-8"?>\n'
                '<!-- Written by tools/ld_svg_render/make_svgs.py; edit that script, not this file.%s -->\n'
                '<svg xmlns="http://www.w3.org/2000/svg" version="1.2" baseProfile="tiny" '
                'width="%d" height="%d" viewBox="0 0 %d %d">\n<defs>\n%s\n</defs>\n%s\n</svg>\n'
                % (self.note, self.w, self.h, self.w, self.h, '\n'.join(self.defs), '\n'.join(self.body)))


WRITTEN = []


GLYPH_NOTE = '\n     Letter outlines from Noto Serif CJK (SIL Open Font License 1.1).'


def save(name, doc):
    path = os.path.join(SVG_DIR, name + '.svg')
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, 'w', encoding='utf-8') as f:
        f.write(doc.svg())
    WRITTEN.append(name)


# Path helpers ------------------------------------------------------------------------------------

def poly(points, close=True):
    d = 'M' + ' L'.join('%s %s' % (n(x), n(y)) for x, y in points)
    return d + ('Z' if close else '')


def sparkle_d(cx, cy, r, waist=0.18):
    s = r * waist
    pts = [(cx, cy - r), (cx + s, cy - s), (cx + r, cy), (cx + s, cy + s),
           (cx, cy + r), (cx - s, cy + s), (cx - r, cy), (cx - s, cy - s)]
    return poly(pts)


def rounded_rect_d(x, y, w, h, r):
    return ('M%s %sH%sA%s %s 0 0 1 %s %sV%sA%s %s 0 0 1 %s %sH%sA%s %s 0 0 1 %s %sV%sA%s %s 0 0 1 %s %sZ' % (
        n(x + r), n(y), n(x + w - r), n(r), n(r), n(x + w), n(y + r), n(y + h - r), n(r), n(r), n(x + w - r),
        n(y + h), n(x + r), n(r), n(r), n(x), n(y + h - r), n(y + r), n(r), n(r), n(x + r), n(y)))


def chamfer_d(x, y, w, h, c):
    return poly([(x + c, y), (x + w - c, y), (x + w, y + c), (x + w, y + h - c), (x + w - c, y + h),
                 (x + c, y + h), (x, y + h - c), (x, y + c)])


def crescent_d(cx, cy, r, offset):
    """The lit part of a moon of radius r whose shadow disc is moved right by offset."""
    h = math.sqrt(r * r - (offset / 2.0) ** 2)
    xi = cx + offset / 2.0
    return 'M%s %sA%s %s 0 1 0 %s %sA%s %s 0 0 1 %s %sZ' % (
        n(xi), n(cy - h), n(r), n(r), n(xi), n(cy + h), n(r), n(r), n(xi), n(cy - h))


def arc_d(cx, cy, r, a0, a1):
    """An open arc from angle a0 to a1 (degrees, clockwise on screen)."""
    x0, y0 = cx + r * math.cos(math.radians(a0)), cy + r * math.sin(math.radians(a0))
    x1, y1 = cx + r * math.cos(math.radians(a1)), cy + r * math.sin(math.radians(a1))
    large = 1 if (a1 - a0) % 360 > 180 else 0
    return 'M%s %sA%s %s 0 %d 1 %s %s' % (n(x0), n(y0), n(r), n(r), large, n(x1), n(y1))


def ridge(rng, x0, x1, base, amp, step, rough=0.55):
    """A mountain ridge by midpoint displacement; returns the points from x0 to x1."""
    count = 1
    while (x1 - x0) / count > step:
        count *= 2
    ys = [base + rng.uniform(-amp, amp) * 0.5, base + rng.uniform(-amp, amp) * 0.5]
    spread = amp
    while len(ys) - 1 < count:
        nxt = []
        for i in range(len(ys) - 1):
            nxt.append(ys[i])
            nxt.append((ys[i] + ys[i + 1]) / 2 + rng.uniform(-spread, spread) * 0.5)
        nxt.append(ys[-1])
        ys = nxt
        spread *= rough
    return [(x0 + (x1 - x0) * i / (len(ys) - 1), y) for i, y in enumerate(ys)]


def range_line(rng, x0, x1, base, peaks, noise, step=6):
    """A mountain range: the highest of the given peaks (x, height, half width) over a base line,
    roughened by midpoint noise."""
    rough = ridge(rng, x0, x1, 0, noise, step, rough=0.62)
    pts = []
    for x, dy in rough:
        lift = 0.0
        for px, ph, pw in peaks:
            t = 1.0 - abs(x - px) / pw
            if t > 0:
                lift = max(lift, ph * t ** 1.15)
        pts.append((x, base - lift + dy))
    return pts


def stars(doc, rng, count, x0, y0, x1, y1, rmin=0.35, rmax=1.3, amin=0.25, amax=0.95, weight=None,
          colors=(WHITE, WHITE, WHITE, '#DCE4FF', GOLD_XL)):
    for _ in range(count):
        for _try in range(8):
            x, y = rng.uniform(x0, x1), rng.uniform(y0, y1)
            if weight is None or rng.random() < weight(x, y):
                break
        r = rmin + (rmax - rmin) * rng.random() ** 3
        doc.circle(x, y, r, rng.choice(colors), opacity=rng.uniform(amin, amax))


def glow(doc, cx, cy, rx, ry, color, alpha):
    g = doc.rad([(0, color, alpha), (0.45, color, alpha * 0.35), (1, color, 0)])
    doc.ellipse(cx, cy, rx, ry, g)


def bright_star(doc, cx, cy, r, color=GOLD_XL, alpha=0.95):
    glow(doc, cx, cy, r * 2.6, r * 2.6, color, alpha * 0.35)
    doc.path(sparkle_d(cx, cy, r, 0.16), fill=color, opacity=alpha)
    doc.path(sparkle_d(cx, cy, r * 0.55, 0.2), fill=WHITE, opacity=alpha)


# Backgrounds -------------------------------------------------------------------------------------

def soft_ribbon(d, pts, color, alpha, widths=(110, 70, 40, 18)):
    """A glowing band along a curve: strokes of falling width stacked, so its edges stay soft."""
    dd = 'M%s %s' % (n(pts[0][0]), n(pts[0][1]))
    for i in range(1, len(pts) - 1, 2):
        dd += 'Q%s %s %s %s' % (n(pts[i][0]), n(pts[i][1]), n(pts[i + 1][0]), n(pts[i + 1][1]))
    for k, wdt in enumerate(widths):
        d.path(dd, stroke=color, sw=wdt, opacity=alpha * (0.55 + 0.25 * k))


def home():
    w, h = 1280, 760
    d = Doc(w, h)
    rng = random.Random(20240601)
    d.rect(0, 0, w, h, d.lin([(0, NIGHT), (0.3, '#0C133A'), (0.56, '#1F1C56'), (0.7, '#3C2768'),
                              (0.76, '#5A3268'), (1, '#120C28')]))
    # Nebula clouds and two aurora ribbons across the upper sky.
    glow(d, 300, 170, 420, 170, '#3B3FA0', 0.35)
    glow(d, 860, 110, 380, 140, '#5B3C9C', 0.30)
    glow(d, 560, 320, 520, 150, '#6A3D8A', 0.22)
    soft_ribbon(d, [(-60, 250), (160, 150), (380, 190), (600, 230), (820, 150), (1040, 90), (1340, 140)],
                BLUE, 0.035)
    soft_ribbon(d, [(-60, 120), (200, 60), (420, 110), (640, 150), (880, 70), (1100, 40), (1340, 60)],
                '#8A62D8', 0.03, widths=(80, 50, 26, 10))
    # Stars, thinner toward the horizon.
    stars(d, rng, 520, 0, 0, w, 520, weight=lambda x, y: 1.15 - y / 520.0)
    stars(d, rng, 60, 0, 0, w, 400, rmin=1.0, rmax=1.9, amin=0.5, amax=1.0)
    for (x, y, r) in [(180, 90, 7), (742, 62, 5), (1040, 170, 6), (402, 250, 4.5), (920, 300, 4),
                      (120, 330, 4), (1190, 70, 4.5), (660, 120, 3.5)]:
        bright_star(d, x, y, r)
    # The moon over the valley: halo, earthshine disc, crescent.
    mx, my, mr = 600, 205, 76
    glow(d, mx, my, 330, 300, '#8D74C8', 0.28)
    glow(d, mx, my, 160, 160, GOLD_L, 0.30)
    d.circle(mx, my, mr, d.rad([(0, '#403C70'), (1, '#2A285A')]), opacity=0.7)
    d.path(crescent_d(mx, my, mr, 46), fill=d.rad([(0, '#FFF8E2'), (0.6, GOLD_XL), (1, GOLD_L)], 0.25, 0.45, 0.8))
    for (ox, oy, rr, a) in [(-40, -18, 9, 0.12), (-28, 30, 7, 0.10), (-52, 12, 5, 0.10)]:
        d.circle(mx + ox, my + oy, rr, GOLD_D, opacity=a)
    # Horizon glow behind the ranges.
    glow(d, 520, 500, 700, 150, '#C88F6A', 0.30)
    glow(d, 560, 520, 300, 70, GOLD_L, 0.30)
    # Far and middle ranges, with moonlit rims.
    far = range_line(random.Random(97), -20, w + 20, 482,
                     [(110, 110, 130), (200, 80, 70), (300, 60, 90), (660, 120, 110), (730, 150, 130),
                      (860, 90, 90), (1010, 80, 70), (1090, 135, 140), (1250, 70, 90)], 44)
    mid = range_line(random.Random(194), -20, w + 20, 540,
                     [(40, 60, 120), (230, 36, 80), (560, 60, 100), (640, 48, 70), (790, 52, 90),
                      (1010, 72, 130), (1150, 40, 70), (1240, 50, 80)], 26)
    for pts, (c0, c1), rim in ((far, ('#3A2C6C', '#2A2158'), 0.25), (mid, ('#211849', '#150F32'), 0.16)):
        d.path(poly([(-20, 560)] + pts + [(w + 20, 560)]), fill=d.lin([(0, c0), (1, c1)]))
        d.path(poly(pts, close=False), stroke='#B7A4E8', sw=1.2, opacity=rim)
    # A still lake with the moon's path on it.
    d.rect(0, 548, w, h - 548, d.lin([(0, '#2C2260'), (0.35, '#191442'), (1, '#07061A')]))
    d.rect(0, 548, w, 2, d.lin([(0, WHITE, 0), (0.3, GOLD_XL, 0.12), (0.47, GOLD_XL, 0.55), (0.64, GOLD_XL, 0.12),
                                (1, WHITE, 0)], 0, 0, 1, 0))
    r3 = random.Random(9)
    for k in range(26):
        y = 556 + k * 7 + r3.uniform(-2, 2)
        half = max(6.0, 70 - k * 2.2) * r3.uniform(0.6, 1.1)
        x = mx + r3.uniform(-8, 8)
        d.rect(x - half, y, half * 2, 1.6, d.lin([(0, GOLD_XL, 0), (0.5, GOLD_XL, 0.75 - k * 0.025), (1, GOLD_XL, 0)],
                                                   0, 0, 1, 0))
    for _ in range(60):
        y = r3.uniform(556, 700)
        x = r3.uniform(0, w)
        d.rect(x, y, r3.uniform(20, 90), 1, WHITE, opacity=r3.uniform(0.03, 0.09))
    # The spire on its rock in the lake, with lit windows and a beacon.
    tx, ty = 430, 300
    r5 = random.Random(55)
    left_flank = [(tx - 12 - (y - 410) * 0.42 - r5.uniform(0, 9) - 30 * max(0, (y - 600) / 160.0), y)
                  for y in range(410, h + 1, 10)]
    right_flank = [(tx + 14 + (y - 410) * 0.36 + r5.uniform(0, 9) + 50 * max(0, (y - 560) / 200.0), y)
                   for y in range(h, 409, -10)]
    d.path(poly(left_flank + right_flank), fill=d.lin([(0, '#1D1646'), (0.5, '#100C2C'), (1, '#060514')]))
    d.path(poly(right_flank[::-1], close=False), stroke='#B7A4E8', sw=1.2, opacity=0.16)
    spire = [(tx - 14, 416), (tx - 11, 340), (tx - 7, ty + 10), (tx, ty - 40), (tx + 7, ty + 10), (tx + 11, 340),
             (tx + 14, 416)]
    d.path(poly(spire), fill=d.lin([(0, '#2A2160'), (1, '#120C2E')], 0, 0, 1, 0))
    d.path(poly([(tx - 20, 352), (tx + 20, 352), (tx + 16, 360), (tx - 16, 360)]), fill='#1A1440')
    d.path(poly([(tx - 17, ty + 22), (tx + 17, ty + 22), (tx + 13, ty + 28), (tx - 13, ty + 28)]), fill='#1A1440')
    for (wx, wy) in [(tx - 3, 318), (tx - 3, 372), (tx - 3, 392)]:
        d.rect(wx, wy, 6, 9, GOLD_L, rx=3, opacity=0.95)
        glow(d, wx + 3, wy + 4, 16, 16, GOLD_L, 0.45)
    glow(d, tx, ty - 40, 46, 46, GOLD_XL, 0.55)
    d.path(sparkle_d(tx, ty - 44, 13, 0.14), fill=GOLD_XL)
    # Near shores framing the lake.
    shore = d.lin([(0, '#0E0A26'), (1, '#040310')])
    left = range_line(random.Random(404), -20, 700, 730, [(10, 80, 260), (200, 45, 200)], 18)
    d.path(poly([(-20, h)] + left + [(700, h)]), fill=shore)
    right = range_line(random.Random(405), 480, w + 20, 736, [(960, 50, 300), (1200, 75, 220)], 18)
    d.path(poly([(480, h)] + right + [(w + 20, h)]), fill=shore)
    # Pines along the left shore.
    r6 = random.Random(606)
    for x, y in left[4:60:3]:
        if x > 260:
            break
        tall = r6.uniform(16, 34)
        d.path(poly([(x - tall * 0.22, y + 4), (x, y - tall), (x + tall * 0.22, y + 4)]), fill='#0A0720')
        d.path(poly([(x - tall * 0.3, y + 6 - tall * 0.35), (x, y - tall * 0.8), (x + tall * 0.3, y + 6 - tall * 0.35)]),
               fill='#0A0720')
    # Mist over the water and glimmering motes rising from it.
    for (cy, a) in [(548, 0.12), (590, 0.07), (640, 0.05)]:
        d.rect(0, cy - 26, w, 52, d.lin([(0, WHITE, 0), (0.5, '#D8D0F0', a), (1, WHITE, 0)]))
    mr2 = random.Random(77)
    for _ in range(70):
        x = mr2.gauss(470, 200)
        y = mr2.uniform(360, 700)
        r = mr2.uniform(0.8, 2.4)
        glow(d, x, y, r * 5, r * 5, GOLD_L, mr2.uniform(0.25, 0.55))
        d.circle(x, y, r * 0.6, GOLD_XL, opacity=mr2.uniform(0.6, 1.0))
    # Darker right side under the panels and a soft vignette.
    d.rect(0, 0, w, h, d.lin([(0, NIGHT, 0), (0.58, NIGHT, 0), (0.75, NIGHT, 0.35), (1, NIGHT, 0.55)], 0, 0, 1, 0))
    d.rect(0, 0, w, h, d.rad([(0, NIGHT, 0), (0.7, NIGHT, 0), (1, NIGHT, 0.55)], 0.42, 0.45, 0.85))
    save('backgroud/home', d)


def home_falsify():
    """Shown instead of a tampered animation frame: a cold, broken night, plainly not the home sky."""
    w, h = 1280, 760
    d = Doc(w, h)
    rng = random.Random(4242)
    d.rect(0, 0, w, h, d.lin([(0, '#0B0C12'), (0.5, '#1A1722'), (0.82, '#3A1F2A'), (1, '#120C12')]))
    glow(d, 520, 600, 700, 220, '#7A2E3A', 0.35)
    stars(d, rng, 90, 0, 0, w, 500, amin=0.1, amax=0.45, colors=('#C8C8D0',))
    # A shattered ring where the moon would be.
    cx, cy, r = 600, 250, 120
    for a0 in range(0, 360, 40):
        a1 = a0 + 40 - rng.uniform(6, 14)
        d.path(arc_d(cx + rng.uniform(-4, 4), cy + rng.uniform(-4, 4), r, a0, a1), stroke='#B9A7A0', sw=3,
               opacity=0.55)
    d.circle(cx, cy, r - 18, d.rad([(0, '#3A2A36', 0.6), (1, '#1A1620', 0)]))
    d.path(crescent_d(cx, cy, 72, 44), fill=d.lin([(0, '#8A8290'), (1, '#4A4250')]), opacity=0.45)
    # Fractures across the whole picture, from one impact point.
    ix, iy = 600, 250
    for k in range(14):
        ang = k * (360 / 14.0) + rng.uniform(-8, 8)
        pts = [(ix, iy)]
        x, y = ix, iy
        length = rng.uniform(380, 900)
        steps = 7
        for s in range(steps):
            ang += rng.uniform(-14, 14)
            x += math.cos(math.radians(ang)) * length / steps
            y += math.sin(math.radians(ang)) * length / steps
            pts.append((x, y))
        d.path(poly(pts, close=False), stroke='#E8DCD8', sw=1.4, opacity=0.32)
        d.path(poly(pts, close=False), stroke='#E8DCD8', sw=5, opacity=0.05)
    for k in range(4):
        d.circle(ix, iy, 40 + k * 70, 'none', stroke='#E8DCD8', sw=1, opacity=0.10)
    # Shards.
    for _ in range(26):
        x, y = rng.uniform(80, 1200), rng.uniform(60, 700)
        s = rng.uniform(14, 46)
        pts = [(x + s * math.cos(math.radians(a)), y + s * 0.7 * math.sin(math.radians(a)))
               for a in sorted(rng.uniform(0, 360) for _ in range(3))]
        d.path(poly(pts), fill=d.lin([(0, '#D8C8C8', 0.16), (1, '#D8C8C8', 0.02)]))
    # Broken ranges, flat and grey.
    r2 = random.Random(5)
    pts = ridge(r2, -20, w + 20, 560, 110, 12)
    d.path(poly([(-20, h)] + pts + [(w + 20, h)]), fill=d.lin([(0, '#241E26'), (1, '#0A080C')]))
    # Scan lines, as on a lost signal.
    for y in range(0, h, 4):
        d.rect(0, y, w, 1, '#000000', opacity=0.18)
    d.rect(0, 0, w, h, d.rad([(0, '#000000', 0), (0.65, '#000000', 0), (1, '#000000', 0.6)], 0.47, 0.4, 0.85))
    save('backgroud/homeFalsify', d)


def top_bar_bg():
    w, h = 1280, 60
    d = Doc(w, h)
    d.rect(0, 0, w, h, d.lin([(0, NIGHT, 0.88), (0.7, NAVY, 0.62), (1, NAVY, 0.40)]))
    d.rect(0, 0, w, h, d.lin([(0, VIOLET, 0.25), (0.5, VIOLET, 0), (1, VIOLET, 0.25)], 0, 0, 1, 0))
    d.rect(0, h - 1, w, 1, d.lin([(0, GOLD, 0), (0.2, GOLD, 0.55), (0.8, GOLD, 0.55), (1, GOLD, 0)], 0, 0, 1, 0))
    rng = random.Random(3)
    stars(d, rng, 40, 300, 4, 1000, 52, amin=0.15, amax=0.45, rmax=0.9)
    save('backgroud/top_bar_bg', d)


def news_bg():
    w, h = 454, 158
    d = Doc(w, h)
    d.path(rounded_rect_d(0.5, 0.5, w - 1, h - 1, 6), fill=d.lin([(0, '#141C4E', 0.78), (1, '#2A1E5C', 0.70)]))
    d.path(rounded_rect_d(0.5, 0.5, w - 1, h - 1, 6), stroke=GOLD, sw=1, extra=' stroke-opacity="0.35"')
    d.rect(8, 1, w - 16, 1, d.lin([(0, GOLD_L, 0), (0.5, GOLD_L, 0.6), (1, GOLD_L, 0)], 0, 0, 1, 0))
    glow(d, w * 0.5, 0, w * 0.45, 40, '#6A55C0', 0.25)
    rng = random.Random(11)
    stars(d, rng, 26, 10, 6, w - 10, h - 6, amin=0.1, amax=0.35, rmax=0.9)
    save('backgroud/news_bg', d)


def dark_card(d, w, h, seed, glow_at, accent='#6A55C0'):
    d.rect(0, 0, w, h, d.lin([(0, '#0E1542'), (0.6, '#1A1A52'), (1, '#2A1D5A')], 0, 0, 1, 1))
    glow(d, glow_at[0], glow_at[1], glow_at[2], glow_at[3], accent, 0.35)
    rng = random.Random(seed)
    stars(d, rng, int(w * h / 900), 0, 0, w, h, amin=0.12, amax=0.55, rmax=1.0)
    d.rect(0.5, 0.5, w - 1, h - 1, 'none', stroke=GOLD, sw=1, extra=' stroke-opacity="0.75"')
    d.rect(3.5, 3.5, w - 7, h - 7, 'none', stroke=GOLD, sw=1, extra=' stroke-opacity="0.18"')


def notify_bg():
    w, h = 456, 120
    d = Doc(w, h)
    dark_card(d, w, h, 21, (60, 60, 120, 90))
    glow(d, 60, 60, 70, 70, GOLD_L, 0.22)
    for (x, y, r) in [(400, 22, 3.5), (430, 92, 2.6), (300, 100, 2.2)]:
        bright_star(d, x, y, r, alpha=0.7)
    save('backgroud/notify_bg', d)


def error_bg_dialog():
    w, h = 720, 456
    d = Doc(w, h)
    dark_card(d, w, h, 31, (360, 170, 360, 200), accent='#7A4A8A')
    glow(d, 360, 175, 170, 90, GOLD, 0.20)
    # A quiet ring of light behind the title row.
    d.circle(360, 175, 120, 'none', stroke=GOLD_L, sw=1, opacity=0.10)
    d.circle(360, 175, 150, 'none', stroke=GOLD_L, sw=1, opacity=0.06)
    corner_brackets(d, w, h, GOLD, 0.8, inset=10, size=22)
    save('backgroud/error', d)


def corner_brackets(d, w, h, color, alpha, inset=8, size=16):
    for (x, y, sx, sy) in [(inset, inset, 1, 1), (w - inset, inset, -1, 1), (inset, h - inset, 1, -1),
                           (w - inset, h - inset, -1, -1)]:
        d.path('M%s %sL%s %sL%s %s' % (n(x), n(y + sy * size), n(x), n(y), n(x + sx * size), n(y)),
               stroke=color, sw=1.5, opacity=alpha, cap='square', join='miter')
        d.path(poly([(x + sx * 4, y + sy * 4 - 2.5), (x + sx * 4 + 2.5, y + sy * 4), (x + sx * 4, y + sy * 4 + 2.5),
                     (x + sx * 4 - 2.5, y + sy * 4)]), fill=color, opacity=alpha)


def light_dialog(name, w, h, seed, motif):
    """Opaque ivory card: a night-blue cap with a gold hairline, a faint sky motif, gold corners."""
    d = Doc(w, h)
    d.rect(0, 0, w, h, d.lin([(0, '#FDFBF7'), (0.55, '#F8F4EC'), (1, '#EFE9DE')]))
    d.rect(0, 0, w, h, d.rad([(0, '#E9E3F4', 0.55), (1, '#E9E3F4', 0)], 0.85, 0.0, 0.55))
    rng = random.Random(seed)
    ink = '#4B3C86'
    if motif == 'crescent':
        d.path(crescent_d(w - 92, 78, 64, 38), fill=ink, opacity=0.07)
        pts = [(w - 210, 40), (w - 176, 64), (w - 150, 50), (w - 128, 92), (w - 170, 118)]
    elif motif == 'orbit':
        d.circle(w - 80, 60, 70, 'none', stroke=ink, sw=1.2, opacity=0.10)
        d.circle(w - 80, 60, 44, 'none', stroke=ink, sw=1.2, opacity=0.08)
        d.circle(w - 80, 60, 12, ink, opacity=0.08)
        pts = [(w - 230, 30), (w - 200, 58), (w - 168, 36), (w - 140, 104)]
    elif motif == 'rays':
        for k in range(9):
            a = math.radians(100 + k * 9)
            d.path(poly([(w - 60, -20), (w - 60 + 520 * math.cos(a - 0.02), -20 + 520 * math.sin(a - 0.02)),
                         (w - 60 + 520 * math.cos(a + 0.02), -20 + 520 * math.sin(a + 0.02))]),
                   fill=d.lin([(0, ink, 0.06), (1, ink, 0)], 0, 0, 0, 1))
        pts = [(w - 260, 46), (w - 226, 84), (w - 186, 70), (w - 150, 30)]
    else:  # 'stars'
        pts = [(w - 250, 48), (w - 214, 30), (w - 176, 62), (w - 132, 44), (w - 104, 96), (w - 150, 124)]
        d.circle(w - 70, 150, 40, 'none', stroke=ink, sw=1, opacity=0.07)
    d.path(poly(pts, close=False), stroke=ink, sw=1, opacity=0.13)
    for (x, y) in pts:
        d.path(sparkle_d(x, y, 5, 0.2), fill=ink, opacity=0.20)
    for _ in range(14):
        d.circle(rng.uniform(w * 0.55, w - 10), rng.uniform(10, 150), rng.uniform(0.8, 1.6), ink,
                 opacity=rng.uniform(0.08, 0.18))
    # The cap: night blue to violet with a gold hairline beneath.
    d.rect(0, 0, w, 5, d.lin([(0, NAVY), (0.5, VIOLET), (1, NAVY)], 0, 0, 1, 0))
    d.rect(0, 5, w, 1, d.lin([(0, GOLD, 0.3), (0.5, GOLD, 1), (1, GOLD, 0.3)], 0, 0, 1, 0))
    d.rect(0.5, 0.5, w - 1, h - 1, 'none', stroke='#D9CDB4', sw=1)
    corner_brackets(d, w, h, GOLD, 0.55, inset=9, size=14)
    save(name, d)


# Buttons -----------------------------------------------------------------------------------------

CONFIRM = {
    'normal': ('#C6A866', '#977941', '#7E6536', 0.45),
    'hover': ('#D8BC7A', '#AA8C50', '#927744', 0.65),
    'pressed': ('#86693A', '#A48753', '#6A522C', 0.2),
    'disabled': ('#CFCAC0', '#B3AEA4', '#A39E94', 0.35),
}
CANCEL = {
    'normal': ('#F5F3EF', '#DCD8D0', '#C9C3B8', 0.9),
    'hover': ('#FFFFFF', '#E9E5DC', '#BCA982', 1.0),
    'pressed': ('#D2CDC3', '#E3DFD7', '#B2AB9C', 0.3),
}


def plate(d, x, y, w, h, r, top, bottom, border, shine, pressed):
    d.path(rounded_rect_d(x + 0.5, y + 0.5, w - 1, h - 1, r), fill=d.lin([(0, top), (1, bottom)]), stroke=border)
    if pressed:
        d.rect(x + 2, y + 1.5, w - 4, 4, d.lin([(0, '#000000', 0.14), (1, '#000000', 0)]), rx=1.5)
    else:
        d.rect(x + 3, y + 1.5, w - 6, 1, WHITE, opacity=shine)
        d.rect(x + 2, y + 2, w - 4, h * 0.45, d.lin([(0, WHITE, shine * 0.35), (1, WHITE, 0)]), rx=r - 1)


def end_sparkles(d, w, h, color, alpha, inset=16, r=4.5):
    d.path(sparkle_d(inset, h / 2, r, 0.2), fill=color, opacity=alpha)
    d.path(sparkle_d(w - inset, h / 2, r, 0.2), fill=color, opacity=alpha)


def dialog_buttons():
    for w in (192, 230):
        for state, (top, bottom, border, shine) in CONFIRM.items():
            if state == 'disabled' and w != 192:
                continue
            d = Doc(w, 52)
            plate(d, 0, 0, w, 52, 5, top, bottom, border, shine, state == 'pressed')
            d.rect(4.5, 4.5, w - 9, 43, 'none', stroke=GOLD_XL if state != 'disabled' else WHITE, sw=1,
                   extra=' rx="3" ry="3" stroke-opacity="%s"' % n(0.45 if state != 'pressed' else 0.2))
            if state != 'disabled':
                end_sparkles(d, w, 52, GOLD_XL if state != 'pressed' else GOLD_L, 0.9 if state == 'hover' else 0.6)
            if state == 'hover':
                glow(d, w / 2, 8, w * 0.45, 20, WHITE, 0.35)
            save('button/btn_confirm_%s_%d_52' % (state, w), d)
        for state, (top, bottom, border, shine) in CANCEL.items():
            d = Doc(w, 52)
            plate(d, 0, 0, w, 52, 5, top, bottom, border, shine, state == 'pressed')
            if state == 'hover':
                d.rect(4.5, 4.5, w - 9, 43, 'none', stroke=GOLD, sw=1, extra=' rx="3" ry="3" stroke-opacity="0.5"')
            save('button/btn_cancel_%s_%d_52' % (state, w), d)


BIG = {
    'normal': ('#F6DF9C', '#D2AE5C', '#A1833F', 0.65),
    'hover': ('#FFEDBA', '#E2BF6E', '#B39248', 0.9),
    'pressed': ('#C2A159', '#DDBE79', '#86693A', 0.2),
    'disable': ('#C8C3B8', '#A9A396', '#8F8A80', 0.3),
    'disabled': ('#C8C3B8', '#A9A396', '#8F8A80', 0.3),
}


def gold_cta(name, w, h, state, chamfer, ornament):
    d = Doc(w, h)
    top, bottom, border, shine = BIG[state]
    off = state in ('disable', 'disabled')
    if state == 'hover':
        glow(d, w / 2, h / 2, w / 2, h / 2, GOLD_XL, 0.35)
    d.path(chamfer_d(0.5, 0.5, w - 1, h - 1, chamfer), fill=d.lin([(0, top), (0.5, bottom), (1, top if not off else bottom)]),
           stroke=border)
    if state == 'pressed':
        d.path(chamfer_d(2, 2, w - 4, 4, 0), fill=d.lin([(0, '#000000', 0.2), (1, '#000000', 0)]))
    else:
        d.path(chamfer_d(3, 3, w - 6, h * 0.42, chamfer - 2), fill=d.lin([(0, WHITE, shine * 0.5), (1, WHITE, 0)]))
    d.path(chamfer_d(4.5, 4.5, w - 9, h - 9, chamfer - 3), stroke=WHITE if not off else '#E4E0D8', sw=1,
           opacity=0.5 if state != 'pressed' else 0.25)
    if state == 'hover':
        glow(d, w / 2, h * 0.35, w * 0.42, h * 0.5, WHITE, 0.35)
    if ornament and not off:
        c = '#7A5F2E' if state != 'hover' else '#6A5026'
        for sx in (1, -1):
            x0 = 18 if sx == 1 else w - 18
            d.path(poly([(x0, h / 2 - 4), (x0 + 4, h / 2), (x0, h / 2 + 4), (x0 - 4, h / 2)]), fill=c, opacity=0.55)
            d.line(x0 + sx * 8, h / 2, x0 + sx * ornament, h / 2, c, sw=1, opacity=0.4)
        if state == 'hover':
            for (x, y, r) in [(w * 0.22, h * 0.3, 3.5), (w * 0.8, h * 0.72, 3)]:
                d.path(sparkle_d(x, y, r, 0.2), fill=WHITE, opacity=0.85)
    save(name, d)


def round_button(name, glyph, state):
    s = 40
    d = Doc(s, s)
    c = s / 2
    if state == 'nor':
        d.circle(c, c, 18.5, WHITE, opacity=0.07)
        d.circle(c, c, 18.5, 'none', stroke=WHITE, sw=1.5, opacity=0.55)
        col, alpha = WHITE, 0.92
    elif state == 'hover':
        d.circle(c, c, 18.5, d.rad([(0, GOLD, 0.45), (1, GOLD, 0.18)]))
        d.circle(c, c, 18.5, 'none', stroke=GOLD_L, sw=1.5)
        col, alpha = GOLD_XL, 1
    elif state == 'press':
        d.circle(c, c, 18.5, d.lin([(0, GOLD), (1, GOLD_D)]))
        d.circle(c, c, 18.5, 'none', stroke=GOLD_XL, sw=1.5)
        col, alpha = NAVY, 1
    else:
        d.circle(c, c, 18.5, WHITE, opacity=0.03)
        d.circle(c, c, 18.5, 'none', stroke=WHITE, sw=1.5, opacity=0.2)
        col, alpha = WHITE, 0.25
    if glyph == 'play':
        d.path(poly([(16, 12.5), (28, 20), (16, 27.5)]), fill=col, opacity=alpha, stroke=col, sw=1.5)
    elif glyph == 'pause':
        d.rect(14.5, 13, 3.6, 14, col, rx=1, opacity=alpha)
        d.rect(21.9, 13, 3.6, 14, col, rx=1, opacity=alpha)
    else:
        d.path('M14.5 14.5L25.5 25.5M25.5 14.5L14.5 25.5', stroke=col, sw=2.2, opacity=alpha)
    save(name, d)


def top_glyph(d, glyph, col, alpha, s=28):
    c = s / 2
    if glyph == 'close':
        d.path('M9 9L19 19M19 9L9 19', stroke=col, sw=1.8, opacity=alpha)
    elif glyph == 'mini':
        d.line(8.5, 14, 19.5, 14, col, sw=1.8, opacity=alpha)
    elif glyph == 'setting':
        pts = []
        teeth = 8
        for k in range(teeth * 4):
            a = math.radians(k * 360.0 / (teeth * 4) + 5.6)
            r = 8.6 if (k % 4) in (1, 2) else 6.6
            pts.append((c + r * math.cos(a), c + r * math.sin(a)))
        d.path(poly(pts) + ' M%s %sA3 3 0 1 0 %s %sA3 3 0 1 0 %s %sZ' % (n(c + 3), n(c), n(c - 3), n(c), n(c + 3), n(c)),
               fill=col, opacity=alpha, rule='evenodd')
    elif glyph == 'repair':
        # An open-jawed wrench, drawn upright and turned so its head points to the top right.
        wrench = ('M-1.6 8.6L-1.6 -0.7A4.6 4.6 0 0 1 -1.6 -9.3L-1.6 -5.3L1.6 -5.3L1.6 -9.3'
                  'A4.6 4.6 0 0 1 1.6 -0.7L1.6 8.6A1.6 1.6 0 0 1 -1.6 8.6Z')
        d.add('<path transform="translate(14 14.6) rotate(45)" d="%s" fill="%s" opacity="%s"/>'
              % (wrench, col, n(alpha)))


def top_button(glyph, state):
    d = Doc(28, 28)
    if state == 'nor':
        col, alpha = WHITE, 0.78
    elif state == 'hover':
        d.circle(14, 14, 13.5, WHITE, opacity=0.16)
        col, alpha = WHITE, 1
    elif state == 'press':
        d.circle(14, 14, 13.5, GOLD, opacity=0.42)
        d.circle(14, 14, 13, 'none', stroke=GOLD_L, sw=1, opacity=0.6)
        col, alpha = GOLD_XL, 1
    else:
        col, alpha = WHITE, 0.28
    top_glyph(d, glyph, col, alpha)
    save('button/btn_%s_28_%s' % (glyph, state), d)


def small_pictures():
    # Close of the small light disk alert.
    d = Doc(24, 24)
    d.circle(12, 12, 11, '#F4F0E8', stroke='#CFC6B4', sw=1)
    d.path('M8.2 8.2L15.8 15.8M15.8 8.2L8.2 15.8', stroke='#6F695F', sw=1.6)
    save('button/btn_close_24', d)
    # Render-backup check box on the dark panel.
    d = Doc(22, 22)
    d.path(rounded_rect_d(1.5, 1.5, 19, 19, 4), fill=d.lin([(0, GOLD_L), (1, GOLD_D)]), stroke=GOLD_XL)
    d.path('M6 11.5L9.6 15L16.2 7.6', stroke=NAVY, sw=2.2)
    save('button/icon_select', d)
    d = Doc(22, 22)
    d.path(rounded_rect_d(1.5, 1.5, 19, 19, 4), fill=WHITE, opacity=0.06)
    d.path(rounded_rect_d(1.5, 1.5, 19, 19, 4), stroke=WHITE, sw=1.3, opacity=0.7)
    save('button/icon_not_select', d)
    # Folder icons: light on the dark folder field, warm on the grey button.
    for name, body, tab, line in [('button/open_folder', GOLD_L, GOLD, GOLD_XL),
                                  ('common/icon_folder', '#B79A5C', '#977B45', '#E7D6AE')]:
        d = Doc(24, 24)
        d.path('M3 6.5Q3 5 4.5 5H9.2L11 7H19.5Q21 7 21 8.5V9H3Z', fill=tab)
        d.path('M3 9H21V18Q21 19.5 19.5 19.5H4.5Q3 19.5 3 18Z', fill=d.lin([(0, line), (0.15, body), (1, body)]))
        d.line(6, 16, 18, 16, WHITE, sw=1, opacity=0.35)
        save(name, d)
    # Warning sign, readable on light and dark alike.
    d = Doc(24, 24)
    d.path('M12 2.6Q13 2.6 13.6 3.6L22 18.8Q22.6 20 21.2 20.6H2.8Q1.4 20 2 18.8L10.4 3.6Q11 2.6 12 2.6Z',
           fill=d.lin([(0, '#EACB7C'), (1, '#C99A3A')]), stroke='#8C6A2A', sw=0.8)
    d.rect(10.9, 8, 2.2, 7.2, '#2A2036', rx=1.1)
    d.circle(12, 17.3, 1.3, '#2A2036')
    save('button/warn', d)
    # Radio indicators of the settings dialog (light).
    d = Doc(24, 24)
    d.circle(12, 12, 10, WHITE, stroke=GOLD, sw=1.6)
    d.circle(12, 12, 5.2, d.lin([(0, GOLD_L), (1, GOLD_D)]))
    save('common/icon_radio_checked', d)
    d = Doc(24, 24)
    d.circle(12, 12, 10, WHITE, stroke='#BDB5A6', sw=1.4)
    save('common/icon_radio_unchecked', d)
    # Choice buttons of the settings dialog.
    d = Doc(24, 24)
    d.circle(12, 12, 10.5, d.lin([(0, '#D4B878'), (1, '#A4874F')]))
    d.path('M7.2 12.4L10.6 15.6L16.8 8.8', stroke=WHITE, sw=2)
    save('setting/select_btn', d)
    d = Doc(24, 24)
    d.circle(12, 12, 10, '#ECE8E0', stroke='#C8C1B3', sw=1.4)
    d.path('M7.6 12.4L10.6 15.2L16.4 9', stroke=WHITE, sw=1.8)
    save('setting/gray_btn', d)
    # Combo arrows.
    d = Doc(20, 20)
    d.path('M5.5 8L10 12.5L14.5 8', stroke=WARM_GREY, sw=1.8)
    save('setting/arrow', d)
    d = Doc(20, 20)
    d.path('M5.5 12L10 7.5L14.5 12', stroke=GOLD, sw=1.8)
    save('setting/arrow_up', d)
    # Close of the light dialogs.
    for state in ('normal', 'hover', 'pressed'):
        d = Doc(48, 48)
        if state == 'normal':
            col = '#8A8377'
        elif state == 'hover':
            d.circle(24, 24, 17, '#ECE6DA')
            col = '#2E2A25'
        else:
            d.circle(24, 24, 17, '#DCCFB2')
            d.circle(24, 24, 17, 'none', stroke=GOLD, sw=1, opacity=0.7)
            col = GOLD_D
        d.path('M18 18L30 30M30 18L18 30', stroke=col, sw=2)
        save('setting/close_%s' % state, d)
    # Link button plate: gold text on a pale pill.
    d = Doc(160, 28)
    d.path(rounded_rect_d(0.5, 0.5, 159, 27, 13.5), fill=d.lin([(0, '#FFFDF8'), (1, '#F4EEE2')]), stroke=GOLD, sw=1)
    d.path(sparkle_d(12, 14, 3.2), fill=GOLD, opacity=0.7)
    d.path(sparkle_d(148, 14, 3.2), fill=GOLD, opacity=0.7)
    save('setting/priacy_bg', d)


def lines():
    d = Doc(468, 1)
    d.rect(0, 0, 468, 1, d.lin([(0, '#C9B98F', 0), (0.5, '#C9B98F', 1), (1, '#C9B98F', 0)], 0, 0, 1, 0))
    save('backgroud/line_468', d)
    d = Doc(484, 2)
    d.rect(0, 0, 484, 1, d.lin([(0, GOLD, 0.1), (0.5, GOLD, 0.9), (1, GOLD, 0.1)], 0, 0, 1, 0))
    d.rect(0, 1, 484, 1, d.lin([(0, WHITE, 0), (0.5, WHITE, 0.9), (1, WHITE, 0)], 0, 0, 1, 0))
    save('placard/newline', d)
    d = Doc(492, 2)
    d.rect(0, 0, 492, 2, d.lin([(0, GOLD, 0.75), (0.5, GOLD, 0.45), (1, GOLD, 0.75)], 0, 0, 1, 0))
    save('setting/divide_line', d)
    d = Doc(616, 2)
    d.rect(0, 0, 616, 1, d.lin([(0, '#E2DACB'), (0.5, '#CDB888'), (1, '#E2DACB')], 0, 0, 1, 0))
    d.rect(0, 1, 616, 1, WHITE, opacity=0.8)
    save('setting/line', d)
    d = Doc(10, 10)
    d.path(poly([(5, 0.5), (9.5, 5), (5, 9.5), (0.5, 5)]), fill=d.lin([(0, GOLD_L), (1, GOLD_D)]))
    d.path(poly([(5, 3), (7, 5), (5, 7), (3, 5)]), fill=WHITE, opacity=0.6)
    save('placard/corner', d)


def home_small():
    # Glow under the selected news tab.
    d = Doc(40, 24)
    d.ellipse(20, 24, 20, 24, d.rad([(0, GOLD_L, 0.75), (0.5, GOLD, 0.3), (1, GOLD, 0)]))
    save('home/bg_light', d)
    # Banner arrows: a half-round tab on the picture's edge with a chevron.
    for name, flip in (('home/move_left', False), ('home/move_right', True)):
        d = Doc(64, 48)
        if not flip:
            d.path('M0 0H22A22 24 0 0 1 22 48H0Z', fill=NIGHT, opacity=0.5)
            d.path('M24 14L14 24L24 34', stroke=WHITE, sw=2.6)
        else:
            d.path('M64 0H42A22 24 0 0 0 42 48H64Z', fill=NIGHT, opacity=0.5)
            d.path('M40 14L50 24L40 34', stroke=WHITE, sw=2.6)
        save(name, d)
    d = Doc(20, 8)
    d.path(rounded_rect_d(0, 1, 20, 6, 3), fill=d.lin([(0, GOLD_XL), (1, GOLD)], 0, 0, 1, 0))
    save('home/paged', d)
    d = Doc(20, 8)
    d.path(rounded_rect_d(5, 1.5, 10, 5, 2.5), fill=WHITE, opacity=0.45)
    save('home/unpage', d)
    d = Doc(13, 16)
    d.line(11, 1.5, 2, 14.5, WHITE, sw=1.4, opacity=0.55)
    save('home/scroll_line', d)


def emblem(d, cx, cy, r):
    """The launcher's mark: a gold crescent and a star over a night disc."""
    d.path(crescent_d(cx - r * 0.08, cy + r * 0.04, r * 0.62, r * 0.42),
           fill=d.lin([(0, GOLD_XL), (0.6, GOLD_L), (1, GOLD)]))
    d.path(sparkle_d(cx + r * 0.34, cy - r * 0.3, r * 0.34, 0.16), fill=GOLD_XL)
    d.path(sparkle_d(cx + r * 0.34, cy - r * 0.3, r * 0.16, 0.22), fill=WHITE)
    d.circle(cx + r * 0.52, cy + r * 0.3, r * 0.05, GOLD_XL, opacity=0.9)
    d.circle(cx + r * 0.15, cy + r * 0.55, r * 0.035, GOLD_XL, opacity=0.7)


def icons():
    d = Doc(64, 64)
    d.path(rounded_rect_d(2, 2, 60, 60, 14), fill=d.lin([(0, '#24307A'), (0.55, VIOLET), (1, '#241550')], 0, 0, 1, 1),
           stroke=GOLD, sw=1.5)
    d.path(rounded_rect_d(5, 5, 54, 54, 11), stroke=GOLD_XL, sw=1, opacity=0.25)
    glow(d, 32, 30, 26, 26, '#8D74C8', 0.5)
    emblem(d, 32, 33, 26)
    save('home/icon', d)
    # The same icon for the desktop (window icon, menu entry): rendered large.
    save('home/icon_256', d)
    d = Doc(88, 88)
    d.circle(44, 44, 42, d.lin([(0, '#24307A'), (0.55, VIOLET), (1, '#241550')], 0, 0, 1, 1), stroke=GOLD, sw=2)
    d.circle(44, 44, 37.5, 'none', stroke=GOLD_XL, sw=1, opacity=0.3)
    glow(d, 44, 42, 34, 34, '#8D74C8', 0.5)
    rng = random.Random(88)
    for _ in range(10):
        a, rr = rng.uniform(0, 6.28), rng.uniform(14, 32)
        d.circle(44 + rr * math.cos(a), 44 + rr * math.sin(a), rng.uniform(0.5, 1.1), WHITE,
                 opacity=rng.uniform(0.3, 0.8))
    emblem(d, 44, 46, 36)
    save('home/icon_88', d)


def bars():
    # Issue-tracking tool hover and press.
    d = Doc(28, 28)
    d.path(rounded_rect_d(0.5, 0.5, 27, 27, 7), fill=WHITE, opacity=0.16)
    d.path(rounded_rect_d(0.5, 0.5, 27, 27, 7), stroke=WHITE, sw=1, opacity=0.3)
    save('issuetracking/item_hover_bg', d)
    d = Doc(28, 28)
    d.path(rounded_rect_d(0.5, 0.5, 27, 27, 7), fill=d.lin([(0, GOLD, 0.55), (1, GOLD_D, 0.55)]))
    d.path(rounded_rect_d(0.5, 0.5, 27, 27, 7), stroke=GOLD_L, sw=1, opacity=0.7)
    save('issuetracking/item_pushed_bg', d)
    # The pointers of the white pop-ups.
    d = Doc(12, 6)
    d.path(poly([(0, 6), (6, 0), (12, 6)]), fill=WHITE)
    save('issuetracking/top_arrow', d)
    d = Doc(12, 6)
    d.path('M0 6L4.8 1.1Q6 0 7.2 1.1L12 6Z', fill=WHITE)
    save('social/top_arrow', d)
    # Social buttons.
    d = Doc(40, 40)
    d.circle(20, 20, 19, WHITE, opacity=0.18)
    d.circle(20, 20, 19, 'none', stroke=WHITE, sw=1, opacity=0.45)
    save('social/social_item_normal_bg', d)
    d = Doc(54, 60)
    d.path(rounded_rect_d(1, 3, 52, 54, 10), fill=d.lin([(0, GOLD, 0.42), (1, VIOLET_L, 0.32)]))
    d.path(rounded_rect_d(1, 3, 52, 54, 10), stroke=GOLD_L, sw=1, opacity=0.7)
    d.rect(17, 54, 20, 2, GOLD_XL, rx=1)
    save('social/social_item_sel_bg', d)
    d = Doc(152, 40)
    d.path(rounded_rect_d(0.5, 0.5, 151, 39, 6), fill=d.lin([(0, '#1B2460'), (1, '#4A3590')], 0, 0, 1, 0),
           stroke=GOLD, sw=1)
    d.rect(6, 1.5, 140, 1, GOLD_XL, opacity=0.3)
    d.path(sparkle_d(140, 10, 3, 0.2), fill=GOLD_XL, opacity=0.6)
    save('social/tips_bg', d)
    d = Doc(7, 12)
    d.path('M1.5 1.5L5.5 6L1.5 10.5', stroke=WHITE, sw=1.6)
    save('social/right_arrow', d)


def predownload():
    d = Doc(36, 36)
    d.circle(18, 18, 16.5, d.rad([(0, GOLD, 0.35), (1, GOLD, 0.1)]))
    d.circle(18, 18, 16.5, 'none', stroke='#F8EB9C', sw=1.4, opacity=0.9)
    d.path('M18 9.5V21M12.8 16.2L18 21.4L23.2 16.2', stroke='#F8EB9C', sw=2.2)
    d.line(11.5, 25.5, 24.5, 25.5, '#F8EB9C', sw=2.2)
    save('predownload/down-icon-entry', d)
    d = Doc(20, 20)
    d.path('M10 3V12.5M6 9L10 13L14 9', stroke=WHITE, sw=1.8)
    d.path('M3.5 13V16.5H16.5V13', stroke=GOLD_L, sw=1.6)
    save('predownload/down-icon', d)
    d = Doc(14, 14)
    d.path(poly([(8.2, 0.8), (2.6, 8), (6.6, 8), (5.6, 13.2), (11.4, 5.6), (7.4, 5.6)]),
           fill=d.lin([(0, GOLD_XL), (1, GOLD)]))
    save('predownload/speed', d)
    d = Doc(20, 20)
    d.circle(10, 10, 8.8, d.lin([(0, GOLD_L), (1, GOLD_D)]))
    d.path('M6 10.2L8.9 13L14.2 7.4', stroke=WHITE, sw=1.9)
    save('predownload/finish', d)
    d = Doc(20, 20)
    d.circle(10, 10, 9, 'none', stroke=WHITE, sw=1.3, opacity=0.8)
    d.rect(7, 6, 2.2, 8, WHITE, rx=0.8)
    d.rect(10.8, 6, 2.2, 8, WHITE, rx=0.8)
    save('predownload/pause', d)
    d = Doc(20, 20)
    d.circle(10, 10, 9, 'none', stroke=GOLD_L, sw=1.3)
    d.path(poly([(8, 6), (14, 10), (8, 14)]), fill=GOLD_XL, stroke=GOLD_XL, sw=1)
    save('predownload/start', d)


def error_ok_button():
    d = Doc(156, 48)
    d.path(rounded_rect_d(0.5, 0.5, 155, 47, 6), fill=d.lin([(0, '#4A3A94'), (1, '#241C5A')]), stroke=GOLD, sw=1)
    d.rect(4, 2, 148, 18, d.lin([(0, WHITE, 0.22), (1, WHITE, 0)]), rx=4)
    d.path(sparkle_d(14, 24, 3.5), fill=GOLD_L, opacity=0.8)
    d.path(sparkle_d(142, 24, 3.5), fill=GOLD_L, opacity=0.8)
    save('button/error_bg', d)


# Logos -------------------------------------------------------------------------------------------

LOGO_TEXTS = {
    # key: (family, weight, pixel size, letter spacing, text)
    'glimmer': ('Noto Serif CJK SC', 75, 50, 1, 'GLIMMER'),
    'reach': ('Noto Serif CJK SC', 75, 30, 8, 'REACH'),
    'latin_small': ('Noto Serif CJK SC', 75, 15, 3, 'GLIMMER REACH'),
    'zh-hans': ('Noto Serif CJK SC', 75, 54, 2, '\u5fae\u5149\u8fdc\u5883'),
    'zh-hant': ('Noto Serif CJK TC', 75, 54, 2, '\u5fae\u5149\u9060\u5883'),
    'ko': ('Noto Serif CJK KR', 75, 44, 0, '\uae00\ub9ac\uba38 \ub9ac\uce58'),
}


def refresh_glyphs(tool):
    data = {}
    for key, (family, weight, px, spacing, text) in LOGO_TEXTS.items():
        out = subprocess.run([tool, '--text-path', family, str(weight), str(px), str(spacing), text],
                             check=True, capture_output=True, text=True,
                             env=dict(os.environ, QT_QPA_PLATFORM='offscreen')).stdout.splitlines()
        bounds = [float(v) for v in out[0].split()[3:10:2]]
        data[key] = {'bounds': bounds, 'd': out[1]}
    with open(GLYPHS, 'w', encoding='utf-8') as f:
        json.dump(data, f, indent=1, sort_keys=True)
        f.write('\n')


def word(d, glyph, x, y, fill, outline, width, transform_scale=1.0):
    """Places a text outline with its left edge at x and its baseline at y."""
    bx = glyph['bounds'][0]
    tr = 'translate(%s %s) scale(%s)' % (n(x - bx * transform_scale), n(y), n(transform_scale))
    if outline:
        d.add('<path transform="%s" d="%s" fill="none" stroke="%s" stroke-width="%s" stroke-linejoin="round"/>'
              % (tr, glyph['d'], outline, n(width / transform_scale)))
    d.add('<path transform="%s" d="%s" fill="%s" fill-rule="nonzero"/>' % (tr, glyph['d'], fill))


def centred(glyph, w, scale=1.0):
    return (w - glyph['bounds'][2] * scale) / 2.0


def logos():
    if not os.path.exists(GLYPHS):
        sys.exit('logo_glyphs.json is missing: run with --glyphs <path to ld_svg_render> once')
    with open(GLYPHS, encoding='utf-8') as f:
        g = json.load(f)
    w, h = 260, 132

    def gold(d):
        return d.lin([(0, '#FFF6DA'), (0.45, GOLD_L), (0.55, '#D2B06A'), (1, '#9A7C40')])

    def rule(d, y, x0, x1, gap_lo, gap_hi):
        fade = d.lin([(0, GOLD_L, 0), (1, GOLD_L, 0.9)], 0, 0, 1, 0)
        d.rect(x0, y, gap_lo - x0, 1.2, fade)
        fade2 = d.lin([(0, GOLD_L, 0.9), (1, GOLD_L, 0)], 0, 0, 1, 0)
        d.rect(gap_hi, y, x1 - gap_hi, 1.2, fade2)
        for x in (gap_lo + 5, gap_hi - 5):
            d.path(poly([(x, y - 3), (x + 3, y + 0.6), (x, y + 4.2), (x - 3, y + 0.6)]), fill=GOLD_L)

    # English: the word mark alone.
    d = Doc(w, h)
    d.note = GLYPH_NOTE
    glow(d, 130, 72, 130, 60, '#2A2070', 0.55)
    gl, re = g['glimmer'], g['reach']
    scale = min(1.0, 246.0 / gl['bounds'][2])
    word(d, gl, centred(gl, w, scale), 72, gold(d), NIGHT, 5, scale)
    word(d, re, centred(re, w), 114, gold(d), NIGHT, 4)
    rule(d, 102, 6, 254, centred(re, w) - 14, centred(re, w) + re['bounds'][2] + 14)
    bright_star(d, 212, 24, 7)
    save('home/logo_en', d)

    # Localised titles over the latin mark.
    for name, key, star in (('home/logo_zh-hans', 'zh-hans', (228, 22)), ('home/logo_zh-hant_ja', 'zh-hant', (32, 22)),
                            ('home/logo_ko', 'ko', (238, 28))):
        d = Doc(w, h)
        d.note = GLYPH_NOTE
        glow(d, 130, 66, 130, 58, '#2A2070', 0.55)
        t = g[key]
        scale = min(1.0, 244.0 / t['bounds'][2])
        word(d, t, centred(t, w, scale), 78, gold(d), NIGHT, 5, scale)
        ls = g['latin_small']
        x = centred(ls, w)
        word(d, ls, x, 114, GOLD_L, NIGHT, 3)
        rule(d, 108, 4, 256, x - 12, x + ls['bounds'][2] + 12)
        bright_star(d, star[0], star[1], 6.5)
        save(name, d)


def main():
    if '--glyphs' in sys.argv:
        refresh_glyphs(sys.argv[sys.argv.index('--glyphs') + 1])
    home()
    home_falsify()
    top_bar_bg()
    news_bg()
    notify_bg()
    error_bg_dialog()
    light_dialog('backgroud/bg_556x364', 556, 364, 1, 'crescent')
    light_dialog('backgroud/setting', 540, 348, 2, 'stars')
    light_dialog('backgroud/placard', 656, 480, 3, 'rays')
    light_dialog('backgroud/bg_616x700', 616, 700, 4, 'orbit')
    lines()
    dialog_buttons()
    error_ok_button()
    for state in ('normal', 'hover', 'click'):
        gold_cta('button/btn_install_%s' % state, 280, 56, {'click': 'pressed'}.get(state, state), 10, 50)
    for state in ('normal', 'hover', 'pressed', 'disable'):
        gold_cta('button/btn_download_%s_160_56' % state, 160, 56, state, 10, 0)
    for state in ('normal', 'hover', 'pressed', 'disable'):
        gold_cta('button/startup_%s' % state, 454, 68, state, 14, 80)
    for glyph, prefix in (('play', 'start'), ('pause', 'stop'), ('cross', 'cancel')):
        for state in ('nor', 'hover', 'press') + (('disable',) if prefix == 'cancel' else ()):
            round_button('button/btn_%s_40_%s' % (prefix, state), glyph, state)
    for glyph in ('repair', 'setting', 'mini', 'close'):
        for state in ('nor', 'hover', 'press') + (('disable',) if glyph == 'repair' else ()):
            top_button(glyph, state)
    small_pictures()
    home_small()
    icons()
    bars()
    predownload()
    logos()
    print('wrote %d SVG files under %s' % (len(WRITTEN), os.path.relpath(SVG_DIR, ROOT)))
    # The manifest decides what the build renders; say when the two lists part.
    listed = set()
    with open(os.path.join(ROOT, 'src', 'resources', 'ld_pictures.manifest'), encoding='utf-8') as f:
        for line in f:
            fields = line.split('#')[0].split()
            if fields and fields[0].endswith('.png'):
                listed.add(fields[0][:-4])
    for name in sorted(listed - set(WRITTEN)):
        print('listed in the manifest, not written here (hand-made?): %s.svg' % name)
    for name in sorted(set(WRITTEN) - listed):
        print('written here, missing from the manifest: %s.png' % name)


if __name__ == '__main__':
    main()
