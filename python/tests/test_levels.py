"""levels= and band=: 12-bit blobs, float arrays with NaN, one colour channel."""

import struct
import warnings
import zlib

import numpy as np
import pytest

import toposweep
from conftest import run_cli

FILTERS = dict(min_area=50, min_lifetime=30)
CENTRES = [(18, 16), (60, 15), (28, 44), (70, 44)]


def blobs():
    """12-bit samples: ground 1000, four light discs 150 above it, noise of up to 8."""
    y, x = np.mgrid[0:60, 0:90]
    image = np.full((60, 90), 1000, np.int64)
    for cx, cy in CENTRES:
        image[(x - cx) ** 2 + (y - cy) ** 2 <= 49] += 150
    return (image + np.random.default_rng(4).integers(0, 9, image.shape)).astype(np.uint16)


def write_png16(path, gray):
    """A 16-bit gray PNG of a (H, W) uint16 array."""
    height, width = gray.shape
    raw = b"".join(b"\0" + row.astype(">u2").tobytes() for row in gray)

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body)))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 16, 0, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw)))
        f.write(chunk(b"IEND", b""))


def finds(result, centres):
    """True when the light objects are one per centre, each within 1.5 pixels of it."""
    light = result.objects[result.objects["dim"] == 1]
    if len(light) != len(centres):
        return False
    return all(np.hypot(light["centroid_x"] - cx, light["centroid_y"] - cy).min() < 1.5
               for cx, cy in centres)


def test_twelve_bit_blobs_in_files_and_arrays(tmp_path):
    image = blobs()
    path = tmp_path / "blobs.png"
    write_png16(path, image)
    lo, hi = int(image.min()), int(image.max())
    stretched = toposweep.Levels("stretch", 16, float(lo), float(hi), 0)
    for source in (path, image, image[:, :, None], image.astype(">u2")):
        result = toposweep.analyze(source, **FILTERS)
        assert result.levels == stretched
        assert finds(result, CENTRES)
        reduced = toposweep.analyze(source, levels="high-byte", **FILTERS)
        assert reduced.levels == toposweep.Levels("high-byte", 16, 0.0, 65535.0, 0)
        assert finds(reduced, [])
        ranged = toposweep.analyze(source, levels=("range", 900, 1300), **FILTERS)
        assert ranged.levels.mode == "range" and finds(ranged, CENTRES)
    # A file and its (H, W, 1) array go through the same tables; the command line agrees.
    from_file = toposweep.analyze(path, **FILTERS)
    from_array = toposweep.analyze(image[:, :, None], **FILTERS)
    assert np.array_equal(from_file.objects, from_array.objects)
    assert np.array_equal(toposweep.gray(path), toposweep.gray(image[:, :, None]))
    out = tmp_path / "cli.pgm"
    cli = run_cli("gray", path, "-o", out)
    assert "levels: stretch, 16-bit samples" in cli.stderr
    assert out.read_bytes().endswith(toposweep.gray(path).tobytes())
    # A 2-D array's mapped samples are the levels themselves.
    expected = np.floor((image - lo) * 255 / (hi - lo) + 0.5).astype(np.uint8)
    assert np.array_equal(toposweep.gray(image), expected)


def test_many_images_take_the_levels_too(tmp_path):
    import toposweep.dask
    path = tmp_path / "blobs.png"
    write_png16(path, blobs())
    for levels, light in ((None, 4), ("high-byte", 0), ((900, 1300), 4)):
        frame = toposweep.dask.analyze_many([path], levels=levels, **FILTERS)
        objects = frame.compute(scheduler="synchronous")
        assert (objects["dim"] == 1).sum() == light
    with pytest.raises(ValueError):
        toposweep.dask.analyze_many([path], band="alpha")


def test_float_arrays_stretch_over_finite_samples_and_warn_of_nan():
    image = blobs() / 4095.0
    image[0:3, 0:3] = np.nan
    with pytest.warns(RuntimeWarning, match="9 NaN samples"):
        result = toposweep.analyze(image, **FILTERS)
    assert result.levels.mode == "stretch" and result.levels.bits == 64
    assert result.levels.nan_samples == 9
    assert result.levels.low == np.nanmin(image) and result.levels.high == np.nanmax(image)
    assert finds(result, CENTRES)
    with pytest.warns(RuntimeWarning):
        plane = toposweep.gray(image.astype(np.float32), levels=(0.0, 1.0))
    assert (plane[0:3, 0:3] == 0).all()
    finite = image.astype(np.float32)[3:, 3:].astype(np.float64)
    assert np.array_equal(plane[3:, 3:], np.floor(finite * 255 + 0.5).astype(np.uint8))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        toposweep.analyze(np.nan_to_num(image))  # no NaN, no warning
    # Near the largest doubles, where (v - low) * 255 would overflow.
    huge = np.array([[0, 5e307], [1e308, 2.5e307]])
    np.testing.assert_array_equal(toposweep.gray(huge), [[0, 128], [255, 64]])
    big = np.finfo(np.float64).max
    np.testing.assert_array_equal(toposweep.gray(np.array([[-big, 0, big / 2, big]])),
                                  [[0, 128, 191, 255]])


