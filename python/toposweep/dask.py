"""Analysis of many images on a Dask cluster.

    >>> from distributed import Client, LocalCluster
    >>> import toposweep.dask
    >>> client = Client(LocalCluster(n_workers=4))
    >>> frame = toposweep.dask.analyze_many(paths, min_area=1000, min_lifetime=30)
    >>> frame.groupby("image").size().compute()

Each image is one task and one partition; the work runs wherever the current
Dask scheduler puts it (the distributed client's cluster when one is active).
"""

import os

import dask
import dask.dataframe as dd
import numpy as np
import pandas as pd

import toposweep

__all__ = ["analyze_many", "objects_frame"]


def objects_frame(image, objects):
    """The objects of one image as a pandas DataFrame.

    `objects` is a `toposweep.Result.objects` array. Columns: "image" (the
    given path), "object" (the index of the object in its image, which is also
    its index in `Result.contours`), then the columns of
    `toposweep.OBJECT_DTYPE` with their dtypes.
    """
    frame = pd.DataFrame(objects)
    frame.insert(0, "object", np.arange(len(frame), dtype=np.int64))
    frame.insert(0, "image", pd.Series([image] * len(frame), dtype=object))
    return frame


def _analyze_one(path, filters):
    return objects_frame(path, toposweep.analyze(path, **filters).objects)


def analyze_many(paths, **filters):
    """Analyse many image files as a Dask dataframe of their objects.

    Args:
        paths: image paths (str or os.PathLike).
        **filters: min_area, min_lifetime, roundness, min_volume, as for
            `toposweep.analyze`; checked here, before anything runs.

    Returns:
        A lazy dask.dataframe.DataFrame with one partition per image, in the
        order of `paths`, and the columns of `objects_frame`: the image path,
        the object's index within its image, the 13 record fields and the
        centroid. Nothing is analysed until it is computed; an image that
        cannot be read then raises the error `toposweep.analyze` raises.
    """
    unknown = set(filters) - {"min_area", "min_lifetime", "roundness", "min_volume"}
    if unknown:
        raise TypeError(f"unknown filters: {', '.join(sorted(unknown))}")
    toposweep._filters(**{k: 0 for k in ("min_area", "min_lifetime", "roundness",
                                          "min_volume")} | filters)
    meta = objects_frame("", np.zeros(0, toposweep.OBJECT_DTYPE))
    parts = [dask.delayed(_analyze_one, pure=True)(os.fspath(p), filters) for p in paths]
    if not parts:
        return dd.from_pandas(meta, npartitions=1)
    return dd.from_delayed(parts, meta=meta, verify_meta=False)
