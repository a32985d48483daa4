"""The analysis releases the GIL: other threads run meanwhile, and a pool gives the serial results."""

import threading
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np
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
