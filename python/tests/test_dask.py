"""toposweep.dask.analyze_many on a local cluster of two worker processes."""

import numpy as np
import pandas as pd
import pytest
from distributed import Client, LocalCluster, get_task_stream

import toposweep
import toposweep.dask
from conftest import SAMPLES, write_png


@pytest.fixture(scope="module")
def client():
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                           host="127.0.0.1", dashboard_address="127.0.0.1:0")
    with cluster, Client(cluster) as client:
        yield client


def test_cluster_results_equal_serial_results(client, tmp_path):
    rng = np.random.default_rng(3)
    paths = SAMPLES[:2]
    for i in range(3):
        paths.append(str(tmp_path / f"random{i}.png"))
        write_png(paths[-1], rng.integers(0, 256, size=(30 + i, 40, 3), dtype=np.uint8))
    filters = dict(min_area=3, min_lifetime=5)
    frame = toposweep.dask.analyze_many(paths, **filters)
    assert frame.npartitions == len(paths)
    with get_task_stream(client) as stream:
        distributed = frame.compute(scheduler=client)
    serial = pd.concat([toposweep.dask.objects_frame(p, toposweep.analyze(p, **filters).objects)
                        for p in paths], ignore_index=True)
    pd.testing.assert_frame_equal(distributed.reset_index(drop=True), serial)
    assert list(distributed.columns[:2]) == ["image", "object"]
    assert list(distributed.columns[2:]) == list(toposweep.OBJECT_DTYPE.names)
    # The work ran in both worker processes, not in this one.
    workers = {task["worker"] for task in stream.data}
    assert len(workers) == 2
    assert distributed.groupby("image").size().to_dict() == \
        {p: len(toposweep.analyze(p, **filters).objects) for p in paths}


def test_a_bad_image_raises_its_error(client, tmp_path):
    bad = tmp_path / "bad.png"
    bad.write_bytes(open(SAMPLES[0], "rb").read()[:300])
    frame = toposweep.dask.analyze_many([SAMPLES[0], bad])
    with pytest.raises(toposweep.CorruptImageError, match="corrupt"):
        frame.compute(scheduler=client)
    assert len(toposweep.dask.analyze_many([]).compute(scheduler=client)) == 0
