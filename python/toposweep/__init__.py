"""Dark and light objects of an image, found by following its topology.

A gray threshold rises from 1 to 256; at each level the pixels darker than it
form a growing complex whose components (dark objects) and enclosed holes
(light objects) are followed exactly. Significant objects are selected by area,
lifetime, roundness and volume, and their outlines traced.

    >>> import toposweep
    >>> result = toposweep.analyze("coins.png", min_area=1000, min_lifetime=30,
    ...                            roundness=70)
    >>> result.objects["area"], result.contours[0], result.betti[:, 0]

`analyze` takes an image file or a numpy array and returns a `Result`. The
analysis releases the GIL, so a thread pool over many images uses every core;
`toposweep.dask.analyze_many` spreads them over a Dask cluster.
"""

import collections as _collections
import errno as _errno
import math as _math
import os as _os
import stat as _stat
import warnings as _warnings

import numpy as _np

from . import _core

__all__ = [
    "analyze", "gray", "Result", "Levels", "OBJECT_FIELDS", "OBJECT_DTYPE", "MEASURE_COLUMNS",
    "MEASURE_DTYPE", "Error",
    "ImageNotFoundError", "UnreadableImageError", "UnsupportedFormatError",
    "CorruptImageError", "ImageTooLargeError", "AnalysisMemoryError", "InternalError",
    "ImageSelectionError",
    "release_memory",
    "__version__",
]

__version__ = _core.version()

#: The 13 fields of an object record, in the order of the result files.
OBJECT_FIELDS = tuple(_core.object_fields)

#: The dtype of `Result.objects`: the 13 record fields (int64 for areas, moments
#: and their sums, int32 for the rest), then the centroid as float64.
OBJECT_DTYPE = _np.dtype(
    [(name, _core.object_dtype.fields[name][0]) for name in OBJECT_FIELDS]
    + [("centroid_x", _np.float64), ("centroid_y", _np.float64)]
)

#: The columns of the measurement table (`Result.measurements`, the frame of
#: `Result.to_dataframe()`, the command line's CSV and JSON), named as
#: scikit-image's regionprops_table where it has the measure; see
#: TS_MEASURE_COLUMNS in toposweep.h for each one's definition.
MEASURE_COLUMNS = tuple(name for name, _, _ in _core.measure_columns)
_FORMS = _core.COLUMN_FORMS
_LEVEL_COLUMNS = ("birth_level", "last_level", "peak_level", "lifetime")


def _column_dtype(name, form):
    if name == "object":
        return _np.int64
    if form == _FORMS["kind"]:
        return _np.int8
    if form == _FORMS["flag"]:
        return _np.bool_
    return _np.int32 if name in _LEVEL_COLUMNS else _np.float64


#: The dtype of `Result.measurements`: "object" int64 (from 1), "kind" int8
#: (0 dark, 1 light), the levels and lifetime int32, "touches_border" bool, the
#: rest float64 (NaN where a measure has no value).
MEASURE_DTYPE = _np.dtype([(name, _column_dtype(name, form))
                           for name, _, form in _core.measure_columns])


class Error(Exception):
    """An image that could not be analysed.

    Every error of the analysis derives from this class and also from the
    matching built-in exception (FileNotFoundError, ValueError, ...).
    `reason` is the library's text for the failure, `status` its code, `detail`
    the library's words on why when it has them (e.g. "page 4 asked for; the
    file holds 3 pages"), else None.
    """

    status = None
    reason = None
    detail = None


class ImageNotFoundError(Error, FileNotFoundError):
    """The image file does not exist (reason "not found", errno ENOENT)."""


class UnreadableImageError(Error, OSError):
    """The image path exists but cannot be read: a directory, no permission."""


class UnsupportedFormatError(Error, ValueError):
    """The file is not in an image format the library reads ("unsupported format")."""


class CorruptImageError(Error, ValueError):
    """The image file is truncated or damaged (reason "corrupt")."""


