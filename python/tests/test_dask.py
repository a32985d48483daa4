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
    # Each worker thread's analyser goes from image to image, on two threads.
    frame = toposweep.dask.analyze_many(paths, threads=2, **filters)
    assert frame.npartitions == len(paths)
    with get_task_stream(client) as stream:
        distributed = frame.compute(scheduler=client)
    results = [toposweep.analyze(p, **filters) for p in paths]
    # The measurement table as to_dataframe() has it, with the image's path first.
    serial = pd.concat([r.to_dataframe().assign(image=p)[["image"] + list(r.to_dataframe())]
                        for p, r in zip(paths, results)], ignore_index=True)
    pd.testing.assert_frame_equal(distributed.reset_index(drop=True), serial)
    assert list(distributed.columns) == ["image", *toposweep.MEASURE_COLUMNS, "pixel_size", "unit"]
    assert (distributed["area"] > 0).all()
    assert set(distributed["kind"]) == {"dark", "light"}
    # The raw records on request, numbered as to_dataframe(fields="record") numbers them.
    records = toposweep.dask.analyze_many(paths, fields="record", **filters).compute(
        scheduler=client)
    assert list(records.columns) == ["image", "object", "kind", *toposweep.OBJECT_DTYPE.names]
    np.testing.assert_array_equal(records["area"].to_numpy(),
                                  np.concatenate([r.objects["area"] for r in results]))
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


def test_a_folder_or_a_glob_names_its_images(client, tmp_path):
    for name in ("b.png", "a.PNG", "c.jpg"):
        (tmp_path / name).write_bytes(open(SAMPLES[0 if name != "c.jpg" else 2], "rb").read())
    plane = toposweep.gray(SAMPLES[0])
    header = b"P5 %d %d 255\n" % (plane.shape[1], plane.shape[0])
    (tmp_path / "d.pgm").write_bytes(header + plane.tobytes())
    (tmp_path / "notes.txt").write_text("not an image")
    (tmp_path / "sub.png").mkdir()
    listed = [str(tmp_path / n) for n in ("a.PNG", "b.png", "c.jpg", "d.pgm")]
    expected = toposweep.dask.analyze_many(listed, min_area=1000).compute(scheduler=client)
    for given in (str(tmp_path), tmp_path, str(tmp_path / "[abcd].*"), [str(tmp_path / "?.*")]):
        frame = toposweep.dask.analyze_many(given, min_area=1000)
        assert frame.npartitions == 4
        pd.testing.assert_frame_equal(frame.compute(scheduler=client), expected)
    one = toposweep.dask.analyze_many(listed[0], min_area=1000).compute(scheduler=client)
    assert set(one["image"]) == {listed[0]}


def test_skipping_lists_the_images_that_fail_and_computes_the_rest(client, tmp_path):
    bad = tmp_path / "bad.png"
    bad.write_bytes(open(SAMPLES[0], "rb").read()[:300])
    paths = [SAMPLES[0], str(bad), str(tmp_path / "missing.png"), SAMPLES[1]]
    frame = toposweep.dask.analyze_many(paths, on_error="skip", min_area=1000)
    computed = frame.compute(scheduler=client)
    assert list(computed.columns[-1:]) == ["error"]
    skipped = computed[computed["object"] < 0]
    assert list(skipped["image"]) == paths[1:3]
    assert list(skipped["error"]) == ["corrupt", "not found"]
    # A skipped image's row has no measures, kind or unit: NaN, not 0.
    assert "kind" in computed.columns
    values = skipped.drop(columns=["image", "object", "error"])
    assert values.isna().all().all(), values.T
    objects = computed[computed["object"] >= 0]
    assert objects["error"].isna().all()
    assert objects.drop(columns="error").notna()[["kind", "area", "unit"]].all().all()
    # The objects' values are the unskipped analysis's, as float64.
    alone = toposweep.analyze(SAMPLES[0], min_area=1000).measurements
    np.testing.assert_array_equal(objects[objects["image"] == SAMPLES[0]]["birth_level"],
                                  alone["birth_level"].astype(np.float64))
    records = toposweep.dask.analyze_many(paths, on_error="skip", fields="record",
                                          min_area=1000).compute(scheduler=client)
    assert records[records["object"] < 0].drop(
        columns=["image", "object", "error"]).isna().all().all()
    for good in (SAMPLES[0], SAMPLES[1]):
        assert (objects["image"] == good).sum() == len(toposweep.analyze(good, min_area=1000))
    with pytest.raises(ValueError, match="on_error"):
        toposweep.dask.analyze_many(paths, on_error="ignore")
    with pytest.raises(ValueError, match="fields"):
        toposweep.dask.analyze_many(paths, fields="raw")


def test_limits_reach_every_image(client):
    height, width = toposweep.gray(SAMPLES[0]).shape
    frame = toposweep.dask.analyze_many([SAMPLES[0]], on_error="skip",
                                        max_pixels=width * height - 1)
    assert list(frame.compute(scheduler=client)["error"]) == ["too large"]
    frame = toposweep.dask.analyze_many([SAMPLES[0]], on_error="skip", memory_budget=1 << 20)
    assert list(frame.compute(scheduler=client)["error"]) == [
        "work memory estimate exceeds the budget"]
