#!/usr/bin/env python3
"""Draws the companion's animation, a friendly ghost that bobs and blinks, as an animated GIF.

Python's standard library only: the shape is filled row by row from its outline, with three sample
rows and three sample columns per pixel, and the frames are LZW-compressed here.

    scripts/companion-art.py [OUTPUT]    (default: resources/companion/Companion.gif)
"""

import math
import os
import struct
import sys

WIDTH, HEIGHT = 168, 216
FRAMES = 32
DELAY_HUNDREDTHS = 6
SUB = 3  # samples per pixel in each direction

TOP_COLOUR = (250, 247, 242)
BOTTOM_COLOUR = (176, 170, 163)
RAMP = 40
RIM = (128, 122, 116)
EYE = (58, 53, 49)
BLUSH = (242, 176, 172)
EYE_SHINE = (255, 255, 255)

# Palette: 0 transparent, then the body ramp, then the details.
palette = [(0, 0, 0)]
for i in range(RAMP):
    t = i / (RAMP - 1)
    palette.append(tuple(round(a + (b - a) * t) for a, b in zip(TOP_COLOUR, BOTTOM_COLOUR)))
RIM_INDEX = len(palette); palette.append(RIM)
EYE_INDEX = len(palette); palette.append(EYE)
BLUSH_INDEX = len(palette); palette.append(BLUSH)
SHINE_INDEX = len(palette); palette.append(EYE_SHINE)
while len(palette) < 64:
    palette.append((0, 0, 0))


def quad(p0, c, p1, steps=24):
    return [((1 - t) ** 2 * p0[0] + 2 * (1 - t) * t * c[0] + t * t * p1[0],
             (1 - t) ** 2 * p0[1] + 2 * (1 - t) * t * c[1] + t * t * p1[1])
            for t in (k / steps for k in range(1, steps + 1))]


def ghost_outline(x0, y0, w, h, wave):
    """The ghost's outline: a dome, straight sides and four waving scallops along the hem."""
    points = [(x0, y0 + 0.86 * h), (x0, y0 + 0.38 * h)]
    points += quad((x0, y0 + 0.38 * h), (x0, y0), (x0 + 0.5 * w, y0))
    points += quad((x0 + 0.5 * w, y0), (x0 + w, y0), (x0 + w, y0 + 0.38 * h))
    points.append((x0 + w, y0 + 0.86 * h))
    g, a, b = 0.25 * w, 0.06 * h, 0.94 * h
    for i in range(4):
        start = (x0 + w - i * g, y0 + 0.86 * h)
        control = (x0 + w - i * g - 0.5 * g, y0 + b + a * math.sin(wave + i))
        points += quad(start, control, (x0 + w - (i + 1) * g, y0 + 0.86 * h), 12)
    return points


def spans(polygon, y):
    """The x ranges inside the polygon on the horizontal line y (even-odd rule)."""
    xs = []
    n = len(polygon)
    for i in range(n):
        (ax, ay), (bx, by) = polygon[i], polygon[(i + 1) % n]
        if (ay <= y < by) or (by <= y < ay):
            xs.append(ax + (y - ay) * (bx - ax) / (by - ay))
    xs.sort()
    return list(zip(xs[0::2], xs[1::2]))