class ImageTooLargeError(Error, ValueError):
    """The image has more pixels than the limit or the memory at hand ("too large")."""


class AnalysisMemoryError(Error, MemoryError):
    """Memory ran out during the analysis, or the analysis would need more than is
    available and was refused before it started."""


class ImageSelectionError(Error, ValueError):
    """The file does not hold the page, FITS HDU or slide level asked for."""


class InternalError(Error, RuntimeError):
    """The library found one of its own invariants broken: a bug to report."""


_STATUS = _core.statuses
_OK = _STATUS["TS_OK"]
_ERRORS = {
    _STATUS["TS_ERR_NOT_FOUND"]: (ImageNotFoundError, _errno.ENOENT),
    _STATUS["TS_ERR_UNREADABLE"]: (UnreadableImageError, _errno.EACCES),
    _STATUS["TS_ERR_UNSUPPORTED"]: (UnsupportedFormatError, None),
    _STATUS["TS_ERR_CORRUPT"]: (CorruptImageError, None),
    _STATUS["TS_ERR_TOO_LARGE"]: (ImageTooLargeError, None),
    _STATUS["TS_ERR_OUT_OF_MEMORY"]: (AnalysisMemoryError, None),
    # refused: the estimate exceeds the memory at hand
    _STATUS["TS_ERR_MEMORY_BUDGET"]: (AnalysisMemoryError, None),
    _STATUS["TS_ERR_INTERNAL"]: (InternalError, None),
    _STATUS["TS_ERR_INVALID_ARGUMENT"]: (ImageSelectionError, None),
}


def _os_errno(path, default):
    """The errno that opening `path` for reading meets (EISDIR for a folder,
    ENAMETOOLONG, ELOOP, EACCES...), or `default` when it opens."""
    try:
        if _stat.S_ISDIR(_os.stat(path).st_mode):
            return _errno.EISDIR
        _os.close(_os.open(path, _os.O_RDONLY | _os.O_NONBLOCK | _os.O_CLOEXEC))
    except OSError as e:
        return e.errno or default
    except ValueError:
        pass
    return default


def _raise(status, source, path=None, detail=None):
    reason = _core.status_text(status)
    kind, code = _ERRORS.get(status, (Error, None))
    said = f"{reason}: {detail}" if detail else reason
    if code is not None:
        if path is not None and status == _STATUS["TS_ERR_UNREADABLE"]:
            code = _os_errno(path, code)
        if code != _ERRORS[status][1]:
            said = f"{said}: {_os.strerror(code)}"
        error = kind(code, said, source)
    else:
        error = kind(f"{source}: {said}")
    error.status, error.reason, error.detail = status, reason, detail
    raise error


#: How an image's samples became its levels (`Result.levels`): `mode`, the
#: mapping applied ("high-byte", "stretch" or "range"); `bits`, the depth of the
#: decoded samples (8, 16, or 32 and 64 for float arrays); `low` and `high`, the
#: sample values put at levels 0 and 255; `nan_samples`, NaN samples made 0.
Levels = _collections.namedtuple("Levels", "mode bits low high nan_samples")

_MODE_NAMES = {code: name for name, code in _core.LEVELS.items()}


