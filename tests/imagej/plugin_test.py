#!/usr/bin/python3
"""Runs the installed ImageJ plugin inside ImageJ (a -batch macro under a virtual
display) and checks what it makes against the command line on the same image.

Usage: plugin_test.py CASE IJ_JAR PREFIX CLI DATA_DIR [HELPER_JAR...]
  PREFIX is an installed tree; its jar is linked into a fresh plugins folder,
  so that the plugin finds the library of its own prefix, with the helper jars.
"""
import csv
import math
import os
import signal
import subprocess
import sys
import tempfile

import numpy as np
import tifffile
from PIL import Image

HERE = os.path.dirname(os.path.abspath(__file__))
CASE, IJ_JAR, PREFIX, CLI, DATA = sys.argv[1:6]
HELPERS = sys.argv[6:]
# A library with a choice of rules: the command line's default then is lineage, outline stable.
RULES = "--rules" in subprocess.run([CLI, "--help-all"], capture_output=True, text=True).stdout
JAR = os.path.join(PREFIX, "share", "toposweep", "imagej", "Toposweep_.jar")
WORK = tempfile.mkdtemp(prefix="ts-imagej-")
DEMO = "min_area=1000 min_lifetime=30 roundness=70"

# Macro keys of the plugin and the command line's options for them; flags have no value.
OPTIONS = {"min_area": "--min-area", "min_lifetime": "--min-lifetime", "roundness": "--roundness",
           "min_volume": "--min-volume", "outline": "--outline-at", "levels": "--levels",
           "band": "--band", "rules": "--rules", "outermost": "--outermost", "exclude_border": "--exclude-border"}
PLUGIN_ONLY = {"kinds", "clear_results", "overlay", "pixel_units"}
# Columns ImageJ adds besides the command line's: row numbers, the ROI's name, the slice.
EXTRA_COLUMNS = {" ", "Label", "slice"}


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def imagej(macro, argument, java_options=()):
    """Standard output of ImageJ running `macro` with `argument`, the plugin installed."""
    home = tempfile.mkdtemp(dir=WORK)
    os.mkdir(os.path.join(home, "plugins"))
    for jar in [JAR] + HELPERS:
        os.symlink(jar, os.path.join(home, "plugins", os.path.basename(jar)))
    cmd = ["xvfb-run", "-a", "java", "-Duser.home=" + home, "-Dplugins.dir=" + home,
           *java_options, "-jar", IJ_JAR, "-batch", macro, argument]
    # A session of its own, so that a run waiting on a dialog is ended whole.
    run = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           stdin=subprocess.DEVNULL, start_new_session=True)
    try:
        out, err = run.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        os.killpg(run.pid, signal.SIGKILL)
        out, err = run.communicate()
        fail("ImageJ did not finish (a dialog waiting?):\n%s%s" % (out, err))
    if run.returncode != 0:
        fail("ImageJ exited with %d:\n%s%s" % (run.returncode, out, err))
    return out


def find_objects(image, options, setup=""):
    """Runs the command; returns the Results rows and the ROIs as (name, slice) pairs."""
    results = os.path.join(WORK, "results%d.csv" % len(os.listdir(WORK)))
    out = imagej(os.path.join(HERE, "find_objects.ijm"),
                 "|".join([image, setup or "none", options + " clear_results", results]))
    lines = out.splitlines()
    counts = [l for l in lines if l.startswith("rois ")]
    if not counts or not os.path.exists(results):
        fail("the macro did not finish:\n" + out)
    rois = [tuple(l.split("\t")[1:]) for l in lines if l.startswith("roi\t")]
    if len(rois) != int(counts[0].split()[1]):
        fail("roiManager count %s but %d ROIs listed" % (counts[0], len(rois)))
    overlay = [int(l.split()[1]) for l in lines if l.startswith("overlay ")]
    if overlay != [len(rois) if "overlay" in options.split() else 0]:
        fail("overlay of %s outlines for %d ROIs (options %s)" % (overlay, len(rois), options))
    return read_csv(results), rois


