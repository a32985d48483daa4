"""toposweep.analyze against the command line's files, on samples and random arrays."""

import csv
import errno
import json
import os
import pathlib
import pydoc
import zlib

import numpy as np
import pytest

import toposweep
import toposweep.dask
from conftest import DATA, SAMPLES, read_values, run_cli, write_png

FILTERS = [
    dict(),
    dict(min_area=1000, min_lifetime=30, roundness=70),
    dict(min_area=5, min_lifetime=10, roundness=30, min_volume=200),
]
CLI_FLAGS = {"min_area": "--min-area", "min_lifetime": "--min-lifetime",
             "roundness": "--roundness", "min_volume": "--min-volume"}


def cli_outputs(image, filters, out):
    """Runs `toposweep analyze` with every file output; returns their paths."""
    files = {kind: out / f"cli.{kind}" for kind in ("table", "contours", "csv", "json", "betti")}
    args = [a for k, v in filters.items() for a in (CLI_FLAGS[k], v)]
    run_cli("analyze", image, *args, *[a for k, p in files.items() for a in (f"--{k}", p)])
    files["records"] = out / "cli.records.csv"
    run_cli("analyze", image, *args, "--fields", "record", "--csv", files["records"])
    return files


def assert_equals_cli(result, files):
    objects = result.objects
    assert objects.dtype == toposweep.OBJECT_DTYPE
    # The table holds the low 32 bits of every field.
    table = read_values(files["table"]).reshape(-1, 13)
    ours = np.stack([objects[f].astype(np.int32) for f in toposweep.OBJECT_FIELDS], axis=1)
    np.testing.assert_array_equal(ours, table)
    # The CSV of --fields record holds them at full width, and the centroids.
    rows = list(csv.reader(open(files["records"])))
    assert rows[0] == list(toposweep.OBJECT_DTYPE.names)
    rows = np.array(rows[1:], dtype=object).reshape(-1, 15)
    np.testing.assert_array_equal(
        rows[:, :13].astype(np.int64),
        np.stack([objects[f] for f in toposweep.OBJECT_FIELDS], axis=1).astype(np.int64))
    for column, axis in ((13, "centroid_x"), (14, "centroid_y")):
        assert list(rows[:, column]) == ["" if np.isnan(v) else f"{v:.3f}" for v in objects[axis]]
    # Contours: one (point_count, 2) int32 array per object, a closed walk of unit
    # steps (the last point is where the first step began), in file order.
    assert len(result.contours) == len(objects)
    assert [c.shape for c in result.contours] == [(n, 2) for n in objects["point_count"]]
    points = np.concatenate(result.contours) if result.contours else np.zeros((0, 2), np.int32)
    assert points.dtype == np.int32
    np.testing.assert_array_equal(points, read_values(files["contours"]).reshape(-1, 2))
    ends = np.cumsum(objects["point_count"])
    previous = np.arange(len(points)) - 1
    drawn = objects["point_count"] > 0
    previous[(ends - objects["point_count"])[drawn]] = ends[drawn] - 1
    assert (np.abs(points - points[previous]).sum(axis=1) == 1).all()
    # The default CSV and the JSON hold the measurement table, to 10 digits.
    rows = list(csv.reader(open(files["csv"])))
    assert rows[0] == list(toposweep.MEASURE_COLUMNS) + ["pixel_size", "unit"]
    summary = json.load(open(files["json"]))
    assert (result.width, result.height, result.components, result.holes) == \
        (summary["width"], summary["height"], summary["components"], summary["holes"])
    assert summary["version"] == toposweep.__version__
    assert len(rows) - 1 == len(summary["objects"]) == len(result.measurements)
    for row, member, ours in zip(rows[1:], summary["objects"], result.measurements):
        for k, name in enumerate(toposweep.MEASURE_COLUMNS):
            value = ours[name]
            if name == "kind":
                assert row[k] == member[name] == ("dark" if value == 0 else "light")
            elif name == "touches_border":
                assert row[k] == str(member[name]).lower() == str(bool(value)).lower()
            elif np.isnan(value):
                assert row[k] == "" and member[name] is None, name
            else:
                assert float(row[k]) == member[name] == pytest.approx(value, rel=1e-9), name
    betti = np.loadtxt(files["betti"], delimiter=",", skiprows=1, dtype=np.int64)
    np.testing.assert_array_equal(betti[:, 0], np.arange(1, 257))
    np.testing.assert_array_equal(result.betti, betti[:, 1:])