class Result:
    """The outcome of one analysis.

    Attributes:
        width, height: size of the analysed image in pixels.
        components, holes: numbers of significant component (dark) and hole
            (light) lineages counted by the sweep.
        objects: numpy structured array with one row per object, in object
            order, of dtype `OBJECT_DTYPE`: the 13 record fields (birth_level,
            dim (0 dark, 1 light), last_level, area (negative for holes),
            moment_x, moment_y, length, sum_area, sum_moment_x, sum_moment_y,
            peak_level, corners, point_count) at full width, then centroid_x
            and centroid_y, the first moments over the area (NaN for area 0).
        contours: list with one (point_count, 2) int32 array per object, rows
            of (x, y) = (column, row) vertex positions, one per unit step of a
            closed walk (the last point is the vertex the first step left);
            an object without a contour has an empty (0, 2) array.
        betti: (256, 2) int32 array; row L - 1 holds b0 and b1 (numbers of
            components and holes) at the end of threshold level L.
        unclosed_contours: number of objects whose contour trace did not close
            within its step bound (their point_count is 0).
        labels: (height, width) int32 label image of the objects' interiors:
            0 for background, the object's number i + 1 (its "object" column)
            for the pixels inside the outline of object i (the row of
            `objects` and `measurements`, the index of `contours`). Larger
            outlines are drawn first, so an object nested in another (a light
            coin in the dark background) shows over it. Objects too small for
            a contour are labelled too.
        levels: a `Levels` tuple saying how the samples became the 256 levels,
            e.g. Levels(mode='stretch', bits=16, low=850.0, high=1158.0,
            nan_samples=0).
        measurements: numpy structured array of dtype `MEASURE_DTYPE`, one
            row per object in object order: the measurement table over the
            pixels inside each outline (area positive for both kinds,
            perimeter, bounding box, intensities in a gray image's own sample
            values, 16-bit and float ones included, shape), lengths in `unit`
            and areas in its square.
        pixel_size, unit: the side of one pixel and its unit: `pixel_size` and
            `unit` as given, else a TIFF's resolution, else 1.0 and "px".

    `components` and `holes` count the lineages the sweep found significant
    (by min_area and min_lifetime alone, lifetime there being the levels since
    birth for holes too); `objects` are the nodes the filters selected, light
    ones by peak_level - last_level, so the two need not agree.
    """

    __slots__ = ("width", "height", "components", "holes", "objects", "contours", "betti",
                 "unclosed_contours", "labels", "levels", "measurements", "pixel_size", "unit")

    def __init__(self, payload, unit=None):
        (self.width, self.height, self.components, self.holes, raw, points, counts,
         self.betti, self.unclosed_contours, self.labels, levels, table, self.pixel_size,
         own_unit) = payload
        self.unit = unit or own_unit or "px"
        self.levels = Levels(_MODE_NAMES[levels[0]], *levels[1:])
        self.measurements = _np.zeros(len(table), dtype=MEASURE_DTYPE)
        for k, name in enumerate(MEASURE_COLUMNS):
            self.measurements[name] = table[:, k]
        objects = _np.zeros(len(raw), dtype=OBJECT_DTYPE)
        for name in OBJECT_FIELDS:
            objects[name] = raw[name]
        area = objects["area"].astype(_np.float64)
        with _np.errstate(divide="ignore", invalid="ignore"):
            objects["centroid_x"] = _np.where(area != 0, objects["moment_x"] / area, _np.nan)
            objects["centroid_y"] = _np.where(area != 0, objects["moment_y"] / area, _np.nan)
        self.objects = objects
        self.contours = _np.split(points, _np.cumsum(counts)[:-1]) if len(counts) else []

    def __len__(self):
        """The number of objects."""
        return len(self.objects)

    def to_dataframe(self, fields="measure"):
        """The objects as a pandas DataFrame, one row per object in object order.

        fields="measure" (the default): the columns of `MEASURE_COLUMNS` as in
        `measurements` ("object", the object's number from 1 and its value in
        `labels`; "kind" as "dark" or "light"), then "pixel_size" and "unit",
        as the command line's CSV has them; `frame.attrs` holds pixel_size,
        unit and version. fields="record": "object", "kind", then the columns
        of `OBJECT_DTYPE` with their dtypes: the 13 record fields and
        centroid_x, centroid_y. Needs pandas.
        """
        import pandas as pd

        kind = pd.Categorical.from_codes((self.objects["dim"] != 0).astype(_np.int8),
                                         categories=["dark", "light"])
        if fields == "measure":
            frame = pd.DataFrame(self.measurements)
            frame["kind"] = kind
            frame["pixel_size"] = self.pixel_size
            frame["unit"] = self.unit
            frame.attrs.update(pixel_size=self.pixel_size, unit=self.unit, version=__version__)
            return frame
        if fields != "record":
            raise ValueError(f"fields must be 'measure' or 'record', not {fields!r}")
        frame = pd.DataFrame(self.objects)
        frame.insert(0, "kind", kind)
        frame.insert(0, "object", _np.arange(1, len(frame) + 1, dtype=_np.int64))
        return frame

    def __repr__(self):
        dark = int((self.objects["dim"] == 0).sum())
        return (f"<toposweep.Result {self.width}x{self.height}: {len(self.objects)} objects "
                f"({dark} dark, {len(self.objects) - dark} light), "
                f"components={self.components}, holes={self.holes}>")


