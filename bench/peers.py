"""Runs one peer method on one gray PGM plane and prints its compute time.

Usage: /usr/bin/python3 peers.py mser|gudhi PLANE.pgm
Prints "seconds=S items=N": the time of the computation alone (loading the
plane is not counted) and the number of regions or persistence pairs found.
"""
import sys
import time

import numpy as np


def load_pgm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = []
    at = 0
    while len(fields) < 4:
        while data[at:at + 1].isspace():
            at += 1
        if data[at:at + 1] == b"#":
            at = data.index(b"\n", at) + 1
            continue
        end = at
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[at:end])
        at = end
    assert fields[0] == b"P5" and int(fields[3]) == 255, "8-bit binary PGM expected"
    width, height = int(fields[1]), int(fields[2])
    return np.frombuffer(data, np.uint8, width * height, at + 1).reshape(height, width)


def mser(plane):
    import cv2
    cv2.setNumThreads(1)
    detector = cv2.MSER_create(1, 1, plane.size * 2)  # delta 1, min_area 1, no max area
    start = time.perf_counter()
    regions, _ = detector.detectRegions(plane)  # gray input: both polarities
    return time.perf_counter() - start, len(regions)


def gudhi_cubical(plane):
    import gudhi
    cells = plane.astype(np.float64)
    start = time.perf_counter()
    cc = gudhi.CubicalComplex(top_dimensional_cells=cells)
    pairs = cc.persistence()
    return time.perf_counter() - start, len(pairs)


def main():
    method, path = sys.argv[1], sys.argv[2]
    plane = load_pgm(path)
    seconds, items = {"mser": mser, "gudhi": gudhi_cubical}[method](plane)
    print("seconds=%.4f items=%d" % (seconds, items))


if __name__ == "__main__":
    main()
