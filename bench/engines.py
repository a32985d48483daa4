"""The serial and the tiled engine side by side with the peers, in one run.

Run through bench/engines.sh, which builds first. Usage:
  /usr/bin/python3 bench/engines.py --build BUILD_DIR [--repeat N] [--only NAME,...]
                                    [--tile T] [--no-peers] [--large SIDE]
Every image of bench/run.py's set (and noise 2048²) goes through the serial
sweep on one thread and the tiled engine on 1, 2, 4, 8 and every core, each
configuration in its own process with REPEAT runs inside it (medians of the
stage times, the process's peak RSS), the Betti curves of the two compared;
then OpenCV MSER and CubicalRipser (built from ../shared/peers/cubicalripser
into BUILD_DIR, outside the repository) on the same gray pixels, medians of
REPEAT runs, and every engine's time as a ratio to the faster peer.
With --large SIDE, retina upscaled to SIDE² and noise SIDE² join the set
(retina_SIDE, noise_SIDE; SIDE 16384 for the growth from 4096²: mind the
memory, some 60 B/px for retina and 200 for noise with the trees kept).
The tiled rows give B/px twice: the process's peak and what the engine
holds once its trees are released (B/px rel).
With --whole, a second table times the whole command line (decode, analysis
with `--min-area 1`, both result files) with `--engine serial` on one thread
and `--engine tiles` on 1, 2, 4, 8 and every core, medians of REPEAT
processes, peak RSS, and whether each run's files equal the serial engine's.
"""
import argparse
import hashlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peers  # noqa: E402  the PGM reader
import run  # noqa: E402  the image set and the measured child processes

# The peer's sources beside the checkout (a worktree sits one folder deeper).
PEERS_SRC = next((p for p in (os.path.join(run.ROOT, up, "shared", "peers", "cubicalripser")
                              for up in ("..", os.path.join("..", "..")))
                  if os.path.isdir(p)), None)