_INT32 = (-(2**31), 2**31 - 1)


def _filters(min_area, min_lifetime, roundness, min_volume):
    values = []
    for name, value in (("min_area", min_area), ("min_lifetime", min_lifetime),
                        ("roundness", roundness), ("min_volume", min_volume)):
        if isinstance(value, bool) or not hasattr(value, "__index__"):
            raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
        value = value.__index__()
        if not _INT32[0] <= value <= _INT32[1]:
            raise ValueError(f"{name} must fit in 32 bits, got {value}")
        values.append(value)
    return values


_SAMPLE_TYPES = (_np.uint8, _np.uint16, _np.float32, _np.float64)
# Integer samples that float64 holds exactly: analysed as float64 values.
_INT_TYPES = (_np.int16, _np.int32, _np.uint32)
_UINT64 = 2**64 - 1


def _limit(name, value):
    """A byte or pixel limit: an integer from 0 (the library's default) to 2^64 - 1."""
    if isinstance(value, bool) or not hasattr(value, "__index__"):
        raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
    value = value.__index__()
    if not 0 <= value <= _UINT64:
        raise ValueError(f"{name} must be from 0 to 2**64 - 1, got {value}")
    return value


def _levels(levels, band, extra):
    """Puts the `levels` and `band` arguments of `analyze` into `extra`; returns the
    mode's name."""
    if not isinstance(band, str):
        raise TypeError(f"band must be a string, not {type(band).__name__}")
    if band not in _core.BANDS:
        raise ValueError(f"band must be one of {', '.join(_core.BANDS)}, not {band!r}")
    low = high = 0.0
    if levels is None:
        mode = "auto"
    elif isinstance(levels, str):
        if levels not in _core.LEVELS or levels == "range":
            raise ValueError("levels must be 'auto', 'stretch', 'high-byte', (low, high) or "
                             f"('range', low, high), not {levels!r}")
        mode = levels
    elif isinstance(levels, (tuple, list)):
        bounds = tuple(levels)
        if bounds and isinstance(bounds[0], str) and bounds[0] == "range":
            bounds = bounds[1:]
        if len(bounds) != 2 or any(isinstance(b, (str, bool)) for b in bounds):
            raise ValueError(f"a range of levels is (low, high), not {levels!r}")
        low, high = (float(b) for b in bounds)
        if not (_math.isfinite(low) and _math.isfinite(high) and low < high):
            raise ValueError(f"a range of levels needs finite low < high, not {levels!r}")
        mode = "range"
    else:
        raise TypeError(f"levels must be a string or a (low, high) pair, not "
                        f"{type(levels).__name__}")
    extra.levels, extra.levels_low, extra.levels_high = _core.LEVELS[mode], low, high
    extra.band = _core.BANDS[band]
    return mode