def coverage_grid(polygon):
    """Per pixel, how many of its SUB × SUB samples lie inside the polygon."""
    grid = [[0] * WIDTH for _ in range(HEIGHT)]
    for py in range(HEIGHT):
        row = grid[py]
        for sy in range(SUB):
            for left, right in spans(polygon, py + (sy + 0.5) / SUB):
                first = max(0, math.ceil(left * SUB - 0.5))
                last = min(WIDTH * SUB - 1, math.floor(right * SUB - 0.5))
                for s in range(first, last + 1):
                    row[s // SUB] += 1
    return grid


def in_capsule(x, y, cx, cy, w, h):
    r = min(w, h) / 2
    dx = max(abs(x - cx) - (w / 2 - r), 0)
    dy = max(abs(y - cy) - (h / 2 - r), 0)
    return dx * dx + dy * dy <= r * r


def draw_frame(f):
    phase = 2 * math.pi * f / FRAMES
    w, h = 140, 172
    x0 = (WIDTH - w) / 2 + 2.0 * math.sin(phase)
    y0 = 22 - 9.0 * math.sin(phase)  # bobs up and down once per loop
    polygon = ghost_outline(x0, y0, w, h, 2 * phase)
    grid = coverage_grid(polygon)
    full = SUB * SUB
    pixels = bytearray(WIDTH * HEIGHT)
    for y in range(HEIGHT):
        for x in range(WIDTH):
            c = grid[y][x]
            if c * 2 < full:
                continue
            edge = c < full or any(
                0 <= y + dy < HEIGHT and 0 <= x + dx < WIDTH and grid[y + dy][x + dx] * 2 < full
                for dx, dy in ((1, 0), (-1, 0), (0, 1), (0, -1)))
            if edge:
                pixels[y * WIDTH + x] = RIM_INDEX
                continue
            t = ((x - x0) / w + (y - y0) / h) / 2  # top-leading to bottom-trailing
            pixels[y * WIDTH + x] = 1 + max(0, min(RAMP - 1, round(t * (RAMP - 1))))

    # Eyes: open, with a glint; closed to a line for a blink of three frames, half-way on either side.
    blink = {19: 0.45, 20: 0.08, 21: 0.08, 22: 0.45}.get(f, 1.0)
    eye_w, eye_h = 0.085 * w, 0.12 * h * blink
    eye_y = y0 + 0.38 * h
    for side in (-1, 1):
        cx = x0 + w / 2 + side * 0.17 * w
        for y in range(int(eye_y - eye_h), int(eye_y + eye_h) + 2):
            for x in range(int(cx - eye_w), int(cx + eye_w) + 2):
                if 0 <= x < WIDTH and 0 <= y < HEIGHT and in_capsule(x + 0.5, y + 0.5, cx, eye_y, eye_w, max(eye_h, 2.2)):
                    pixels[y * WIDTH + x] = EYE_INDEX
        if blink > 0.9:
            for y in range(int(eye_y - eye_h / 2) - 2, int(eye_y - eye_h / 2) + 4):
                for x in range(int(cx - 2), int(cx + 4)):
                    if (x + 0.5 - (cx + 1.2)) ** 2 + (y + 0.5 - (eye_y - eye_h * 0.22)) ** 2 <= 3.2:
                        pixels[y * WIDTH + x] = SHINE_INDEX
        # Cheeks.
        bx, by = cx + side * 0.1 * w, eye_y + 0.13 * h
        for y in range(int(by - 5), int(by + 6)):
            for x in range(int(bx - 9), int(bx + 10)):
                if ((x + 0.5 - bx) / 8.5) ** 2 + ((y + 0.5 - by) / 4.5) ** 2 <= 1:
                    pixels[y * WIDTH + x] = BLUSH_INDEX
    # A small smile.
    mx, my = x0 + w / 2, eye_y + 0.12 * h
    for y in range(int(my - 2), int(my + 10)):
        for x in range(int(mx - 12), int(mx + 13)):
            d = math.hypot(x + 0.5 - mx, y + 0.5 - (my - 6))
            if 9.5 <= d <= 12.0 and y + 0.5 > my:
                pixels[y * WIDTH + x] = EYE_INDEX
    return bytes(pixels)


def lzw(data, min_code_size):
    clear, end = 1 << min_code_size, (1 << min_code_size) + 1
    out, bits, nbits = bytearray(), 0, 0
    code_size = min_code_size + 1

    def emit(code):
        nonlocal bits, nbits
        bits |= code << nbits
        nbits += code_size
        while nbits >= 8:
            out.append(bits & 0xFF)
            bits >>= 8
            nbits -= 8

    table, next_code = {}, end + 1
    emit(clear)
    prefix = data[0]
    for k in data[1:]:
        key = (prefix, k)
        if key in table:
            prefix = table[key]
            continue
        emit(prefix)
        if next_code < 4095:
            table[key] = next_code
            if next_code == (1 << code_size) and code_size < 12:
                code_size += 1
            next_code += 1
        else:
            emit(clear)
            table, next_code, code_size = {}, end + 1, min_code_size + 1
        prefix = k
    emit(prefix)
    emit(end)
    if nbits:
        out.append(bits & 0xFF)
    return bytes(out)


def sub_blocks(data):
    return b"".join(bytes([len(data[i:i + 255])]) + data[i:i + 255] for i in range(0, len(data), 255)) + b"\0"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    output = sys.argv[1] if len(sys.argv) > 1 else os.path.join(here, "..", "resources", "companion", "Companion.gif")
    gif = bytearray(b"GIF89a")
    gif += struct.pack("<HHBBB", WIDTH, HEIGHT, 0x80 | 0x50 | 5, 0, 0)  # 64-colour global table
    for colour in palette:
        gif += bytes(colour)
    gif += b"\x21\xFF\x0BNETSCAPE2.0\x03\x01\x00\x00\x00"  # loop for ever
    for f in range(FRAMES):
        # Graphic control: restore to background after each frame, colour 0 transparent.
        gif += b"\x21\xF9\x04" + bytes([(2 << 2) | 1]) + struct.pack("<H", DELAY_HUNDREDTHS) + b"\x00\x00"
        gif += b"\x2C" + struct.pack("<HHHHB", 0, 0, WIDTH, HEIGHT, 0)
        gif += bytes([6]) + sub_blocks(lzw(draw_frame(f), 6))
    gif += b"\x3B"
    with open(output, "wb") as handle:
        handle.write(gif)
    print(f"{output}: {FRAMES} frames, {WIDTH}x{HEIGHT}, {len(gif)} bytes")


if __name__ == "__main__":
    main()
