"""Fixtures of the Python tests: the command line, sample images, PNG files."""

import os
import struct
import subprocess
import zlib

import numpy as np

CLI = os.environ.get("TOPOSWEEP_CLI", "toposweep")
DATA = os.environ.get("TOPOSWEEP_DATA_DIR", os.path.join(os.path.dirname(__file__),
                                                         "../../data"))
SAMPLES = [os.path.join(DATA, name) for name in
           ("coins.png", "cell.png", "hubble_deep_field.jpg")]


def run_cli(*args, check=True):
    """Runs the command line; returns the finished process (text output)."""
    run = subprocess.run([CLI, *map(str, args)], stdin=subprocess.DEVNULL,
                         capture_output=True, text=True, timeout=120)
    if check and run.returncode != 0:
        raise AssertionError(f"{args} exited {run.returncode}: {run.stderr}")
    return run


def read_values(path):
    """The integers of a result file, one per CR LF line."""
    data = open(path, "rb").read()
    assert data == b"" or data.endswith(b"\r\n")
    return np.array([int(v) for v in data.split(b"\r\n")[:-1]], dtype=np.int64)


def write_png(path, pixels, size=None):
    """Writes an 8-bit PNG of a (H, W) or (H, W, C) uint8 array, C in 1..4.

    `size` = (width, height) overrides the size declared in the header.
    """
    pixels = np.ascontiguousarray(pixels, dtype=np.uint8)
    if pixels.ndim == 2:
        pixels = pixels[:, :, None]
    height, width, channels = pixels.shape
    width, height = size or (width, height)
    colour_type = {1: 0, 2: 4, 3: 2, 4: 6}[channels]
    raw = b"".join(b"\0" + row.tobytes() for row in pixels)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body)))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw)))
        f.write(chunk(b"IEND", b""))