def _pixels(image, extra, mode="auto", analysis=True):
    """A C-contiguous array of native uint8, uint16, float32 or float64 samples of
    shape (H, W) or (H, W, C), C in 1..4 (1 or 3 for floats). Its size is checked
    against the pixel limit and, for an analysis, the work-memory budget before
    anything is copied."""
    array = _np.asarray(image)
    kind = array.dtype.type
    if kind not in _SAMPLE_TYPES + _INT_TYPES + (_np.float16, _np.bool_):
        raise TypeError("an image array must be of dtype uint8, uint16, int16, int32, uint32, "
                        f"bool, float32 or float64, not {array.dtype}")
    floats = array.dtype.kind == "f" or kind in _INT_TYPES
    samples = "float" if array.dtype.kind == "f" else str(array.dtype)
    if floats and array.ndim == 3 and array.shape[2] not in (1, 3):
        raise ValueError(f"a {samples} image array has 1 or 3 channels (no alpha), not "
                         f"{array.shape[2]}")
    if floats and mode == "high-byte":
        raise ValueError(f"levels='high-byte' has no meaning for {samples} samples; use "
                         "'stretch' or a (low, high) range")
    if array.ndim not in (2, 3) or (array.ndim == 3 and not 1 <= array.shape[2] <= 4):
        raise ValueError("an image array must have shape (height, width) or "
                         f"(height, width, 1..4 channels), not {array.shape}")
    if max(array.shape[:2]) > _INT32[1]:
        raise ValueError(f"an image side must fit in 32 bits, got {array.shape[:2]}")
    status = _core.check_size(array.shape[1], array.shape[0], extra, analysis)
    if status != _OK:
        _raise(status, "image array")
    if kind == _np.float16:
        array = array.astype(_np.float32)
    elif kind in _INT_TYPES:
        array = array.astype(_np.float64)
    elif kind == _np.bool_:
        array = _np.where(array, _np.uint8(255), _np.uint8(0))
    if not array.dtype.isnative:
        array = array.astype(array.dtype.newbyteorder("="))
    return _np.ascontiguousarray(array)


def _image_choice(image, extra, page, hdu, slide_level):
    """Puts the `page`, `hdu` and `slide_level` arguments into `extra`; only files have them."""
    for name, value, low in (("page", page, 1), ("hdu", hdu, 0), ("slide_level", slide_level, 0)):
        if value is None:
            continue
        if not _is_path(image):
            raise ValueError(f"{name} applies to image files, not to arrays")
        if isinstance(value, bool) or not hasattr(value, "__index__"):
            raise TypeError(f"{name} must be an integer, not {type(value).__name__}")
        if not low <= value.__index__() <= _INT32[1]:
            raise ValueError(f"{name} must be from {low} to 2**31 - 1, got {value}")
        setattr(extra, name, value.__index__())


def _warn_pages(pages, page):
    if pages > 1 and page is None:
        _warnings.warn(f"the file holds {pages} pages; page 1 was analysed (choose one with "
                       "page=N)", RuntimeWarning, stacklevel=3)


def _warn_nan(count):
    if count:
        _warnings.warn(f"{count} NaN samples of the image array were analysed as level 0",
                       RuntimeWarning, stacklevel=3)


def _is_path(image):
    return isinstance(image, (str, bytes, _os.PathLike))


def _path(image):
    """The path as the file system takes it: bytes, as Python's own file functions use."""
    path = _os.fsencode(image)
    if b"\0" in path:
        raise ValueError("embedded null byte")
    return path


def _describe(image):
    return _os.fsdecode(image) if _is_path(image) else "image array"


def _calibration(pixel_size, unit, extra):
    """Puts `pixel_size` into `extra` after checking it goes with `unit`."""
    if pixel_size is None:
        if unit is not None:
            raise ValueError("unit needs pixel_size, the side of a pixel in that unit")
        return
    if isinstance(pixel_size, bool) or not isinstance(pixel_size, (int, float)):
        raise TypeError(f"pixel_size must be a number, not {type(pixel_size).__name__}")
    if not (_math.isfinite(pixel_size) and pixel_size > 0):
        raise ValueError(f"pixel_size must be a finite number above 0, not {pixel_size!r}")
    if not isinstance(unit, str) or not unit:
        raise ValueError("pixel_size needs unit, the unit it is given in (e.g. 'um')")
    extra.pixel_size = float(pixel_size)


