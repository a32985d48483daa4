"""The analysis releases the GIL: other threads run meanwhile, and a pool gives the serial
results; one analysis on many threads, and a thread's analyser reused from image to image, give
the results of a fresh one on one thread."""

import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
import pytest
import toposweep
from conftest import SAMPLES


def test_python_threads_run_during_an_analysis():
    stamps, stop = [], threading.Event()

    def ticker():  # takes the GIL back every millisecond to note the time
        while not stop.is_set():
            stamps.append(time.perf_counter())
            time.sleep(0.001)

    thread = threading.Thread(target=ticker)
    thread.start()
    try:
        time.sleep(0.05)
        start = time.perf_counter()
        toposweep.analyze(SAMPLES[2])
        end = time.perf_counter()
    finally:
        stop.set()
        thread.join()
    during = np.array([start] + [s for s in stamps if start < s < end] + [end])
    # Holding the GIL would leave one gap as long as the whole call.
    assert end - start > 0.2
    assert np.diff(during).max() < (end - start) / 4, "the ticker stalled during the call"


def test_a_thread_pool_gives_the_serial_results():
    # Its speed-up is measured by the batch benchmark, not here.
    images = [SAMPLES[1], toposweep.gray(SAMPLES[1])[::-1].copy()] * 2
    serial = [toposweep.analyze(image, min_volume=50) for image in images]
    with ThreadPoolExecutor(max_workers=2) as pool:
        pooled = list(pool.map(lambda image: toposweep.analyze(image, min_volume=50), images))
    for one, other in zip(serial, pooled):
        np.testing.assert_array_equal(one.objects, other.objects)
        np.testing.assert_array_equal(one.betti, other.betti)


def _same(one, other):
    np.testing.assert_array_equal(one.objects, other.objects)
    assert len(one.contours) == len(other.contours)
    for a, b in zip(one.contours, other.contours):
        np.testing.assert_array_equal(a, b)
    np.testing.assert_array_equal(one.betti, other.betti)


def test_threads_and_a_reused_analyser_give_the_fresh_serial_results():
    rng = np.random.default_rng(15)
    images = [SAMPLES[0], rng.integers(0, 256, (37, 23), np.uint8), SAMPLES[1],
              np.zeros((0, 0), np.uint8), rng.integers(0, 4, (64, 80), np.uint8) * 60]
    fresh = []
    for image in images:
        toposweep.release_memory()
        fresh.append(toposweep.analyze(image, min_area=1))
    assert len(fresh[0].objects) > 1000
    for threads in (1, 2, 4, 8, 0):
        for image, expected in zip(images, fresh):
            _same(toposweep.analyze(image, min_area=1, threads=threads), expected)
    for bad, error in ((-1, ValueError), (4097, ValueError), (2.0, TypeError), (True, TypeError)):
        with pytest.raises(error, match="threads"):
            toposweep.analyze(SAMPLES[0], threads=bad)


def test_the_tiled_engine_gives_the_serial_results():
    rng = np.random.default_rng(24)
    images = [SAMPLES[0], rng.integers(0, 4, (64, 80), np.uint8) * 60, SAMPLES[1],
              np.zeros((0, 0), np.uint8), rng.integers(0, 256, (1, 57), np.uint8)]
    for image in images:
        for rules in ("lineage", "host"):
            expected = toposweep.analyze(image, min_area=1, rules=rules)
            for threads, tile_size in ((1, 16), (4, 0), (2, 7)):
                _same(toposweep.analyze(image, min_area=1, rules=rules, engine="tiles",
                                        threads=threads, tile_size=tile_size), expected)
    for kwargs, error in (({"engine": "tile"}, ValueError), ({"engine": None}, ValueError),
                          ({"tile_size": -1}, ValueError), ({"tile_size": 1025}, ValueError),
                          ({"tile_size": 16.0}, TypeError)):
        with pytest.raises(error, match="engine|tile_size"):
            toposweep.analyze(SAMPLES[0], **kwargs)
