"""The measurement table against scikit-image's regionprops, object by object.

Each object's pixels are taken from its own contour (the pixel centres inside
the closed walk), so that an object holding others is measured whole, as the
table measures it; `Result.labels` shows each object's number on the pixels
it owns. Where scikit-image's orientation takes a branch of its own (equal
variances on the two axes with a covariance), the comparison is with its
formula for every other case, 0.5 atan2(-2 b, c - a) of its inertia tensor.
"""

import math
import os
import tempfile

import numpy as np
import pytest
import tifffile
from scipy import ndimage as ndi
from skimage import io, measure

import toposweep
from conftest import DATA

OUTPUT = os.environ.get("TOPOSWEEP_TEST_OUTPUT", tempfile.gettempdir())

SHAPES = ("axis_major_length", "axis_minor_length", "eccentricity", "solidity",
          "feret_diameter_max", "perimeter")


def object_mask(result, k):
    """The pixels inside object k's outline (k from 0)."""
    points = result.contours[k]
    if len(points) == 0:  # too small for a contour: what it labels
        return result.labels == k + 1
    x0, y0 = points.min(axis=0)
    x1, y1 = points.max(axis=0)
    rows, cols = np.mgrid[y0:y1, x0:x1]
    centres = np.column_stack([cols.ravel() + 0.5, rows.ravel() + 0.5])
    inside = measure.points_in_poly(centres, points.astype(np.float64))
    mask = np.zeros((result.height, result.width), bool)
    mask[y0:y1, x0:x1] = inside.reshape(rows.shape)
    return mask


def twelve_bit(path):
    """Soft blobs of 12-bit samples on a noisy field, as a 16-bit TIFF."""
    rng = np.random.default_rng(7)
    y, x = np.mgrid[0:90, 0:120]
    field = 600 + 40 * rng.standard_normal((90, 120))
    for cx, cy, r, v in ((25, 30, 9, 3900), (70, 40, 14, 2500), (95, 70, 6, 3300),
                         (40, 70, 11, 200)):
        field += (v - 600) * np.exp(-((x - cx) ** 2 + (y - cy) ** 2) / (2 * r * r))
    samples = np.clip(np.rint(field), 0, 4095).astype(np.uint16)
    tifffile.imwrite(path, samples)
    return samples


def cases():
    coins = io.imread(os.path.join(DATA, "coins.png"))
    cell = io.imread(os.path.join(DATA, "cell.png"))
    if cell.ndim == 3:
        cell = cell[..., 0]
    os.makedirs(OUTPUT, exist_ok=True)
    path = os.path.join(OUTPUT, "twelve-bit.tif")
    samples = twelve_bit(path)
    floats = (coins / 255.0 + 0.25).astype(np.float32)
    float_path = os.path.join(OUTPUT, "coins-float.tif")
    tifffile.imwrite(float_path, floats)
    # Smoothed noise outlined where each lineage ends: blobs of every shape,
    # touching, nested and on the edge.
    noise = ndi.gaussian_filter(np.random.default_rng(3).standard_normal((60, 80)), 2.5)
    noise = np.rint(np.interp(noise, (noise.min(), noise.max()), (0, 255))).astype(np.uint8)
    return [
        ("noise", noise, noise, dict(min_area=3, min_lifetime=3, outline_at="end")),
        ("coins", coins, coins, dict(min_area=100, min_lifetime=20)),
        # The file's gray values as stored, whatever the gray tables make of them.
        ("coins file", os.path.join(DATA, "coins.png"), coins, dict(min_area=100, min_lifetime=20)),
        ("cell", cell, cell, dict(min_area=200, min_lifetime=10)),
        ("12-bit file", path, samples, dict(min_area=10, min_lifetime=3)),
        ("float array", floats, floats, dict(min_area=100, min_lifetime=20)),
        ("float TIFF", float_path, floats, dict(min_area=100, min_lifetime=20)),
    ]


@pytest.mark.parametrize("name, image, original, filters", cases(), ids=lambda c: c
                         if isinstance(c, str) else "")
def test_every_object_measures_as_regionprops(name, image, original, filters):
    result = toposweep.analyze(image, **filters)
    table = result.measurements
    assert len(table) > 5, name
    np.testing.assert_array_equal(table["object"], np.arange(1, len(table) + 1))
    exact = dict(rtol=1e-6) if original.dtype == np.float32 else dict(rtol=1e-12)
    for k, row in enumerate(table):
        mask = object_mask(result, k)
        # The pixels the object owns in the label image lie inside its outline.
        assert mask[result.labels == k + 1].all()
        props = measure.regionprops(mask.astype(np.uint8), intensity_image=original)[0]
        assert row["area"] == props.area == mask.sum()
        assert (row["bbox_min_y"], row["bbox_min_x"], row["bbox_max_y"],
                row["bbox_max_x"]) == props.bbox
        assert row["centroid_y"] == pytest.approx(props.centroid[0], abs=1e-9)
        assert row["centroid_x"] == pytest.approx(props.centroid[1], abs=1e-9)
        values = original[mask].astype(np.float64)
        np.testing.assert_allclose(
            [row["intensity_mean"], row["intensity_min"], row["intensity_max"],
             row["intensity_sum"], row["intensity_std"]],
            [props.intensity_mean, props.intensity_min, props.intensity_max, values.sum(),
             values.std()], atol=1e-9, **exact)
        for shape in SHAPES:
            assert row[shape] == pytest.approx(getattr(props, shape), rel=0.01, abs=1e-6), \
                (name, k, shape)
        a, b, _, c = props.inertia_tensor.flat
        # With no axis to follow (equal variances, no covariance), pi / 4 as
        # scikit-image says.
        orientation = props.orientation if a == c and b == 0 else 0.5 * math.atan2(-2 * b, c - a)
        assert row["orientation"] == pytest.approx(orientation, abs=1e-6)
        touches = mask[0].any() or mask[-1].any() or mask[:, 0].any() or mask[:, -1].any()
        assert row["touches_border"] == touches