def _engine(engine, tile_size, extra):
    if not isinstance(engine, str) or engine not in _core.ENGINES:
        raise ValueError(f"engine must be one of {', '.join(map(repr, _core.ENGINES))}, "
                         f"not {engine!r}")
    if isinstance(tile_size, bool) or not hasattr(tile_size, "__index__"):
        raise TypeError(f"tile_size must be an integer, not {type(tile_size).__name__}")
    if not 0 <= tile_size.__index__() <= 1024:
        raise ValueError(f"tile_size must be from 0 to 1024, got {tile_size}")
    extra.engine = _core.ENGINES[engine]
    extra.tile_size = tile_size.__index__()


def _extra(outline_at=None, outermost=False, threads=1, memory_budget=0, max_pixels=0,
           rules="lineage", stability_delta=10):
    if not isinstance(rules, str) or rules not in _core.RULES:
        raise ValueError(f"rules must be one of {', '.join(map(repr, _core.RULES))}, "
                         f"not {rules!r}")
    if outline_at is None:
        outline_at = "stable" if rules == "lineage" else "start"
    if outline_at not in _core.OUTLINE_AT:
        raise ValueError(f"outline_at must be one of {', '.join(map(repr, _core.OUTLINE_AT))}, "
                         f"not {outline_at!r}")
    if isinstance(stability_delta, bool) or not hasattr(stability_delta, "__index__"):
        raise TypeError("stability_delta must be an integer, not "
                        f"{type(stability_delta).__name__}")
    if not 1 <= stability_delta.__index__() <= 127:
        raise ValueError(f"stability_delta must be from 1 to 127, got {stability_delta}")
    if isinstance(threads, bool) or not hasattr(threads, "__index__"):
        raise TypeError(f"threads must be an integer, not {type(threads).__name__}")
    if not 0 <= threads.__index__() <= 4096:
        raise ValueError(f"threads must be from 0 to 4096, got {threads}")
    extra = _core.Extra()
    extra.outline_at = _core.OUTLINE_AT[outline_at]
    extra.outermost = bool(outermost)
    extra.threads = threads.__index__()
    extra.memory_budget = _limit("memory_budget", memory_budget)
    extra.max_pixels = _limit("max_pixels", max_pixels)
    extra.rules = _core.RULES[rules]
    extra.stability_delta = stability_delta.__index__()
    return extra


def release_memory():
    """Free the work memory this thread keeps for its next analysis.

    Each thread analyses on an analyser of its own that keeps the memory of
    its largest analysis so far, so that the next image needs no new pages;
    the memory goes back when the thread ends or when this is called.
    """
    _core.release_memory()