SAMPLE_CASES = [(sample, filters) for sample in SAMPLES[:2] for filters in FILTERS] + \
    [(SAMPLES[2], FILTERS[0])]


@pytest.mark.parametrize("sample, filters", SAMPLE_CASES,
                         ids=lambda v: os.path.basename(v) if isinstance(v, str) else str(v))
def test_samples_equal_the_command_line(sample, filters, tmp_path):
    result = toposweep.analyze(sample, **filters)
    assert len(result.objects) > 0
    assert_equals_cli(result, cli_outputs(sample, filters, tmp_path))


def test_path_kinds_and_the_gray_plane_give_the_same_result(tmp_path):
    sample = SAMPLES[0]
    first = toposweep.analyze(sample, **FILTERS[1])
    plane = toposweep.gray(sample)
    run_cli("gray", sample, "-o", tmp_path / "gray.pgm")
    assert open(tmp_path / "gray.pgm", "rb").read().endswith(plane.tobytes())
    for image in (pathlib.Path(sample), os.fsencode(sample), plane):
        again = toposweep.analyze(image, **FILTERS[1])
        np.testing.assert_array_equal(again.objects, first.objects)
        np.testing.assert_array_equal(np.concatenate(again.contours),
                                      np.concatenate(first.contours))


def test_paths_as_the_file_system_takes_them(tmp_path):
    """Bytes, os.PathLike and surrogate-escaped str, as open() takes them; a NUL is refused."""
    sample = SAMPLES[0]
    expected = toposweep.analyze(sample, **FILTERS[1]).objects
    raw = os.path.join(os.fsencode(tmp_path), b"caf\xe9 \xff.png")  # not UTF-8
    with open(sample, "rb") as source, open(raw, "wb") as copy:
        copy.write(source.read())
    escaped = os.fsdecode(raw)
    for image in (raw, escaped, pathlib.Path(escaped)):
        np.testing.assert_array_equal(toposweep.analyze(image, **FILTERS[1]).objects, expected)
        np.testing.assert_array_equal(toposweep.gray(image), toposweep.gray(sample))
    # The file before the NUL exists: the path must not be cut there.
    for image in (sample + "\0.txt", os.fsencode(sample) + b"\0", pathlib.Path(sample + "\0")):
        for call in (toposweep.analyze, toposweep.gray):
            with pytest.raises(ValueError, match="null byte"):
                call(image)


def test_memory_budget_and_max_pixels():
    sample = SAMPLES[0]
    height, width = toposweep.gray(sample).shape
    with pytest.raises(toposweep.AnalysisMemoryError):
        toposweep.analyze(sample, memory_budget=1 << 20)
    with pytest.raises(toposweep.AnalysisMemoryError):
        toposweep.analyze(toposweep.gray(sample), memory_budget=1 << 20)
    assert toposweep.analyze(sample, memory_budget=1 << 40).components > 0
    for call in (toposweep.analyze, toposweep.gray):
        with pytest.raises(toposweep.ImageTooLargeError):
            call(sample, max_pixels=width * height - 1)
        call(sample, max_pixels=width * height)


@pytest.mark.parametrize("dtype", ["float64", ">f8", "float16", "uint16"])
def test_arrays_too_large_are_refused_before_any_copy(dtype):
    """A broadcast array of 32768 x 32768 samples: the pixel limit and the
    budget refuse it from its shape, before a copy would take gigabytes."""
    import tracemalloc
    huge = np.broadcast_to(np.zeros((), dtype), (32768, 32768))
    calls = [
        (toposweep.ImageTooLargeError, lambda: toposweep.analyze(huge)),
        (toposweep.ImageTooLargeError, lambda: toposweep.gray(huge)),
        (toposweep.AnalysisMemoryError,
         lambda: toposweep.analyze(huge, max_pixels=2**32, memory_budget=1 << 30)),
        (toposweep.ImageTooLargeError,
         lambda: toposweep.analyze(huge[:2, :3], max_pixels=5)),
    ]
    tracemalloc.start()
    try:
        for error, call in calls:
            with pytest.raises(error):
                call()
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert peak < 1 << 20
    # At the limit the array is taken.
    assert toposweep.analyze(huge[:2, :3], max_pixels=6).width == 3