def read_csv(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def cli_rows(image, options, extra=()):
    """The command line's CSV rows for an image, with the plugin's macro options."""
    args = [CLI, image]
    for word in options.split():
        key, _, value = word.partition("=")
        if key in PLUGIN_ONLY:
            continue
        args += [OPTIONS[key]] + ([value] if value else [])
    out = os.path.join(WORK, "cli%d.csv" % len(os.listdir(WORK)))
    subprocess.run(args + list(extra) + ["--csv", out], check=True, stdin=subprocess.DEVNULL)
    return read_csv(out)


def number(text):
    t = {"true": "1", "false": "0", "": "NaN"}.get(text, text)
    try:
        return float(t)
    except ValueError:
        return None


def same(a, b):
    """ImageJ's value (3 decimals) against the command line's (10 digits)."""
    x, y = number(a), number(b)
    if x is None or y is None:
        return a == b
    if math.isnan(x) or math.isnan(y):
        return math.isnan(x) and math.isnan(y)
    return abs(x - y) <= 5.001e-4 + 1e-9 * abs(y)


def compare(ij, cli, what, shift=(0, 0)):
    """Every command line row equals ImageJ's row, column for column."""
    if len(ij) != len(cli):
        fail("%s: %d rows in ImageJ, %d from the command line" % (what, len(ij), len(cli)))
    if not cli:
        fail("%s: no objects to compare" % what)
    extra = set(ij[0]) - set(cli[0]) - EXTRA_COLUMNS
    missing = set(cli[0]) - set(ij[0])
    if extra or missing:
        fail("%s: columns only in ImageJ %s, only in the CSV %s" % (what, extra, missing))
    for i, (r, c) in enumerate(zip(ij, cli)):
        for col, value in c.items():
            expected = value
            if shift != (0, 0) and col.endswith(("_x", "_y")) and col.startswith(("centroid", "bbox")):
                expected = str(float(value) + shift[col.endswith("_y")])
            if not same(r[col], expected):
                fail("%s: row %d column %s: ImageJ %s, command line %s" % (what, i + 1, col, r[col], expected))


def check_rois(rows, rois, what):
    """One ROI per row, named by slice (in a stack), object number and kind, on its slice."""
    if len(rois) != len(rows):
        fail("%s: %d ROIs for %d rows" % (what, len(rois), len(rows)))
    for r, (name, position) in zip(rows, rois):
        slice_part = "%04d-" % int(r["slice"]) if "slice" in r else ""
        expected = "%s%04d-%s" % (slice_part, int(r["object"]), r["kind"])
        if name != expected:
            fail("%s: ROI %s for the row of %s" % (what, name, expected))
        if "slice" in r and int(position) != int(r["slice"]):
            fail("%s: ROI %s is on slice %s" % (what, name, position))


def case_coins():
    coins = os.path.join(DATA, "coins.png")
    # ImageJ's RGB Color of the gray coins, against the command line on the same RGB file.
    rgb = os.path.join(WORK, "coins_rgb.png")
    Image.open(coins).convert("RGB").save(rgb)
    for options, setup in [(DEMO + " outermost", ""), (DEMO + " outermost overlay", "rgb"),
                           ("min_area=200 min_lifetime=20 outline=end exclude_border", ""),
                           ("min_area=200 min_lifetime=20 kinds=dark", "")] + \
            [("min_area=200 min_lifetime=20 rules=host outline=start", "")] * RULES:
        rows, rois = find_objects(coins, options, setup)
        cli = cli_rows(rgb if setup == "rgb" else coins, options)
        if "kinds=dark" in options:
            cli = [r for r in cli if r["kind"] == "dark"]
        what = "coins %s %s" % (options, setup)
        compare(rows, cli, what)
        check_rois(rows, rois, what)


def case_calibrated():
    # 2 pixels a millimetre: 250 mm^2 is 1000 pixels; the filters are given in mm.
    coins = os.path.join(DATA, "coins.png")
    for mine, theirs in [("min_area=250 min_lifetime=30 roundness=70 outermost", DEMO + " outermost"),
                         ("min_area=250 min_lifetime=20", "min_area=1000 min_lifetime=20"),
                         ("min_lifetime=20 min_volume=50000", "min_lifetime=20 min_volume=200000")]:
        rows, rois = find_objects(coins, mine, "scale distance=2 known=1 unit=mm")
        cli = cli_rows(coins, theirs, ["--pixel-size", "0.5", "--unit", "mm"])
        compare(rows, cli, "calibrated coins " + mine)
        check_rois(rows, rois, "calibrated coins " + mine)


def case_selection():
    coins = os.path.join(DATA, "coins.png")
    crop = os.path.join(WORK, "crop.png")
    Image.open(coins).crop((100, 50, 300, 250)).save(crop)
    options = "min_area=500 min_lifetime=30"
    rows, rois = find_objects(coins, options, "rect 100,50,200,200")
    compare(rows, cli_rows(crop, options), "rectangle selection", shift=(100, 50))
    check_rois(rows, rois, "rectangle selection")


def case_colour():
    # A colour crop of the galaxies, lossless, so both read the same samples.
    png = os.path.join(WORK, "galaxies.png")
    Image.open(os.path.join(DATA, "hubble_deep_field.jpg")).convert("RGB").crop(
        (200, 200, 520, 480)).save(png)
    # The same with a palette: ImageJ opens it as 8-bit with a colour table.
    palette = os.path.join(WORK, "palette.png")
    Image.open(png).quantize(64).save(palette)
    for image, options in [(png, "min_area=30 min_lifetime=20"),
                           (png, "min_area=30 min_lifetime=20 band=red"),
                           (palette, "min_area=30 min_lifetime=20")]:
        what = "colour %s %s" % (os.path.basename(image), options)
        rows, rois = find_objects(image, options)
        compare(rows, cli_rows(image, options), what)
        check_rois(rows, rois, what)


def case_stack():
    # Three 16-bit slices of different ranges, each with objects of its own.
    coins = np.asarray(Image.open(os.path.join(DATA, "coins.png")), dtype=np.uint16)
    slices = [coins * 257, np.flipud(coins) * 100 + 1000, np.fliplr(coins) * 40 + 20000]
    stack = os.path.join(WORK, "stack.tif")
    tifffile.imwrite(stack, np.stack(slices), imagej=True)
    # Each slice alone, as it is stored and as floats (what ImageJ's 32-bit makes of it).
    singles = {"": [], "32-bit": []}
    for n, s in enumerate(slices, 1):
        for setup, samples in [("", s), ("32-bit", s.astype(np.float32))]:
            singles[setup].append(os.path.join(WORK, "slice%d%s.tif" % (n, setup)))
            tifffile.imwrite(singles[setup][-1], samples)
    options = "min_area=500 min_lifetime=20 outermost"
    for setup in ["", "32-bit"]:
        rows, rois = find_objects(stack, options, setup)
        check_rois(rows, rois, "stack " + setup)
        for n, single in enumerate(singles[setup], 1):
            mine = [r for r in rows if int(r["slice"]) == n]
            compare(mine, cli_rows(single, options), "%s stack slice %d" % (setup, n))
        if sorted({int(r["slice"]) for r in rows}) != [1, 2, 3]:
            fail("stack: slices without objects")


def case_errors():
    coins = os.path.join(DATA, "coins.png")
    missing = os.path.join(WORK, "no", "libtoposweep.so")
    macro = os.path.join(WORK, "errors.ijm")
    for script, java, expected in [
        ('open("%s"); run("Find Objects...", "min_area=10"); print("went on");' % coins,
         ["-Dtoposweep.library=" + missing], ["Looked at:", missing, "-Dtoposweep.library"]),
        ('run("Find Objects...", "min_area=10"); print("went on");', [], ["There is no image open."]),
    ]:
        with open(macro, "w") as f:
            f.write(script)
        out = imagej(macro, "", java)
        for text in expected:
            if text not in out:
                fail("error message without %r:\n%s" % (text, out))
        if "went on" in out:
            fail("the macro was not aborted:\n" + out)


def case_recorded():
    # The dialog filled in as a user would: numbers, choices, then checkboxes in dialog order.
    coins = os.path.join(DATA, "coins.png")
    recorded, replayed = os.path.join(WORK, "recorded.csv"), os.path.join(WORK, "replayed.csv")
    dialog = "1000,30,70,0;%s,both,auto,gray;true,false,false,true" % (
        "stable,lineage" if RULES else "start")
    out = imagej(os.path.join(HERE, "record.ijm"), "|".join([coins, dialog, recorded, replayed]))
    line = [l for l in out.splitlines() if l.startswith("recorded\t")]
    expected = 'run("Find Objects...", "min_area=1000 min_lifetime=30 roundness=70 min_volume=0 ' \
               '%s kinds=both levels=auto band=gray outermost clear_results");' % (
                   "outline=stable rules=lineage" if RULES else "outline=start")
    if not line or line[0].split("\t", 1)[1] != expected:
        fail("recorded line %r, not %r:\n%s" % (line, expected, out))
    counts = [l for l in out.splitlines() if "rois " in l]
    rows, again = read_csv(recorded), read_csv(replayed)
    compare(rows, cli_rows(coins, DEMO + " outermost"), "recorded run")
    if rows != again:
        fail("the replayed line gives another table")
    if counts != ["rois %d" % len(rows), "replayed rois %d" % len(rows)]:
        fail("ROI counts %s for %d rows" % (counts, len(rows)))


CASES = {name[5:]: f for name, f in globals().items() if name.startswith("case_")}
if CASE not in CASES:
    fail("no case %s; cases: %s" % (CASE, ", ".join(CASES)))
CASES[CASE]()
print("ok")