def analyze(image, min_area=0, min_lifetime=0, roundness=0, min_volume=0, *,
            outline_at=None, outermost=False, levels=None, band="gray", threads=1,
            memory_budget=0, max_pixels=0, page=None, hdu=None, slide_level=None,
            rules="lineage", stability_delta=10, pixel_size=None, unit=None,
            exclude_border=False, engine="serial", tile_size=0):
    """Analyse one image and return its objects as a `Result`.

    Args:
        image: a path (str, bytes or os.PathLike) of a PNG, JPEG, TIFF
            (float samples too), FITS, GIF, WebP, BMP or Netpbm (PBM, PGM,
            PPM) file (the format is read from the content), or a numpy
            array of uint8, uint16, float32 or float64 samples; int16, int32
            and uint32 samples are taken as the float64 values they are, and
            bool as 0 (False) and 255 (True), so that True regions are the
            light objects. A 2-D array
            holds the levels themselves: uint8 ones are analysed as they are,
            deeper ones mapped onto 0..255 by `levels`. A 3-D array of shape
            (height, width, channels) holds gray (1), gray and alpha (2), RGB
            (3) or RGBA (4) pixels (floats: 1 or 3) and is converted as a file
            would be: mapped by `levels`, composited over black, then made gray
            by the 0.299 / 0.587 / 0.114 weights as `rules` says (see `gray`).
        min_area: least |area| in pixels of a significant cycle and of a
            selected object.
        min_lifetime: least lifetime, in gray levels, of a significant cycle
            (levels since its birth) and of a selected object: for a dark
            object last_level - birth_level (how long it has grown), for a
            light one peak_level - last_level (how far below its peak).
        roundness: least roundness percentage of a selected object.
        min_volume: least |sum_area| (area summed over the levels lived) of a
            selected object.
        A filter of 0 or less is off. Each must fit in 32 bits.
        rules: "lineage" (the default): every lineage is one candidate
            object, measured where `outline_at` says whatever the filters;
            area and roundness test that measurement, lifetime and volume
            the lineage as a whole, so a stricter filter only removes
            objects and never changes a kept one. Gray as stored: a gray
            image keeps its values, colour pixels become round(0.299 R +
            0.587 G + 0.114 B). "host": the host call's objects and gray
            tables (with levels="high-byte", its result files byte for byte).
        outline_at: where along its lineage each object is measured and
            outlined: "start", where it appears (host rules: where its
            significant run begins, as the host call does; it grows with
            min_lifetime); "half", at the level half way between where the
            object appears and where it ends (merges into a larger one, or
            fills): the half-height outline; "end", its largest extent just
            before it ends; "stable", the level whose area changes least
            over `stability_delta` levels either side. None: "stable" under
            the lineage rules, "start" under the host's.
        stability_delta: of outline_at="stable", 1 to 127 (default 10).
        outermost: keep only the selected objects that lie inside no other
            selected object of the same kind.
        levels: how samples become the 256 levels. None or "auto" (the
            default): "stretch" for samples of more than 8 bits (16-bit files,
            uint16 and float arrays), 8-bit images as they are. "stretch": the
            image's least to greatest sample onto 0..255. "high-byte":
            round(v * 255 / 65535), as the host call reduces 16-bit files (not
            for floats). (low, high) or ("range", low, high): low..high onto
            0..255, clamped. Deep samples are mapped per colour sample before
            the gray conversion (alpha is reduced by its depth); 8-bit images
            are made gray first and their levels mapped. Float NaN becomes
            level 0, with a RuntimeWarning; infinities clamp to 0 and 255.
            `Result.levels` says what was applied.
        band: "gray" (the gray tables, the default), or "red", "green" or
            "blue": that channel alone, drawn over black, for stained slides
            and fluorescence. A gray image's bands are its gray samples.
        threads: threads for this one analysis (0: one per core; at most
            4096). The stages whose work divides (filter tests, anchors and
            contours across objects) use them; the result is the same on any
            number.
        engine: "serial" (the default), one sweep of the whole image, or
            "tiles": the image swept in tiles on the threads and put
            together exactly; the result is the same.
        tile_size: of engine "tiles", the tiles' side in pixels (1 to 1024;
            0, the default, for 256); the result is the same for any size.
        memory_budget: work memory in bytes the analysis may take; an image
            whose estimate is larger is refused (AnalysisMemoryError) before
            anything is allocated for it; an array too large for it by its
            size alone, before any of it is copied. 0: the memory available.
        max_pixels: a file declaring more pixels is refused
            (ImageTooLargeError) from its header, an array of more pixels
            before any of it is copied. 0: the library's 2^28.
        page: of a file holding several images (a multi-page TIFF, the planes
            of a FITS cube), the one to analyse, from 1. None: the first, with
            a RuntimeWarning when there are more.
        hdu: of a FITS file, the HDU to analyse: 0 the primary, N the Nth
            extension. None: the first that holds an image.
        slide_level: read the file as a whole slide through OpenSlide (SVS,
            NDPI, MRXS, tiled TIFF, ...) and analyse that pyramid level, 0 the
            full resolution. None: the file is decoded as an image.
        A page, HDU or level the file does not hold raises
        ImageSelectionError (a ValueError).
        pixel_size, unit: the side of one pixel in `unit` (both or neither);
            the measurements' lengths are then in that unit and areas in its
            square. None: a TIFF's resolution (in "um"), else 1 "px".
        exclude_border: drop the objects with a pixel in the image's first or
            last row or column.

    Returns:
        A `Result` with the counts, `objects` (a structured array), `contours`
        and the Betti curve `betti`; the same objects that the command line's
        result files hold for the same image and filters.

    Raises:
        ImageNotFoundError (a FileNotFoundError): the file does not exist.
        UnreadableImageError (an OSError): a directory or no permission; its
            errno is the system's (EISDIR, EACCES, ENAMETOOLONG, ELOOP...).
        UnsupportedFormatError, CorruptImageError, ImageTooLargeError (all
            ValueError): the file cannot be decoded; the message ends with
            the library's reason, e.g. "corrupt".
        AnalysisMemoryError (a MemoryError): memory ran out, or would have.
        TypeError, ValueError: an argument of the wrong type or range.

    The GIL is released while the image is decoded and analysed, so threads
    analysing different images run in parallel. Each thread keeps the work
    memory of its largest analysis for the next one (see `release_memory`).
    """
    filters = _filters(min_area, min_lifetime, roundness, min_volume)
    extra = _extra(outline_at, outermost, threads, memory_budget, max_pixels, rules,
                   stability_delta)
    _calibration(pixel_size, unit, extra)
    _engine(engine, tile_size, extra)
    extra.exclude_border = bool(exclude_border)
    mode = _levels(levels, band, extra)
    _image_choice(image, extra, page, hdu, slide_level)
    if _is_path(image):
        status, payload = _core.analyze_file(_path(image), *filters, extra)
    else:
        pixels = _pixels(image, extra, mode)
        status, payload = _core.analyze_array(pixels, pixels.ndim == 3, *filters, extra)
    if status != _OK:
        _raise(status, _describe(image), _path(image) if _is_path(image) else None, payload)
    result = Result(payload[:-1], unit)
    _warn_pages(payload[-1], page)
    _warn_nan(result.levels.nan_samples)
    return result


