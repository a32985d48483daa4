"""Which --outline-at place fits which images: the intersection over union of
each object's pixels (Result.labels) with a reference mask (scikit-image's
Otsu threshold, holes filled, labelled; for blurred discs, the true disc),
median and mean over the reference objects, with outermost=True (for dark
discs, which the dark field holds, every object, each disc scored by its best).

Usage: PYTHONPATH=build/python /usr/bin/python3 scripts/outline_places.py [DATA_DIR]
Needs python3-skimage and python3-scipy."""
import os
import sys

import numpy as np
import toposweep
from skimage import io, filters, measure, morphology
from scipy import ndimage as ndi

PLACES = [("start",5), ("half",5), ("end",5), ("stable",5), ("stable",10), ("stable",20), ("stable",40)]

def iou(a, b):
    u = np.logical_or(a, b).sum()
    return np.logical_and(a, b).sum() / u if u else 0.0

def score(img, ref_labels, kind, outermost=True, **filt):
    """Per place: objects found, median IoU with the best-overlapping reference component
    over the reference components (each reference gets its best object)."""
    out = {}
    refs = [r for r in measure.regionprops(ref_labels)]
    for at, d in PLACES:
        r = toposweep.analyze(img, outline_at=at, stability_delta=d, outermost=outermost, **filt)
        lab = r.labels
        objs = r.objects
        ious = []
        for ref in refs:
            mask = ref_labels == ref.label
            ids, counts = np.unique(lab[mask], return_counts=True)
            best = 0.0
            for i, c in zip(ids, counts):
                if i == 0 or (objs["dim"][i - 1] != kind):
                    continue
                best = max(best, iou(lab == i, mask))
            ious.append(best)
        out[f'{at}{d if at=="stable" else ""}'] = (int((objs["dim"] == kind).sum()), round(float(np.median(ious)),3), round(float(np.mean(ious)),3))
    return out

def otsu_ref(img, light=True, min_size=200):
    t = filters.threshold_otsu(img)
    m = img > t if light else img < t
    m = ndi.binary_fill_holes(m)
    m = morphology.remove_small_objects(m, min_size)
    return measure.label(m)

def disc_plane(radii, sigma, light, size=64):
    """One row of discs of the given radii, edge blurred by a Gaussian of sigma px."""
    h = size; w = size * len(radii)
    yy, xx = np.mgrid[0:h, 0:w] + 0.5
    field = np.full((h, w), 60.0)
    truth = np.zeros((h, w), int)
    from scipy.special import erfc
    for k, r in enumerate(radii):
        cx, cy = size * k + size / 2, size / 2
        d = np.hypot(xx - cx, yy - cy)
        amp = (190.0 if light else -50.0)
        if sigma == 0:
            field += amp * (d < r)
        else:
            field += amp * 0.5 * erfc((d - r) / (sigma * np.sqrt(2)))
        truth[d < r] = k + 1
    return np.clip(np.rint(field), 0, 255).astype(np.uint8), truth

if __name__ == "__main__":
    data = (sys.argv[1] if len(sys.argv) > 1 else
            os.path.join(os.path.dirname(__file__), "..", "data")) + "/"
    coins = io.imread(data + "coins.png")
    cell = io.imread(data + "cell.png")
    print("coins:")
    print(score(data + "coins.png", otsu_ref(coins), 1, min_area=1000, min_lifetime=30))
    print("cell:")
    print(score(data + "cell.png", otsu_ref(cell, min_size=2000), 1, min_area=1000, min_lifetime=30, roundness=70))
    hub = io.imread(data + "hubble_deep_field.jpg", as_gray=True)
    hub8 = np.rint(hub * 255).astype(np.uint8)
    print("hubble (Otsu on luma, objects >= 50 px):")
    print(score(data + "hubble_deep_field.jpg", otsu_ref(hub8, min_size=50), 1, min_area=50, min_lifetime=20))
    for sigma in (0.0, 1.0, 3.0, 6.0):
        plane, truth = disc_plane([5, 10, 20], sigma, True, size=96)
        print(f"light discs sigma {sigma}:", score(plane, truth, 1, min_area=20, min_lifetime=30))
        plane, truth = disc_plane([5, 10, 20], sigma, False, size=96)
        # The field is a dark object holding the dark discs: all objects, each
        # disc scored by its best.
        print(f"dark discs sigma {sigma}:", score(plane, truth, 0, outermost=False, min_area=20,
                                                  min_lifetime=30))
