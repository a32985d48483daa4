"""Analysis of many images on a Dask cluster.

    >>> from distributed import Client, LocalCluster
    >>> import toposweep.dask
    >>> client = Client(LocalCluster(n_workers=4))
    >>> frame = toposweep.dask.analyze_many(paths, min_area=1000, min_lifetime=30)
    >>> frame.groupby("image").size().compute()

Each image is one task and one partition; the work runs wherever the current
Dask scheduler puts it (the distributed client's cluster when one is active).
"""

import glob
import os

import dask
import dask.dataframe as dd
import numpy as np
import pandas as pd

import toposweep

__all__ = ["analyze_many", "objects_frame", "image_paths", "IMAGE_EXTENSIONS"]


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


#: The file name extensions of the images a folder is searched for.
IMAGE_EXTENSIONS = (".png", ".jpg", ".jpeg", ".tif", ".tiff", ".gif", ".webp", ".bmp", ".pbm",
                    ".pgm", ".ppm", ".pnm")

_FILTERS = ("min_area", "min_lifetime", "roundness", "min_volume")
_OPTIONS = _FILTERS + ("outline_at", "outermost", "levels", "band", "threads",
                       "memory_budget", "max_pixels", "rules", "stability_delta")


def image_paths(paths):
    """The image files that `paths` names, as strings.

    `paths` is one path (str, bytes or os.PathLike) or an iterable of them.
    A folder stands for its image files (by extension, see
    `IMAGE_EXTENSIONS`; not its subfolders), sorted by name; a string with
    *, ? or [ is a glob pattern, its matches sorted (a folder among them
    stands for its images); anything else is taken as it is, whether it
    exists or not.
    """
    if isinstance(paths, (str, bytes, os.PathLike)):
        paths = [paths]
    found = []
    for path in paths:
        path = os.fsdecode(path)
        matches = sorted(glob.glob(path)) if glob.has_magic(path) else [path]
        for match in matches:
            if os.path.isdir(match):
                found += sorted(os.path.join(match, name) for name in os.listdir(match)
                                if name.lower().endswith(IMAGE_EXTENSIONS)
                                and os.path.isfile(os.path.join(match, name)))
            else:
                found.append(match)
    return found


def _skipped_frame(image, error):
    """The one row that stands for an image that could not be analysed."""
    frame = objects_frame(image, np.zeros(1, toposweep.OBJECT_DTYPE))
    frame["object"] = np.int64(-1)
    frame["centroid_x"] = frame["centroid_y"] = np.nan
    frame["error"] = pd.Series([error], dtype=object)
    return frame


def _analyze_one(path, options, skip):
    try:
        frame = objects_frame(path, toposweep.analyze(path, **options).objects)
    except toposweep.Error as error:
        if not skip:
            raise
        return _skipped_frame(path, error.reason)
    if skip:
        frame["error"] = pd.Series([None] * len(frame), dtype=object)
    return frame


def analyze_many(paths, on_error="raise", **options):
    """Analyse many image files as a Dask dataframe of their objects.

    Args:
        paths: a folder, a glob pattern or an image path (str or
            os.PathLike), or an iterable of them (see `image_paths`).
        on_error: "raise": an image that cannot be analysed raises the error
            `toposweep.analyze` raises when the frame is computed; "skip":
            it is skipped and listed instead, so that the others are still
            computed.
        **options: min_area, min_lifetime, roundness, min_volume,
            outline_at, outermost, levels, band, threads, memory_budget,
            max_pixels, rules, stability_delta, as for `toposweep.analyze`;
            checked here, before anything runs. Each worker thread analyses on an analyser of its
            own that keeps its memory between images.

    Returns:
        A lazy dask.dataframe.DataFrame with one partition per image, in the
        order of the paths, and the columns of `objects_frame`: the image
        path, the object's index within its image, the 13 record fields and
        the centroid. With on_error="skip" a last column "error" follows:
        None for objects; a skipped image has one row of its own with object
        -1, the record fields 0, no centroid and the library's reason
        ("corrupt", "not found", ...) as error, so that
        `frame[frame.object < 0]` lists the skipped images. Nothing is
        analysed until the frame is computed.
    """
    if on_error not in ("raise", "skip"):
        raise ValueError(f"on_error must be 'raise' or 'skip', not {on_error!r}")
    unknown = set(options) - set(_OPTIONS)
    if unknown:
        raise TypeError(f"unknown options: {', '.join(sorted(unknown))}")
    toposweep._filters(**{k: 0 for k in _FILTERS} | {k: v for k, v in options.items()
                                                     if k in _FILTERS})
    toposweep._levels(options.get("levels"), options.get("band", "gray"),
                      toposweep._extra(options.get("outline_at"),
                                       options.get("outermost", False),
                                       options.get("threads", 1),
                                       options.get("memory_budget", 0),
                                       options.get("max_pixels", 0),
                                       options.get("rules", "lineage"),
                                       options.get("stability_delta", 10)))
    skip = on_error == "skip"
    meta = objects_frame("", np.zeros(0, toposweep.OBJECT_DTYPE))
    if skip:
        meta["error"] = pd.Series([], dtype=object)
    parts = [dask.delayed(_analyze_one, pure=True)(p, options, skip) for p in image_paths(paths)]
    if not parts:
        return dd.from_pandas(meta, npartitions=1)
    return dd.from_delayed(parts, meta=meta, verify_meta=False)