def gray(image, levels=None, band="gray", *, max_pixels=0, page=None, hdu=None,
         slide_level=None, rules="lineage"):
    """Return the gray plane that `analyze` sweeps for this image.

    `image`, `levels`, `band`, `max_pixels`, `page`, `hdu`, `slide_level` and `rules`
    are as for `analyze`. The result is a new (height, width) uint8 array: for a file
    or a 3-D array, the pixels mapped onto 8 bits, drawn over black and made gray
    (lineage rules: a gray pixel keeps its value, a colour one becomes round(0.299 R +
    0.587 G + 0.114 B); host rules: the three tables, so pure red gives 76 and a gray
    value of 4 becomes 3) or their band; a 2-D uint8
    array is returned as a copy, unchanged by default, a deeper one mapped.
    `analyze(gray(image))` gives the same result as `analyze(image)` (under the same rules).
    Raises the errors that `analyze` raises for a file that cannot be read.
    """
    extra = _extra(max_pixels=max_pixels, rules=rules)
    mode = _levels(levels, band, extra)
    _image_choice(image, extra, page, hdu, slide_level)
    if _is_path(image):
        status, payload = _core.gray_file(_path(image), extra)
    else:
        pixels = _pixels(image, extra, mode, analysis=False)
        status, payload = _core.gray_array(pixels, pixels.ndim == 3, extra)
    if status != _OK:
        _raise(status, _describe(image), _path(image) if _is_path(image) else None, payload)
    plane, used, pages = payload
    _warn_pages(pages, page)
    _warn_nan(used[4])
    return plane
