"""Times the ImageJ plugin against the command line on hubble_deep_field tiled
to 4096 x 4096 (16.8 MP, RGB PNG), with ImageJ's own Analyze Particles on the
same image thresholded beside them.

Usage: /usr/bin/python3 bench/imagej.py --build DIR [--repeat N] [--out DIR]
DIR is a build tree with the command line, the library and the plugin's jar
(bench/imagej.sh makes an optimised one). Each figure is the median of N runs,
on one thread:
  command line: the whole process: decoding, analysis, measures and CSV;
  decoding: `toposweep gray` on the image, the part of the command line's
    time the plugin does not have (ImageJ has the image open);
  plugin: Find Objects on the open image in one ImageJ session, after a
    warm-up run: conversion, analysis, measures, Results table, ROI Manager;
  Analyze Particles: Otsu threshold (light objects) set once, the particle
    analysis alone timed, with display, clear and add (the ROI Manager).
The lineage rules are timed on a 2048 x 2048 crop: on the whole image they
take minutes.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
from PIL import Image

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
IJ_JAR = "/usr/share/java/ij.jar"
# (name, side of the image, the plugin's macro options); the command line gets the same.
RUNS = [("host rules, demo filters", 4096, "min_area=1000 min_lifetime=30 roundness=70 rules=host outline=start"),
        ("host rules, small objects", 4096, "min_area=30 min_lifetime=20 rules=host outline=start"),
        ("lineage rules, demo filters", 2048, "min_area=1000 min_lifetime=30 roundness=70 rules=lineage outline=stable")]
CLI_OPTION = {"min_area": "--min-area", "min_lifetime": "--min-lifetime", "roundness": "--roundness",
              "rules": "--rules", "outline": "--outline-at"}

MACRO = r"""
args = split(getArgument(), "|");
open(args[0]);
repeat = parseInt(args[2]);
for (i = 0; i <= repeat; i++) {
  roiManager("reset");
  t0 = getTime();
  run("Find Objects...", args[1] + " clear_results");
  t = getTime() - t0;
  if (i > 0) print("plugin_ms " + t + " objects " + nResults + " rois " + roiManager("count"));
}
run("8-bit");
setAutoThreshold("Otsu dark");
for (i = 0; i <= repeat; i++) {
  roiManager("reset");
  t0 = getTime();
  run("Analyze Particles...", "size=" + args[3] + "-Infinity display clear add");
  t = getTime() - t0;
  if (i > 0) print("particles_ms " + t + " objects " + nResults);
}
"""


def make_image(path, side):
    h = np.asarray(Image.open(os.path.join(ROOT, "data", "hubble_deep_field.jpg")).convert("RGB"))
    reps = (-(-side // h.shape[0]), -(-side // h.shape[1]), 1)
    Image.fromarray(np.ascontiguousarray(np.tile(h, reps)[:side, :side])).save(path)


def timed(argv):
    start = time.perf_counter()
    subprocess.run(argv, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def imagej(build, image, options, repeat, min_size, work):
    home = tempfile.mkdtemp(dir=work)
    os.mkdir(os.path.join(home, "plugins"))
    os.symlink(os.path.join(build, "tools", "imagej", "Toposweep_.jar"),
               os.path.join(home, "plugins", "Toposweep_.jar"))
    macro = os.path.join(work, "bench.ijm")
    with open(macro, "w") as f:
        f.write(MACRO)
    out = subprocess.run(
        ["xvfb-run", "-a", "java", "-Xmx8g", "-Duser.home=" + home, "-Dplugins.dir=" + home,
         "-Dtoposweep.library=" + os.path.join(build, "src", "libtoposweep.so"), "-jar", IJ_JAR,
         "-batch", macro, "|".join([image, options, str(repeat), str(min_size)])],
        check=True, capture_output=True, text=True, stdin=subprocess.DEVNULL).stdout
    runs = {"plugin_ms": [], "particles_ms": []}
    counts = {}
    for line in out.splitlines():
        words = line.split()
        if words and words[0] in runs:
            runs[words[0]].append(float(words[1]) / 1000)
            counts[words[0]] = " ".join(words[2:])
    if not all(runs.values()):
        sys.exit("ImageJ did not report its times:\n" + out)
    return runs, counts


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--out", default=None)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    work = a.out or tempfile.mkdtemp(prefix="ts-imagej-bench-")
    os.makedirs(work, exist_ok=True)
    cli = os.path.join(build, "tools", "toposweep", "toposweep")
    print("hubble_deep_field tiled, RGB PNG, medians of %d runs, one thread" % a.repeat)
    rules = "--rules" in subprocess.run([cli, "--help-all"], capture_output=True, text=True).stdout
    for name, side, options in RUNS:
        if not rules:  # a library without a choice of rules has the host rules alone
            if "rules=lineage" in options:
                continue
            options = options.replace(" rules=host", "")
        image = os.path.join(work, "hubble_tiled_%d.png" % side)
        if not os.path.exists(image):
            make_image(image, side)
        decode = statistics.median(
            timed([cli, "gray", image, "-o", os.path.join(work, "gray.pgm")]) for _ in range(a.repeat))
        argv = [cli, image, "--csv", os.path.join(work, "cli.csv")]
        for word in options.split():
            key, _, value = word.partition("=")
            argv += [CLI_OPTION[key], value]
        cli_s = statistics.median(timed(argv) for _ in range(a.repeat))
        rows = sum(1 for _ in open(os.path.join(work, "cli.csv"))) - 1
        min_size = options.split()[0].split("=")[1]
        runs, counts = imagej(build, image, options, a.repeat, min_size, work)
        plugin = statistics.median(runs["plugin_ms"])
        particles = statistics.median(runs["particles_ms"])
        print("%s, %d x %d (%s):" % (name, side, side, options))
        print("  command line        %7.2f s  %d objects; decoding %.2f s of it" % (cli_s, rows, decode))
        print("  plugin Find Objects %7.2f s  %s  (%+.1f %% of the command line, %+.1f %% of it "
              "less decoding)" % (plugin, counts["plugin_ms"], 100 * (plugin / cli_s - 1),
                                  100 * (plugin / (cli_s - decode) - 1)))
        print("  Analyze Particles   %7.2f s  %s  (Otsu, size >= %s)"
              % (particles, counts["particles_ms"], min_size))

if __name__ == "__main__":
    main()
