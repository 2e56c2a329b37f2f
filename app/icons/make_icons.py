#!/usr/bin/env python3
"""Draws the program's built-in icons and writes them as XPM files.

The icons are drawn from simple shapes on a pixel grid, so each one is
reproducible from this script: run it in app/icons/ to rewrite the *.xpm
files. Colours are chosen to read on light and dark backgrounds.
"""
import math

PALETTE = {
    ' ': 'None',
    'k': '#202020',  # outline
    'y': '#F2C94C',  # folder body
    'Y': '#D9A52B',  # folder back / shade
    'w': '#FFFFFF',
    'g': '#9A9A9A',  # text lines, grey parts
    'b': '#2F6DB5',  # blue
    'B': '#1B4478',  # dark blue
    'l': '#C9DDF2',  # light blue
    'G': '#2E9E44',  # green
    'R': '#C8332B',  # red
    'o': '#E07B24',  # orange
    's': '#5B6770',  # slate (camera body)
    'S': '#8C99A3',  # light slate
}


class Canvas:
    def __init__(self, width, height):
        self.w, self.h = width, height
        self.px = [[' '] * width for _ in range(height)]

    def put(self, x, y, c):
        if 0 <= x < self.w and 0 <= y < self.h:
            self.px[y][x] = c

    def rect(self, x0, y0, x1, y1, fill, outline=None):
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                edge = x in (x0, x1) or y in (y0, y1)
                self.put(x, y, outline if outline and edge else fill)

    def polygon(self, points, fill):
        for y in range(self.h):
            for x in range(self.w):
                if inside(points, x + 0.5, y + 0.5):
                    self.put(x, y, fill)

    def ring(self, cx, cy, r_out, r_in, a0, a1, fill):
        """Part of a ring between the angles a0 and a1 (degrees, 0 = east, clockwise)."""
        for y in range(self.h):
            for x in range(self.w):
                dx, dy = x + 0.5 - cx, y + 0.5 - cy
                d = math.hypot(dx, dy)
                a = math.degrees(math.atan2(dy, dx)) % 360
                if r_in <= d <= r_out and angle_between(a, a0, a1):
                    self.put(x, y, fill)

    def mirrored(self):
        other = Canvas(self.w, self.h)
        other.px = [list(reversed(row)) for row in self.px]
        return other

    def xpm(self, name):
        used = sorted({c for row in self.px for c in row})
        lines = ['/* XPM */', 'static const char* const %s[] = {' % name,
                 '"%d %d %d 1",' % (self.w, self.h, len(used))]
        lines += ['"%s c %s",' % (c, PALETTE[c]) for c in used]
        lines += ['"%s",' % ''.join(row) for row in self.px]
        lines[-1] = lines[-1][:-1]
        lines.append('};')
        return '\n'.join(lines) + '\n'


def inside(points, x, y):
    result = False
    j = len(points) - 1
    for i in range(len(points)):
        xi, yi = points[i]
        xj, yj = points[j]
        if (yi > y) != (yj > y) and x < (xj - xi) * (y - yi) / (yj - yi) + xi:
            result = not result
        j = i
    return result


def angle_between(a, a0, a1):
    return a0 <= a <= a1 if a0 <= a1 else a >= a0 or a <= a1


def folder(open_):
    c = Canvas(16, 16)
    c.rect(1, 3, 6, 5, 'Y', 'k')
    c.rect(1, 4, 14, 13, 'Y', 'k')
    if open_:
        c.polygon([(3, 7), (15.5, 7), (13, 14), (0.5, 14)], 'k')
        c.polygon([(4, 8), (14.3, 8), (12.3, 13), (1.8, 13)], 'y')
    else:
        c.rect(1, 6, 14, 13, 'y', 'k')
    return c


def page():
    c = Canvas(16, 16)
    c.polygon([(2.5, 0.5), (10.5, 0.5), (13.5, 3.5), (13.5, 15.5), (2.5, 15.5)], 'k')
    c.polygon([(3.5, 1.5), (10, 1.5), (12.5, 4), (12.5, 14.5), (3.5, 14.5)], 'w')
    c.polygon([(9.5, 1), (9.5, 4.5), (13, 4.5)], 'g')
    for y in (6, 8, 10, 12):
        c.rect(5, y, 10, y, 'g')
    return c


def save():
    c = Canvas(14, 14)
    c.rect(0, 0, 13, 13, 'b', 'B')
    c.rect(3, 1, 10, 5, 'w')
    c.rect(8, 2, 9, 4, 'B')
    c.rect(3, 8, 10, 12, 'l')
    return c


def fit():
    c = Canvas(15, 15)
    c.rect(3, 3, 11, 11, 'l', 'B')
    for (x, y, dx, dy) in ((0, 0, 1, 1), (14, 0, -1, 1), (0, 14, 1, -1), (14, 14, -1, -1)):
        for i in range(3):
            c.put(x + dx * i, y, 'k')
            c.put(x, y + dy * i, 'k')
            c.put(x + dx * i, y + dy * i, 'k')
    return c


def rotate_clockwise():
    c = Canvas(16, 15)
    # Three quarters of a circle, from the bottom round to the right, where
    # the arrow head points down.
    c.ring(7.5, 8, 6.5, 4.3, 95, 355, 'b')
    c.polygon([(9.3, 7), (16, 7), (12.65, 11.5)], 'b')
    return c


def triangle(points, colour):
    c = Canvas(16, 16)
    c.polygon(points, colour)
    return c


def with_bar(c, x0, x1, colour):
    c.rect(x0, 3, x1, 12, colour)
    return c


def camera_icon():
    c = Canvas(32, 32)
    c.rect(10, 6, 21, 9, 's', 'k')
    c.rect(2, 9, 29, 26, 'S', 'k')
    c.rect(3, 10, 28, 12, 's')
    c.ring(16, 18, 7.5, 0, 0, 360, 'k')
    c.ring(16, 18, 6.5, 0, 0, 360, 'B')
    c.ring(16, 18, 4.5, 0, 0, 360, 'b')
    c.ring(14.5, 16.5, 1.6, 0, 0, 360, 'l')
    c.rect(23, 13, 26, 14, 'o')
    return c


ICONS = [
    ('icon_folder_closed', folder(False)),
    ('icon_folder_open', folder(True)),
    ('icon_document', page()),
    ('icon_save', save()),
    ('icon_fit', fit()),
    ('icon_rotate_clockwise', rotate_clockwise()),
    ('icon_rotate_counter_clockwise', rotate_clockwise().mirrored()),
    ('icon_slideshow_start', triangle([(4, 2), (14, 8), (4, 14)], 'G')),
    ('icon_slideshow_stop', triangle([(3, 3), (13, 3), (13, 13), (3, 13)], 'R')),
    ('icon_next', triangle([(5, 3), (12, 8), (5, 13)], 'B')),
    ('icon_previous', triangle([(11, 3), (4, 8), (11, 13)], 'B')),
    ('icon_last', with_bar(triangle([(3, 3), (10, 8), (3, 13)], 'B'), 11, 12, 'B')),
    ('icon_first', with_bar(triangle([(13, 3), (6, 8), (13, 13)], 'B'), 3, 4, 'B')),
    ('icon_slower', triangle([(2, 4), (14, 4), (8, 12.5)], 'o')),
    ('icon_faster', triangle([(2, 12), (14, 12), (8, 3.5)], 'o')),
    ('icon_application', camera_icon()),
]

if __name__ == '__main__':
    for name, canvas in ICONS:
        with open(name[len('icon_'):] + '.xpm', 'w') as out:
            out.write(canvas.xpm(name))