def test_light_objects_have_positive_area_and_the_filters_quantities():
    result = toposweep.analyze(os.path.join(DATA, "coins.png"), min_area=1000, min_lifetime=30,
                               roundness=70)
    m, o = result.measurements, result.objects
    light = m["kind"] == 1
    assert light.sum() > 20 and (m["area"] > 0).all()
    np.testing.assert_array_equal(m["kind"], o["dim"])
    np.testing.assert_array_equal(m["lifetime"][light], (o["peak_level"] - o["last_level"])[light])
    np.testing.assert_array_equal(m["lifetime"][~light],
                                  (o["last_level"] - o["birth_level"])[~light])
    # Every object passed the filters on these very values.
    assert (m["lifetime"] >= 30).all() and (m["roundness"] >= 70).all()
    np.testing.assert_array_equal(m["volume"], np.abs(o["sum_area"]))


def test_pixel_size_scales_lengths_and_areas_but_not_positions():
    path = os.path.join(DATA, "coins.png")
    plain = toposweep.analyze(path, min_area=1000, min_lifetime=30)
    scaled = toposweep.analyze(path, min_area=1000, min_lifetime=30, pixel_size=0.5, unit="mm")
    assert (plain.pixel_size, plain.unit) == (1.0, "px")
    assert (scaled.pixel_size, scaled.unit) == (0.5, "mm")
    for name, _, _ in toposweep._core.measure_columns:
        scale = {n: s for n, s, _ in toposweep._core.measure_columns}[name]
        np.testing.assert_allclose(scaled.measurements[name].astype(float),
                                   plain.measurements[name].astype(float) * 0.5 ** scale,
                                   err_msg=name)
    frame = scaled.to_dataframe()
    assert list(frame.columns) == list(toposweep.MEASURE_COLUMNS) + ["pixel_size", "unit"]
    assert (frame["unit"] == "mm").all() and frame.attrs["pixel_size"] == 0.5
    with pytest.raises(ValueError, match="unit"):
        toposweep.analyze(path, pixel_size=0.5)
    with pytest.raises(ValueError, match="pixel_size"):
        toposweep.analyze(path, unit="mm")
    for bad in (0, -1.0, float("nan"), float("inf")):
        with pytest.raises(ValueError):
            toposweep.analyze(path, pixel_size=bad, unit="mm")


@pytest.mark.parametrize("unit, resolution, description, size, name", [
    ("CENTIMETER", 200, None, 50.0, "um"),
    ("INCH", 254, None, 100.0, "um"),
    ("NONE", 4, "ImageJ=1.54\nunit=mm\n", 0.25, "mm"),
    ("NONE", 4, None, 1.0, "px"),  # a resolution without a unit says nothing of size
])
def test_a_tiffs_resolution_calibrates_the_table(unit, resolution, description, size, name):
    os.makedirs(OUTPUT, exist_ok=True)
    path = os.path.join(OUTPUT, f"resolution-{unit}-{description is None}.tif")
    plane = np.full((40, 50), 200, np.uint8)
    plane[10:30, 12:40] = 20
    tifffile.imwrite(path, plane, resolution=(resolution, resolution), resolutionunit=unit,
                     description=description, metadata=None)
    result = toposweep.analyze(path, min_area=50)
    assert (result.pixel_size, result.unit) == (pytest.approx(size), name)
    dark = result.measurements[(result.measurements["kind"] == 0)
                               & ~result.measurements["touches_border"]]
    assert dark["area"].tolist() == [pytest.approx(20 * 28 * size * size)]
    given = toposweep.analyze(path, min_area=50, pixel_size=2, unit="nm")
    assert (given.pixel_size, given.unit) == (2.0, "nm")


def test_exclude_border_drops_exactly_the_objects_on_the_edge():
    path = os.path.join(DATA, "cell.png")
    every = toposweep.analyze(path, min_area=200, min_lifetime=10)
    inner = toposweep.analyze(path, min_area=200, min_lifetime=10, exclude_border=True)
    keep = ~every.measurements["touches_border"]
    assert 0 < keep.sum() < len(every)
    assert not inner.measurements["touches_border"].any()
    expected = every.measurements[keep]
    for name in toposweep.MEASURE_COLUMNS:
        if name != "object":
            np.testing.assert_array_equal(inner.measurements[name], expected[name], err_msg=name)
    np.testing.assert_array_equal(inner.measurements["object"], np.arange(1, len(inner) + 1))