def random_image(rng, shape, smooth):
    """Noise, or blobs made by blowing up a coarse noise image."""
    if not smooth:
        return rng.integers(0, 256, size=shape, dtype=np.uint8)
    coarse = rng.integers(0, 256, size=(shape[0] // 6 + 1, shape[1] // 6 + 1) + shape[2:])
    return np.repeat(np.repeat(coarse, 6, 0), 6, 1)[:shape[0], :shape[1]].astype(np.uint8)


# (height, width, channels or None for a 2-D array, smooth)
RANDOM_CASES = [(1, 1, None, False), (1, 37, None, False), (45, 60, None, True),
                (33, 29, None, False), (40, 52, 2, True), (48, 41, 3, True),
                (30, 35, 3, False), (44, 50, 4, True), (25, 31, 4, False)]


@pytest.mark.parametrize("case", RANDOM_CASES, ids=str)
def test_random_arrays_equal_the_command_line(case, tmp_path):
    height, width, channels, smooth = case
    rng = np.random.default_rng(zlib.crc32(str(case).encode()))
    shape = (height, width) + ((channels,) if channels else ())
    pixels = random_image(rng, shape, smooth)
    path = tmp_path / "random.png"
    if channels:
        # A 3-D array is converted as its PNG file is decoded.
        write_png(path, pixels)
        np.testing.assert_array_equal(toposweep.gray(pixels), toposweep.gray(path))
    else:
        # A 2-D array is the plane itself: store it as RGB pixels of those gray values.
        write_png(path, gray_preimage()[pixels])
        np.testing.assert_array_equal(toposweep.gray(path), pixels)
    for filters in FILTERS[::2]:
        result = toposweep.analyze(pixels, **filters)
        assert_equals_cli(result, cli_outputs(path, filters, tmp_path))


def gray_preimage():
    """A (256, 3) table of RGB pixels whose gray value is the row index."""
    red, green, blue = np.meshgrid(np.arange(256), np.arange(256), [0, 255], indexing="ij")
    candidates = np.stack([red, green, blue], axis=-1).reshape(-1, 1, 3)
    values = toposweep.gray(candidates.astype(np.uint8))[:, 0]
    reached, first = np.unique(values, return_index=True)
    assert len(reached) == 256, "every gray value is reachable"
    return candidates[first, 0].astype(np.uint8)


def test_non_contiguous_and_empty_arrays():
    rng = np.random.default_rng(7)
    pixels = random_image(rng, (40, 60, 3), True)
    view = pixels[::2, ::-1]
    np.testing.assert_array_equal(toposweep.analyze(view).objects,
                                  toposweep.analyze(view.copy()).objects)
    empty = toposweep.analyze(np.zeros((0, 5), np.uint8))
    assert (len(empty.objects), len(empty.contours), empty.components, empty.holes) == \
        (0, 0, 0, 0)
    assert empty.betti.shape == (256, 2) and not empty.betti.any()


def broken_files(directory):
    """(path, exception, base exception, reason) for files that cannot be analysed."""
    png = open(os.path.join(DATA, "coins.png"), "rb").read()
    (directory / "text.png").write_bytes(b"just some text, not an image\n")
    (directory / "cut.png").write_bytes(png[: len(png) // 2])
    # A valid header declaring 100000 x 100000 pixels, with hardly any behind it.
    write_png(directory / "huge.png", np.zeros((1, 1), np.uint8), size=(100000, 100000))
    return [
        (directory / "missing.png", toposweep.ImageNotFoundError, FileNotFoundError,
         "not found"),
        (directory, toposweep.UnreadableImageError, OSError, "unreadable"),
        (directory / "text.png", toposweep.UnsupportedFormatError, ValueError,
         "unsupported format"),
        (directory / "cut.png", toposweep.CorruptImageError, ValueError, "corrupt"),
        (directory / "huge.png", toposweep.ImageTooLargeError, ValueError, "too large"),
    ]


def test_unreadable_images_raise_with_the_library_reason(tmp_path):
    for path, kind, base, reason in broken_files(tmp_path):
        for call in (toposweep.analyze, toposweep.gray):
            with pytest.raises(kind) as caught:
                call(str(path))
            error = caught.value
            assert isinstance(error, base) and isinstance(error, toposweep.Error)
            assert error.reason == reason and reason in str(error) and str(path) in str(error)
        cli = run_cli("analyze", path, check=False)
        said = cli.stderr.rstrip()
        detail = f": {error.detail}" if error.detail else ""
        assert cli.returncode == 3 and said.endswith(f"{path}: {reason}{detail}")
    missing = tmp_path / "missing.png"
    with pytest.raises(FileNotFoundError) as caught:
        toposweep.analyze(os.fsencode(missing))
    assert caught.value.errno == errno.ENOENT and caught.value.filename == str(missing)


def test_unreadable_paths_carry_the_system_errno(tmp_path):
    os.symlink("loop-b", tmp_path / "loop-a")
    os.symlink("loop-a", tmp_path / "loop-b")
    cases = [
        (tmp_path, errno.EISDIR, "Is a directory"),
        (str(tmp_path / ("n" * 5000)) + ".png", errno.ENAMETOOLONG, "File name too long"),
        (tmp_path / "loop-a", errno.ELOOP, "Too many levels of symbolic links"),
    ]
    for path, code, text in cases:
        for call in (toposweep.analyze, toposweep.gray):
            for given in (str(path), os.fsencode(path)):
                with pytest.raises(toposweep.UnreadableImageError) as caught:
                    call(given)
                error = caught.value
                assert error.errno == code, (path, error)
                assert error.reason == "unreadable" and text in str(error)
                assert error.filename == str(path)


@pytest.mark.parametrize("call, kind", [
    (lambda: toposweep.analyze(np.zeros((4, 4), np.int64)), TypeError),
    (lambda: toposweep.analyze([[1, 2], [3, 4]]), TypeError),
    (lambda: toposweep.analyze(np.zeros(16, np.uint8)), ValueError),
    (lambda: toposweep.analyze(np.zeros((4, 4, 5), np.uint8)), ValueError),
    (lambda: toposweep.analyze(np.zeros((4, 4), np.uint8), min_area=2**31), ValueError),
    (lambda: toposweep.analyze(np.zeros((4, 4), np.uint8), roundness=1.5), TypeError),
    (lambda: toposweep.analyze(np.zeros((4, 4), np.uint8), min_volume=True), TypeError),
    (lambda: toposweep.analyze(np.zeros((4, 4), np.uint8), memory_budget=-1), ValueError),
    (lambda: toposweep.analyze("a.png", max_pixels=2**64), ValueError),
    (lambda: toposweep.gray("a.png", max_pixels=1.5), TypeError),
    (lambda: toposweep.dask.analyze_many(["a.png"], min_size=3), TypeError),
    (lambda: toposweep.dask.analyze_many(["a.png"], min_area=-2**31 - 1), ValueError),
    (lambda: toposweep.dask.analyze_many(["a.png"], memory_budget=-1), ValueError),
    (lambda: toposweep.dask.analyze_many(["a.png"], pixel_size=0.5), ValueError),
    (lambda: toposweep.dask.analyze_many(["a.png"], pixel_size=-1, unit="mm"), ValueError),
], ids=["int64", "list", "1-D", "5-channels", "int32-range", "float-filter", "bool-filter",
        "negative-budget", "uint64-range", "float-limit", "unknown-filter", "many-range",
        "many-budget", "many-unit-missing", "many-negative-size"])
def test_bad_arguments(call, kind):
    with pytest.raises(kind):
        call()


def test_every_public_name_is_documented():
    for module in (toposweep, toposweep.dask):
        assert module.__doc__
        for name in module.__all__:
            value = getattr(module, name)
            if callable(value):
                assert value.__doc__ and len(value.__doc__) > 40, name
    text = pydoc.render_doc(toposweep.analyze, renderer=pydoc.plaintext)
    assert ("analyze(image, min_area=0, min_lifetime=0, roundness=0, min_volume=0, *, "
            "outline_at=None, outermost=False, levels=None, band='gray', threads=1, "
            "memory_budget=0, max_pixels=0, page=None, hdu=None, slide_level=None, "
            "rules='lineage', stability_delta=10, pixel_size=None, unit=None, exclude_border=False, "
            "engine='serial', tile_size=0)") in text
    for section in ("Args:", "Returns:", "Raises:", "GIL"):
        assert section in text