def test_integer_and_bool_arrays_are_taken():
    """int16, int32 and uint32 samples analyse as the float64 values they are (negative
    and above 2^31 too); bool as 0 and 255."""
    image = blobs()
    for dtype, offset in ((np.int16, -2000), (np.int32, -70000), (np.uint32, 2**31)):
        samples = (image.astype(np.int64) + offset).astype(dtype)
        exact = samples.astype(np.float64)
        for levels in (None, (float(exact.min()), float(exact.max()) + 7)):
            np.testing.assert_array_equal(toposweep.gray(samples, levels=levels),
                                          toposweep.gray(exact, levels=levels))
        result = toposweep.analyze(samples, **FILTERS)
        np.testing.assert_array_equal(result.objects,
                                      toposweep.analyze(exact, **FILTERS).objects)
        assert finds(result, CENTRES)
        rgb = np.stack([samples] * 3, axis=2)
        np.testing.assert_array_equal(toposweep.gray(rgb), toposweep.gray(np.stack([exact] * 3, 2)))
    mask = image > image.mean()
    np.testing.assert_array_equal(toposweep.gray(mask), np.where(mask, 255, 0).astype(np.uint8))
    np.testing.assert_array_equal(toposweep.analyze(mask, min_area=5).objects,
                                  toposweep.analyze(mask.astype(np.uint8) * 255,
                                                    min_area=5).objects)


def test_each_band_sweeps_its_own_channel():
    y, x = np.mgrid[0:60, 0:84]
    rgb = np.full((60, 84, 3), 20, np.uint8)
    discs, squares = [(16, 15), (60, 14), (36, 44)], [(38, 16), (66, 44)]
    for cx, cy in discs:
        rgb[(x - cx) ** 2 + (y - cy) ** 2 <= 49] = (220, 20, 20)
    for cx, cy in squares:
        rgb[(abs(x - cx) <= 6) & (abs(y - cy) <= 6)] = (20, 220, 20)
    assert finds(toposweep.analyze(rgb, band="red", **FILTERS), discs)
    assert finds(toposweep.analyze(rgb, band="green", **FILTERS), squares)
    assert finds(toposweep.analyze(rgb, **FILTERS), discs + squares)
    for band, channel in (("red", 0), ("green", 1), ("blue", 2)):
        assert np.array_equal(toposweep.gray(rgb, band=band), rgb[:, :, channel])
    # 16-bit colour: the stretch spans the band's own channel.
    deep = rgb.astype(np.uint16) * 10
    deep[:, :, 1] += 30000
    assert np.array_equal(toposweep.gray(deep, band="green"),
                          np.floor((deep[:, :, 1] - 30200.0) * 255 / 2000 + 0.5).astype(np.uint8))


@pytest.mark.parametrize("call, kind", [
    (lambda: toposweep.analyze(np.zeros((4, 4), np.uint16), levels="bright"), ValueError),
    (lambda: toposweep.analyze(np.zeros((4, 4), np.uint16), levels="range"), ValueError),
    (lambda: toposweep.analyze(np.zeros((4, 4), np.uint16), levels=(5, 5)), ValueError),
    (lambda: toposweep.analyze(np.zeros((4, 4), np.uint16), levels=("range", 1)), ValueError),
    (lambda: toposweep.analyze(np.zeros((4, 4), np.uint16), levels=(0, float("inf"))),
     ValueError),
    (lambda: toposweep.analyze(np.zeros((4, 4), np.uint16), levels=3), TypeError),
    (lambda: toposweep.analyze(np.zeros((4, 4), np.uint8), band="alpha"), ValueError),
    (lambda: toposweep.analyze(np.zeros((4, 4), np.uint8), band=1), TypeError),
    (lambda: toposweep.analyze(np.zeros((4, 4)), levels="high-byte"), ValueError),
    (lambda: toposweep.analyze(np.zeros((4, 4, 4), np.float32)), ValueError),
    (lambda: toposweep.gray(np.zeros((4, 4), np.int64)), TypeError),
    (lambda: toposweep.gray(np.zeros((4, 4), np.int32), levels="high-byte"), ValueError),
    (lambda: toposweep.gray(np.zeros((4, 4, 2), np.int16)), ValueError),
], ids=["mode", "bare-range", "empty-range", "short-range", "infinite-range", "mode-type",
        "band", "band-type", "float-high-byte", "float-alpha", "int64", "int-high-byte",
        "int-alpha"])
def test_bad_levels_and_bands(call, kind):
    with pytest.raises(kind):
        call()
