"""rules=: the lineage rules' objects and gray as stored, the host's beside them."""

import os

import numpy as np
import pytest

import toposweep
import toposweep.dask
from conftest import DATA, write_png

COINS = os.path.join(DATA, "coins.png")
CELL = os.path.join(DATA, "cell.png")


def test_a_gray_file_is_analysed_as_stored(tmp_path):
    ramp = np.arange(256, dtype=np.uint8).reshape(16, 16)
    write_png(tmp_path / "ramp.png", ramp)
    np.testing.assert_array_equal(toposweep.gray(tmp_path / "ramp.png"), ramp)
    host = toposweep.gray(tmp_path / "ramp.png", rules="host")
    assert len(np.unique(host)) == 194 and host[0, 4] == 3
    # A file and the array of its samples are the same image.
    plane = toposweep.gray(COINS, rules="host")
    write_png(tmp_path / "plane.png", plane)
    from_file = toposweep.analyze(tmp_path / "plane.png", min_area=100, min_lifetime=20)
    from_array = toposweep.analyze(plane, min_area=100, min_lifetime=20)
    np.testing.assert_array_equal(from_file.objects, from_array.objects)
    # Colour pixels with three equal samples keep their value too.
    rgb = np.repeat(ramp[:, :, None], 3, axis=2)
    np.testing.assert_array_equal(toposweep.gray(rgb), ramp)


def test_filters_only_remove_lineages_and_keep_their_rows():
    loose = toposweep.analyze(CELL, min_area=200, min_lifetime=10)
    for strict in ({"min_area": 1000, "min_lifetime": 10},
                   {"min_area": 200, "min_lifetime": 30},
                   {"min_area": 200, "min_lifetime": 10, "roundness": 70},
                   {"min_area": 200, "min_lifetime": 10, "min_volume": 20000}):
        kept = toposweep.analyze(CELL, **strict).objects
        rows = set(map(tuple, loose.objects.tolist()))
        assert 0 < len(kept) < len(loose.objects), strict
        assert all(tuple(row) in rows for row in kept.tolist()), strict


def test_the_demo_filters_give_the_cell_and_each_coin_once():
    cell = toposweep.analyze(CELL, 1000, 30, 70, outermost=True)
    assert (cell.objects["dim"] == 1).sum() == 1
    coins = toposweep.analyze(COINS, 1000, 30, 70)
    assert (coins.objects["dim"] == 1).sum() == 24
    host = toposweep.analyze(COINS, 1000, 30, 70, rules="host")
    assert (host.objects["dim"] == 1).sum() == 27


def test_rules_and_places_reach_the_analysis_and_the_dask_frame():
    frame = toposweep.dask.analyze_many([COINS], min_area=1000, min_lifetime=30,
                                        rules="host").compute()
    host = toposweep.analyze(COINS, 1000, 30, rules="host", outline_at="start")
    np.testing.assert_array_equal(frame["area"].to_numpy(), host.objects["area"])
    stable = toposweep.analyze(COINS, 1000, 30, outline_at="stable", stability_delta=10)
    np.testing.assert_array_equal(stable.objects, toposweep.analyze(COINS, 1000, 30).objects)
    wider = toposweep.analyze(COINS, 1000, 30, stability_delta=40)
    assert not np.array_equal(wider.objects["last_level"], stable.objects["last_level"])


@pytest.mark.parametrize("kwargs, kind", [
    ({"rules": "lineages"}, ValueError),
    ({"rules": None}, ValueError),
    ({"stability_delta": 0}, ValueError),
    ({"stability_delta": 128}, ValueError),
    ({"stability_delta": 2.5}, TypeError),
    ({"outline_at": "steady"}, ValueError),
])
def test_bad_rules_and_places(kwargs, kind):
    with pytest.raises(kind):
        toposweep.analyze(COINS, **kwargs)
