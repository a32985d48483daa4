"""Times the ImageJ plugin against the command line on a 16.8 MP image, with
ImageJ's own Analyze Particles on the same image thresholded beside them.

Usage: /usr/bin/python3 bench/imagej.py --build DIR [--repeat N] [--out DIR]
DIR is a build tree with the command line, the library and the plugin's jar
(bench/imagej.sh makes an optimised one). The image is hubble_deep_field
tiled to 4096 x 4096 (RGB PNG). Each figure is the median of N runs:
  command line: the whole process, decoding, analysis and CSV (wall time);
  plugin: Find Objects in one ImageJ session on the open image (conversion,
    analysis, measures, Results table, ROI Manager), the first run a warm-up;
  analysis only: the plugin's run with the ROI Manager and the table left out
    is not separable, so the command line's decode time (toposweep gray) is
    shown too, to set the plugin against the command line's analysis alone;
  Analyze Particles: Otsu threshold (light objects) set once, the particle
    analysis alone timed, its outlines added to the ROI Manager.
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
FILTERS = [("demo", "min_area=1000 min_lifetime=30 roundness=70"),
           ("small", "min_area=30 min_lifetime=20")]
CLI_OPTION = {"min_area": "--min-area", "min_lifetime": "--min-lifetime", "roundness": "--roundness"}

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


def make_image(path):
    h = np.asarray(Image.open(os.path.join(ROOT, "data", "hubble_deep_field.jpg")).convert("RGB"))
    reps = (-(-4096 // h.shape[0]), -(-4096 // h.shape[1]), 1)
    Image.fromarray(np.ascontiguousarray(np.tile(h, reps)[:4096, :4096])).save(path)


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
    image = os.path.join(work, "hubble_tiled_4096.png")
    if not os.path.exists(image):
        make_image(image)
    cli = os.path.join(build, "tools", "toposweep", "toposweep")
    decode = statistics.median(
        timed([cli, "gray", image, "-o", os.path.join(work, "gray.pgm")]) for _ in range(a.repeat))
    print("image %s (4096 x 4096 RGB), medians of %d runs, one thread" % (image, a.repeat))
    print("command line decode and gray (toposweep gray): %.2f s" % decode)
    for name, options in FILTERS:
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
        print("%s (%s):" % (name, options))
        print("  command line          %7.2f s  %d objects (%.2f s less decoding)"
              % (cli_s, rows, cli_s - decode))
        print("  plugin Find Objects   %7.2f s  %s  (%+.1f %% of the command line)"
              % (plugin, counts["plugin_ms"], 100 * (plugin / cli_s - 1)))
        print("  Analyze Particles     %7.2f s  %s  (Otsu, size >= %s)"
              % (particles, counts["particles_ms"], min_size))


if __name__ == "__main__":
    main()
