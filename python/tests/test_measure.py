"""Measuring with the package: outline_at, outermost, labels and to_dataframe."""

import os
from math import erfc, sqrt

import numpy as np
import pandas as pd
import pytest

import toposweep
from conftest import DATA

COINS = os.path.join(DATA, "coins.png")
DEMO = dict(min_area=1000, min_lifetime=30, roundness=70)


def disc_plane(radii, inside, field=128):
    """Discs of the given radii blurred by a Gaussian edge of sigma 2 px on a
    field framed by a 2 px border of 0; returns the plane and the centres."""
    height, width = 70, 50 * len(radii)
    y, x = np.mgrid[0:height, 0:width] + 0.5
    plane = np.full((height, width), float(field))
    centres = []
    for k, r in enumerate(radii):
        cx, cy = 25 + 50 * k, 30
        dist = np.hypot(x - cx, y - cy)
        edge = np.vectorize(lambda d: 0.5 * erfc((d - r) / (2 * sqrt(2))))(dist)
        plane += (inside - field) * edge
        centres.append((cx, cy))
    plane = np.rint(plane).astype(np.uint8)
    plane[:2, :] = plane[-2:, :] = plane[:, :2] = plane[:, -2:] = 0
    return plane, centres


def disc_areas(result, centres, dim):
    objects = result.objects
    areas = []
    for cx, cy in centres:
        near = (objects["dim"] == dim) & (np.hypot(objects["centroid_x"] - cx,
                                                   objects["centroid_y"] - cy) < 2)
        assert near.sum() == 1
        areas.append(abs(int(objects["area"][near][0])))
    return np.array(areas)


@pytest.mark.parametrize("inside, dim", [(10, 0), (250, 1)])
def test_half_outline_is_the_true_disc_whatever_the_lifetime(inside, dim):
    radii = [6, 9, 12]
    plane, centres = disc_plane(radii, inside)
    truth = np.pi * np.square(radii)
    for lifetime in (5, 100):
        half = toposweep.analyze(plane, min_area=20, min_lifetime=lifetime, outline_at="half")
        np.testing.assert_allclose(disc_areas(half, centres, dim), truth, rtol=0.08)
    # Under the host's rules, where the significant run begins, the outline
    # grows with the filter; under the lineage rules no place moves with it.
    start = [disc_areas(toposweep.analyze(plane, min_area=20, min_lifetime=t, rules="host"),
                        centres, dim) for t in (5, 100)]
    assert (start[1] > 1.5 * start[0]).all()
    for place in ("start", "half", "end", "stable"):
        lineage = [toposweep.analyze(plane, min_area=20, min_lifetime=t, outline_at=place)
                   for t in (5, 100)]
        np.testing.assert_array_equal(lineage[0].objects, lineage[1].objects, err_msg=place)
    end = toposweep.analyze(plane, min_area=20, min_lifetime=5, outline_at="end")
    assert (disc_areas(end, centres, dim) > np.pi * np.square(np.array(radii) + 3)).all()


def test_outline_at_and_outermost_are_checked():
    with pytest.raises(ValueError, match="outline_at"):
        toposweep.analyze(COINS, outline_at="middle")
    with pytest.raises(TypeError):
        toposweep.analyze(COINS, 1000, 30, 70, 0, "half")  # keywords only


# The host's rules report three coins twice (two nested objects each); the
# lineage rules report each lineage once.
@pytest.mark.parametrize("rules, light", [("host", 27), ("lineage", 24)])
def test_outermost_coins_are_24_and_label_their_own_areas(rules, light):
    every = toposweep.analyze(COINS, **DEMO, rules=rules)
    outer = toposweep.analyze(COINS, **DEMO, outermost=True, rules=rules)
    assert (every.objects["dim"] == 1).sum() == light
    assert (outer.objects["dim"] == 1).sum() == 24
    # The kept objects are among the first analysis's, in order.
    kept = [tuple(o) for o in outer.objects[["area", "moment_x", "last_level"]]]
    all_ = [tuple(o) for o in every.objects[["area", "moment_x", "last_level"]]]
    assert kept == [o for o in all_ if o in kept]
    labels = outer.labels
    assert labels.shape == (outer.height, outer.width) and labels.dtype == np.int32
    counts = np.bincount(labels.ravel(), minlength=len(outer) + 1)
    light = np.flatnonzero(outer.objects["dim"] == 1)
    # No coin holds another, so each labels exactly the area it encloses; the
    # background, drawn first, keeps the rest.
    np.testing.assert_array_equal(counts[light + 1], -outer.objects["area"][light])
    background = int(np.flatnonzero(outer.objects["dim"] == 0)[0])
    assert counts[background + 1] == outer.objects["area"][background] - counts[light + 1].sum()
    # A coin's centroid pixel carries its label.
    for i in light:
        x, y = outer.objects["centroid_x"][i], outer.objects["centroid_y"][i]
        assert labels[int(y), int(x)] == i + 1


def test_to_dataframe_has_a_row_per_object_with_its_measurements():
    result = toposweep.analyze(COINS, **DEMO)
    frame = result.to_dataframe()
    assert isinstance(frame, pd.DataFrame) and len(frame) == len(result)
    assert list(frame.columns) == list(toposweep.MEASURE_COLUMNS) + ["pixel_size", "unit"]
    assert list(frame["kind"]) == ["dark" if d == 0 else "light" for d in result.objects["dim"]]
    for name in toposweep.MEASURE_COLUMNS:
        if name != "kind":
            assert frame[name].dtype == toposweep.MEASURE_DTYPE[name], name
            np.testing.assert_array_equal(frame[name].to_numpy(), result.measurements[name])
    assert (frame["unit"] == "px").all() and (frame["pixel_size"] == 1.0).all()
    with pytest.raises(ValueError, match="fields"):
        result.to_dataframe(fields="raw")


def test_to_dataframe_of_the_records_has_a_row_per_object_with_its_centroid():
    result = toposweep.analyze(COINS, **DEMO)
    frame = result.to_dataframe(fields="record")
    assert isinstance(frame, pd.DataFrame) and len(frame) == len(result)
    assert list(frame.columns) == ["object", "kind"] + list(toposweep.OBJECT_DTYPE.names)
    np.testing.assert_array_equal(frame["object"], np.arange(1, len(result) + 1))
    assert list(frame["kind"]) == ["dark" if d == 0 else "light" for d in result.objects["dim"]]
    for name in toposweep.OBJECT_DTYPE.names:
        assert frame[name].dtype == result.objects.dtype[name]
        np.testing.assert_array_equal(frame[name].to_numpy(), result.objects[name])
    np.testing.assert_allclose(frame["centroid_x"], result.objects["moment_x"] /
                               result.objects["area"])
