"""page=, hdu= and slide_level=: multi-page and float TIFF, FITS, a pyramidal slide."""

import warnings

import numpy as np
import pytest
import tifffile

import toposweep


def fits_card(key, value):
    return f"{key:<8}= {value:>20}"


def fits_hdu(bitpix, array, extra=(), primary=True):
    """One HDU of a (..., H, W) array in stored order (the first row first), or an empty
    primary HDU for None."""
    cards = [fits_card("SIMPLE", "T") if primary else fits_card("XTENSION", "'IMAGE   '"),
             fits_card("BITPIX", bitpix)]
    axes = () if array is None else array.shape[::-1]
    cards += [fits_card("NAXIS", len(axes))]
    cards += [fits_card(f"NAXIS{i + 1}", n) for i, n in enumerate(axes)]
    if not primary:
        cards += [fits_card("PCOUNT", 0), fits_card("GCOUNT", 1)]
    text = "".join(c.ljust(80) for c in cards + list(extra) + ["END"])
    header = text.ljust(-(-len(text) // 2880) * 2880).encode()
    if array is None:
        return header
    kind = {8: ">u1", 16: ">i2", 32: ">i4", -32: ">f4", -64: ">f8"}[bitpix]
    raw = np.ascontiguousarray(array).astype(kind).tobytes()
    return header + raw + b"\0" * (-len(raw) % 2880)


def blobs(seed=1, shape=(40, 60)):
    """Light discs on a dark ground with noise, as floats."""
    y, x = np.mgrid[0:shape[0], 0:shape[1]]
    image = np.zeros(shape)
    for cx, cy in ((15, 12), (42, 25)):
        image += 200.0 * ((x - cx) ** 2 + (y - cy) ** 2 <= 36)
    return image + np.random.default_rng(seed).normal(0, 3, shape)


def test_pages_of_a_tiff(tmp_path):
    pages = [(blobs(k) + 20).clip(0, 255).astype(np.uint8) for k in range(3)]
    path = tmp_path / "stack.tif"
    tifffile.imwrite(path, np.stack(pages), photometric="minisblack")
    for k, page in enumerate(pages):
        single = tmp_path / f"page{k}.tif"
        tifffile.imwrite(single, page, photometric="minisblack")
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            np.testing.assert_array_equal(toposweep.gray(path, page=k + 1), toposweep.gray(single))
    with pytest.warns(RuntimeWarning, match="holds 3 pages; page 1 was analysed"):
        first = toposweep.analyze(path, min_area=20)
    np.testing.assert_array_equal(first.objects, toposweep.analyze(tmp_path / "page0.tif",
                                                                   min_area=20).objects)
    with pytest.raises(toposweep.ImageSelectionError) as caught:
        toposweep.gray(path, page=4)
    assert isinstance(caught.value, ValueError)
    assert caught.value.detail == "page 4 asked for; the file holds 3 pages"
    assert str(path) in str(caught.value) and caught.value.detail in str(caught.value)


def test_float_tiff_is_mapped_as_a_float_array(tmp_path):
    values = blobs().astype(np.float32)
    values[3, 4] = np.nan
    path = tmp_path / "float.tif"
    tifffile.imwrite(path, values, tile=(16, 16))
    for levels in (None, (-10.0, 150.0)):
        with pytest.warns(RuntimeWarning, match="1 NaN"):
            from_file = toposweep.analyze(path, min_area=10, levels=levels)
        with pytest.warns(RuntimeWarning, match="1 NaN"):
            from_array = toposweep.analyze(values, min_area=10, levels=levels)
        np.testing.assert_array_equal(from_file.objects, from_array.objects)
        assert from_file.levels == from_array.levels
        assert len(from_file) > 0


def test_fits_values_hdus_and_planes(tmp_path):
    stored = blobs()  # row 0 of the array is the file's first row
    path = tmp_path / "mef.fits"
    cube = np.stack([blobs(5), blobs(6)]).astype(np.float32)
    path.write_bytes(fits_hdu(8, None) +
                     fits_hdu(16, np.round(stored * 10), [fits_card("BSCALE", 0.1)], False) +
                     fits_hdu(-32, cube, primary=False))
    expected = toposweep.gray(np.round(stored * 10) * 0.1)
    np.testing.assert_array_equal(toposweep.gray(path), expected)
    np.testing.assert_array_equal(toposweep.gray(path, hdu=1), expected)
    np.testing.assert_array_equal(toposweep.gray(path, hdu=2, page=2), toposweep.gray(cube[1]))
    with pytest.warns(RuntimeWarning, match="holds 2 pages"):
        np.testing.assert_array_equal(toposweep.gray(path, hdu=2), toposweep.gray(cube[0]))
    cases = [
        (dict(hdu=0), toposweep.UnsupportedFormatError, "HDU 0 holds no image of two or more axes"),
        (dict(hdu=3), toposweep.ImageSelectionError, "HDU 3 asked for; the file holds 3 (0 the primary)"),
        (dict(hdu=2, page=3), toposweep.ImageSelectionError, "page 3 asked for; the image holds 2 planes"),
        (dict(levels="high-byte", hdu=2), toposweep.UnsupportedFormatError, "no high-byte mapping"),
    ]
    for keywords, kind, detail in cases:
        with pytest.raises(kind) as caught:
            toposweep.gray(path, **keywords)
        assert detail in caught.value.detail
    cut = tmp_path / "cut.fits"
    cut.write_bytes(path.read_bytes()[:2880 * 3 + 100])
    with pytest.raises(toposweep.CorruptImageError, match="cut short"):
        toposweep.analyze(cut)


def test_slide_levels(tmp_path):
    rng = np.random.default_rng(2)
    levels = [rng.integers(0, 256, (64, 96, 3), dtype=np.uint8),
              rng.integers(0, 256, (32, 48, 3), dtype=np.uint8)]
    path = tmp_path / "slide.tif"
    with tifffile.TiffWriter(path) as tif:
        tif.write(levels[0], tile=(32, 32), photometric="rgb", compression="zlib")
        tif.write(levels[1], tile=(32, 32), photometric="rgb", compression="zlib", subfiletype=1)
    for level, pixels in enumerate(levels):
        np.testing.assert_array_equal(toposweep.gray(path, slide_level=level),
                                      toposweep.gray(pixels))
    with pytest.raises(toposweep.ImageSelectionError, match="pyramid level 2 asked for"):
        toposweep.analyze(path, slide_level=2)


@pytest.mark.parametrize("keywords, error", [
    (dict(page=0), ValueError), (dict(hdu=-1), ValueError), (dict(slide_level=-1), ValueError),
    (dict(page="2"), TypeError), (dict(page=True), TypeError), (dict(hdu=1.0), TypeError),
])
def test_choices_are_checked(tmp_path, keywords, error):
    path = tmp_path / "a.tif"
    tifffile.imwrite(path, np.zeros((4, 4), np.uint8))
    with pytest.raises(error):
        toposweep.gray(path, **keywords)


def test_arrays_have_no_pages():
    for keyword in ("page", "hdu", "slide_level"):
        with pytest.raises(ValueError, match="applies to image files"):
            toposweep.analyze(np.zeros((4, 4), np.uint8), **{keyword: 1})
