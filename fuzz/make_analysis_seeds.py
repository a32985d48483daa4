#!/usr/bin/env python3
"""Writes the seed corpus of fuzz_analysis (format in analysis_input.h).

usage: fuzz/make_analysis_seeds.py OUT_DIR COINS.pgm CELL.pgm HUBBLE.pgm
The PGM files are the gray planes of the samples in data/, made with
`toposweep gray data/NAME -o NAME.pgm`.
"""
import os
import random
import struct
import sys

EXTREMES = [-2**31, -2**31 + 1, -100, -1, 0, 1, 2, 30, 100, 255, 256, 2**31 - 2, 2**31 - 1]


def param(value):
    if value == 0:
        return bytes([3])
    if value in EXTREMES:
        return bytes([1, EXTREMES.index(value)])
    if -128 <= value < 128:
        return bytes([0, value & 0xFF])
    return bytes([2]) + struct.pack('<i', value)


def seed(width, height, pixels, params):
    assert len(pixels) == width * height
    return bytes([width, height]) + b''.join(param(p) for p in params) + bytes(pixels)


def read_pgm(path):
    data = open(path, 'rb').read()
    fields = data.split(maxsplit=4)
    width, height = int(fields[1]), int(fields[2])
    return width, height, data[len(data) - width * height:]


def crop(plane, left, top, width, height):
    w, _, px = plane
    return [px[(top + r) * w + left + c] for r in range(height) for c in range(width)]


def ring():
    px = [255] * 49
    for r in range(2, 5):
        for c in range(2, 5):
            if (r, c) != (3, 3):
                px[r * 7 + c] = 10
    return px


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    seeds = {
        'ring-area': seed(7, 7, ring(), [1, 0, 0, 0, 0]),
        'ring-lifetime': seed(7, 7, ring(), [1, 5, 0, 0, 0]),
        'ring-all-filters': seed(7, 7, ring(), [1, 2, 30, 2, 1]),
        'ring-extremes-low': seed(7, 7, ring(), [-2**31] * 5),
        'ring-extremes-high': seed(7, 7, ring(), [2**31 - 1] * 5),
        'uniform': seed(5, 5, [255] * 25, [1, 0, 0, 0, 0]),
        'row': seed(40, 1, [(7 * i) % 256 for i in range(40)], [1, 0, 0, 0, 0]),
        'column': seed(1, 40, [(11 * i) % 256 for i in range(40)], [1, 1, 0, 0, 0]),
    }
    tail = [255] * 75
    for r in range(3):
        for c in range(3):
            if (r, c) != (1, 1):
                tail[r * 25 + c] = 10
    for c in range(3, 23):
        tail[c] = 10
    seeds['nested-tail'] = seed(25, 3, tail, [-1, 0, 0, 0, 0])
    rng = random.Random(7)
    seeds['levels'] = seed(12, 12, [rng.choice([3, 80, 160, 240]) for _ in range(144)],
                           [2, 1, 0, 0, 0])
    for name, path, spots in [('coins', sys.argv[2], [(60, 40), (200, 150)]),
                              ('cell', sys.argv[3], [(250, 300)]),
                              ('hubble', sys.argv[4], [(500, 300)])]:
        plane = read_pgm(path)
        for i, (left, top) in enumerate(spots):
            seeds[f'{name}-{i}'] = seed(40, 40, crop(plane, left, top, 40, 40), [10, 3, 50, 0, 0])
        seeds[f'{name}-small'] = seed(16, 12, crop(plane, spots[0][0], spots[0][1], 16, 12),
                                      [1, 0, 0, 0, 0])
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


if __name__ == '__main__':
    main()