def build_cubicalripser(build):
    """tcubicalripser built in BUILD_DIR/peers from a copy of the peer's sources."""
    out = os.path.join(build, "peers", "cubicalripser")
    binary = os.path.join(out, "tcubicalripser")
    if not os.path.exists(binary):
        if PEERS_SRC is None:
            print("no CubicalRipser sources found: it is left out", file=sys.stderr)
            return None
        shutil.rmtree(out, ignore_errors=True)
        shutil.copytree(PEERS_SRC, out)
        subprocess.run(["make", "-C", out, "CXX=g++", "ARCHFLAGS=", "-j4", "tcubicalripser"],
                       check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
    return binary


def ripser(binary, npy):
    out, _, rss = run.run_measured([binary, "--maxdim", "1", "--output", "none", npy])
    ms = re.search(r"Total computation took ([0-9.]+) \[msec\]", out)
    if not ms:
        sys.exit("no timing from CubicalRipser:\n" + out)
    return {"total": float(ms.group(1)) / 1000.0, "rss": rss}


def engine(build, source, name, threads, tile, repeat):
    out, _, rss = run.run_measured([os.path.join(build, "bench", "bench_engines"), source, name,
                                    str(threads), str(tile), str(repeat)])
    f = run.fields(out.strip().splitlines()[-1])
    r = {k: float(f[k]) for k in ("total", "tile_pass", "merge", "shapes", "origins",
                                  "released_kb") if k in f}
    r.update(rss=rss, betti=f["betti"])
    return r


def whole(cli, path, work, engine_name, threads, repeat):
    """The command line on one image: median seconds, peak RSS in kB and the files' digest."""
    table, contours = os.path.join(work, "w.table"), os.path.join(work, "w.contours")
    argv = [cli, "analyze", path, "--min-area", "1", "--engine", engine_name, "--threads",
            str(threads), "--table", table, "--contours", contours]
    times, peak, digest = [], 0, None
    for _ in range(repeat):
        start = time.perf_counter()
        _, _, rss = run.run_measured(argv)
        times.append(time.perf_counter() - start)
        peak = max(peak, rss)
        h = hashlib.sha256()
        for f in (table, contours):
            with open(f, "rb") as fh:
                h.update(fh.read())
        if digest not in (None, h.hexdigest()):
            sys.exit("the files differ between runs: " + " ".join(argv))
        digest = h.hexdigest()
    return {"total": statistics.median(times), "rss": peak, "digest": digest}


def whole_table(cli, images, work, counts, faster, repeat):
    print("\nthe whole command line (`analyze IMAGE --min-area 1 --table T --contours C`), "
          "medians of %d processes, peak RSS" % repeat)
    print("| image | engine | threads | s | ns/px | B/px | x serial | x faster peer | files |")
    print("|---" * 9 + "|")
    differ = []
    for name, path in images:
        px = peers.load_pgm(os.path.join(work, name + ".pgm")).size
        serial = whole(cli, path, work, "serial", 1, repeat)
        rows = [("serial", 1, serial)] + [("tiles", n, whole(cli, path, work, "tiles", n, repeat))
                                          for n in counts]
        for label, n, r in rows:
            same = r["digest"] == serial["digest"]
            if not same:
                differ.append("%s %s %d" % (name, label, n))
            peer = faster.get(name)
            print("| %s | %s | %d | %.3f | %.0f | %.0f | %.2f | %s | %s |" % (
                name, label, n, r["total"], 1e9 * r["total"] / px, r["rss"] * 1024.0 / px,
                serial["total"] / r["total"], "%.2f" % (r["total"] / peer) if peer else "-",
                "same" if same else "DIFFER"))
        sys.stdout.flush()
    return differ


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--only", default="")
    ap.add_argument("--tile", type=int, default=0, help="tile side (0: the default)")
    ap.add_argument("--no-peers", action="store_true")
    ap.add_argument("--whole", action="store_true",
                    help="also time the whole command line on both engines")
    ap.add_argument("--large", type=int, default=0, metavar="SIDE",
                    help="add retina upscaled to SIDE² and noise SIDE²")
    args = ap.parse_args()
    import numpy as np
    work = os.path.join(args.build, "bench-work")
    os.makedirs(work, exist_ok=True)
    images = run.build_images(os.path.join(args.build, "bench-images"))
    noise2048 = os.path.join(args.build, "bench-images", "noise_2048.png")
    if not os.path.exists(noise2048):
        run.write_png(noise2048, np.random.default_rng(run.NOISE_SEED).integers(
            0, 256, (2048, 2048), np.uint8))
    images.append(("noise_2048", noise2048))
    if args.large:
        side = args.large
        for name, make in (
                ("retina_%d" % side, lambda: cv2.resize(skimage.data.retina(), (side, side),
                                                        interpolation=cv2.INTER_CUBIC)),
                ("noise_%d" % side, lambda: np.random.default_rng(run.NOISE_SEED).integers(
                    0, 256, (side, side), np.uint8))):
            if args.only and name not in args.only.split(","):
                continue
            path = os.path.join(args.build, "bench-images", name + ".png")
            if not os.path.exists(path):
                import cv2
                import skimage.data
                run.write_png(path, make())
            images.append((name, path))
    if args.only:
        images = [i for i in images if i[0] in args.only.split(",")]
    cli = os.path.join(args.build, "tools", "toposweep", "toposweep")
    ripser_bin = None if args.no_peers else build_cubicalripser(args.build)
    cores = len(os.sched_getaffinity(0))
    counts = sorted({1, 2, 4, 8, cores})
    print("serial sweep and tiled engine (tile %s), medians of %d runs in one process each, "
          "peak RSS per process; the peers' compute time, medians of %d" %
          (args.tile or "default", args.repeat, args.repeat))
    print("| image | Mpx | engine | threads | tile pass | merge | shapes | origins | total s |"
          " ns/px | B/px | B/px rel | x serial | x faster peer |")
    print("|---" * 14 + "|")
    mismatches = []
    faster_of = {}
    for name, path in images:
        pgm = os.path.join(work, name + ".pgm")
        subprocess.run([cli, "gray", path, "-o", pgm], check=True, stdin=subprocess.DEVNULL)
        plane = peers.load_pgm(pgm)
        px = plane.size
        faster = None
        peer_cells = []
        if not args.no_peers:
            mser = run.median_run(args.repeat, lambda: run.peer("mser", pgm))
            peer_cells.append("MSER %.3f s" % mser["total"])
            faster = mser["total"]
            if ripser_bin:
                npy = os.path.join(work, name + "_f64.npy")
                np.save(npy, plane.astype(np.float64))
                cr = run.median_run(args.repeat, lambda: ripser(ripser_bin, npy))
                peer_cells.append("CubicalRipser %.3f s" % cr["total"])
                faster = min(faster, cr["total"])
                os.unlink(npy)
        faster_of[name] = faster
        serial = engine(args.build, pgm, "serial", 1, 0, args.repeat)
        rows = [("serial", 1, serial)]
        for n in counts:
            rows.append(("tiles", n, engine(args.build, pgm, "tiles", n, args.tile, args.repeat)))
        for label, n, r in rows:
            if r["betti"] != serial["betti"]:
                mismatches.append("%s %s %d" % (name, label, n))
            cell = lambda k: "%.3f" % r[k] if k in r else "-"
            released = "%.0f" % (r["released_kb"] * 1024.0 / px) if "released_kb" in r else "-"
            print("| %s | %.2f | %s | %d | %s | %s | %s | %s | %.3f | %.0f | %.0f | %s | %.2f | %s |"
                  % (name, px / 1e6, label, n, cell("tile_pass"), cell("merge"), cell("shapes"),
                     cell("origins"), r["total"], 1e9 * r["total"] / px, r["rss"] * 1024.0 / px,
                     released,
                     serial["total"] / r["total"],
                     "%.2f" % (r["total"] / faster) if faster else "-"))
        if peer_cells:
            print("|  |  | peers: %s |  |  |  |  |  |  |  |  |  |  |  |" % ", ".join(peer_cells))
        sys.stdout.flush()
    if mismatches:
        sys.exit("BETTI CURVES DIFFER: " + ", ".join(mismatches))
    print("\nthe Betti curves of every configuration equal the serial engine's")
    if args.whole:
        differ = whole_table(cli, images, work, counts, faster_of, args.repeat)
        if differ:
            sys.exit("FILES DIFFER FROM THE SERIAL ENGINE'S: " + ", ".join(differ))
        print("\nthe files of every configuration equal the serial engine's")


if __name__ == "__main__":
    main()
