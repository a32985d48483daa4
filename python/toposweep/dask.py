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
                       "memory_budget", "max_pixels", "rules", "stability_delta", "pixel_size",
                       "unit", "exclude_border", "engine", "tile_size")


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


def _image_frame(image, result, fields):
    """One image's objects: its path, then `Result.to_dataframe(fields)`."""
    frame = result.to_dataframe(fields)
    frame.attrs = {}
    frame.insert(0, "image", pd.Series([image] * len(frame), dtype=object))
    return frame


def _skippable(frame):
    """The frame with its number columns, "object" aside, as float64, so that
    a skipped image's row can hold NaN in them."""
    numbers = [c for c in frame.columns
               if c != "object" and frame[c].dtype.kind in "biu"]
    return frame.astype({c: np.float64 for c in numbers})


def _skipped_frame(meta, image, error):
    """The one row that stands for an image that could not be analysed: NaN
    (no kind, no unit) but for its path, object -1 and the error."""
    frame = meta.reindex([0])
    frame["image"] = pd.Series([image], dtype=object)
    frame["object"] = np.int64(-1)
    frame["error"] = pd.Series([error], dtype=object)
    return frame


def _analyze_one(path, options, fields, meta):
    try:
        frame = _image_frame(path, toposweep.analyze(path, **options), fields)
    except toposweep.Error as error:
        if meta is None:
            raise
        return _skipped_frame(meta, path, error.reason)
    if meta is not None:
        frame = _skippable(frame)
        frame["error"] = pd.Series([None] * len(frame), dtype=object)
    return frame


def analyze_many(paths, on_error="raise", fields="measure", **options):
    """Analyse many image files as a Dask dataframe of their objects.

    Args:
        paths: a folder, a glob pattern or an image path (str or
            os.PathLike), or an iterable of them (see `image_paths`).
        on_error: "raise": an image that cannot be analysed raises the error
            `toposweep.analyze` raises when the frame is computed; "skip":
            it is skipped and listed instead, so that the others are still
            computed.
        fields: the columns, as for `Result.to_dataframe`: "measure" (the
            default) the measurement table, "record" the raw record fields.
        **options: min_area, min_lifetime, roundness, min_volume,
            outline_at, outermost, levels, band, threads, memory_budget,
            max_pixels, rules, stability_delta, pixel_size, unit,
            exclude_border, as for `toposweep.analyze`; the filters, levels,
            limits and calibration are checked here, before anything runs. Each worker
            thread analyses on an analyser of its own that keeps its memory
            between images.

    Returns:
        A lazy dask.dataframe.DataFrame with one partition per image, in the
        order of the paths: the image path, then the columns of
        `Result.to_dataframe(fields)` ("object" from 1, "kind" as "dark" or
        "light"). With on_error="skip" their number columns but "object" are
        float64 and a last column "error" follows: None for objects; a
        skipped image has one row of its own with object -1, NaN in every
        other column (kind and unit missing) and the library's reason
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
    toposweep._engine(options.get("engine", "serial"), options.get("tile_size", 0),
                      toposweep._core.Extra())
    if fields not in ("measure", "record"):
        raise ValueError(f"fields must be 'measure' or 'record', not {fields!r}")
    # The columns and their dtypes, from an analysis that finds nothing; it
    # checks the calibration and the edge filter too.
    table = {k: options[k] for k in ("pixel_size", "unit", "exclude_border") if k in options}
    nothing = toposweep.analyze(np.zeros((1, 1), np.uint8), min_area=2**31 - 1, **table)
    meta = _image_frame("", nothing, fields)
    skip = None
    if on_error == "skip":
        meta = _skippable(meta)
        meta["error"] = pd.Series([], dtype=object)
        skip = meta
    parts = [dask.delayed(_analyze_one, pure=True)(p, options, fields, skip)
             for p in image_paths(paths)]
    if not parts:
        return dd.from_pandas(meta, npartitions=1)
    return dd.from_delayed(parts, meta=meta, verify_meta=False)
