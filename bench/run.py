"""The benchmark: builds the image set, runs the full analysis on every image
(each run in its own process), the two peer methods on the same gray pixels,
checks our results against the recorded goldens and prints the tables.

Run through bench/run.sh, which builds first. Usage:
  /usr/bin/python3 bench/run.py --build BUILD_DIR [--repeat N] [--only NAME,...]
                                [--timed demo,every] [--no-peers] [--no-threads]
                                [--record]
--timed names the filter settings that are timed (each also checked against
the goldens): demo (1000, 30, 70, 0) and every (--min-area 1); both by default.
"""
import argparse
import hashlib
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
GOLDEN = os.path.join(ROOT, "tests", "golden", "images.txt")
# Filters of the timed runs: min_area, min_lifetime, roundness_limit, min_volume;
# the demo's filters, and every object asked for.
FILTERS = (1000, 30, 70, 0)
EVERY = (1, 0, 0, 0)
TIMED = {"demo": FILTERS, "every": EVERY}
# Extra filter sets whose results are checked against the goldens (not timed).
CHECK_FILTERS = ((-1, 5, 0, 50),)
NOISE_SEED = 20240501
SAMPLES = ("coins.png", "cell.png", "hubble_deep_field.jpg")


def write_png(path, pixels):
    import cv2
    if pixels.ndim == 3:
        pixels = cv2.cvtColor(pixels, cv2.COLOR_RGB2BGR)
    tmp = path + ".tmp.png"
    if not cv2.imwrite(tmp, pixels):
        sys.exit("cannot write " + path)
    os.replace(tmp, path)


def build_images(out):
    """The image set, made deterministically; returns [(name, path)]."""
    import cv2
    import skimage.data
    os.makedirs(out, exist_ok=True)
    made = []

    def image(name, make):
        path = os.path.join(out, name + ".png")
        if not os.path.exists(path):
            write_png(path, make())
        made.append((name, path))

    retina = None

    def upscaled(side):
        nonlocal retina
        if retina is None:
            retina = skimage.data.retina()
        return cv2.resize(retina, (side, side), interpolation=cv2.INTER_CUBIC)

    def hubble_tiled():
        h = skimage.data.hubble_deep_field()
        reps = (-(-4096 // h.shape[0]), -(-4096 // h.shape[1]), 1)
        return np.ascontiguousarray(np.tile(h, reps)[:4096, :4096])

    image("retina_2048", lambda: upscaled(2048))
    image("retina_4096", lambda: upscaled(4096))
    image("hubble_tiled_4096", hubble_tiled)
    image("noise_1024",
          lambda: np.random.default_rng(NOISE_SEED).integers(0, 256, (1024, 1024), np.uint8))
    for s in SAMPLES:
        made.append((os.path.splitext(s)[0], os.path.join(ROOT, "data", s)))
    return made


def run_measured(argv, digest_stdout=False):
    """Runs a child process; returns (stdout or its digest, stderr, peak RSS in kB).

    With digest_stdout the output is streamed through SHA-256 and only its
    length and digest are kept (the trace can be gigabytes long)."""
    # time(1) reports the child's own peak: a child forked from this process
    # would count this process's resident pages (numpy, OpenCV) as its own.
    peak_file = tempfile.NamedTemporaryFile(prefix="toposweep-peak-", delete=False)
    peak_file.close()
    p = subprocess.Popen(["/usr/bin/time", "-o", peak_file.name, "-f", "%M"] + argv,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                         stdin=subprocess.DEVNULL)
    h, size, chunks = hashlib.sha256(), 0, []
    while True:
        chunk = p.stdout.read(1 << 20)
        if not chunk:
            break
        size += len(chunk)
        if digest_stdout:
            h.update(chunk)
        else:
            chunks.append(chunk)
    err = p.stderr.read().decode()
    code = p.wait()
    with open(peak_file.name) as f:
        peak = f.read().split()
    os.unlink(peak_file.name)
    if code != 0:
        sys.exit("failed (%d): %s\n%s" % (code, " ".join(argv), err))
    out = "%d:%s" % (size, h.hexdigest()) if digest_stdout else b"".join(chunks).decode()
    return out, err, int(peak[-1])


def fields(line):
    return {k: v for k, v in (kv.split("=", 1) for kv in line.split())}


def sha256(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def ours(build, path, work, filters):
    table = os.path.join(work, "table.txt")
    contours = os.path.join(work, "contours.txt")
    trace, err, rss = run_measured([os.path.join(build, "bench", "bench_pipeline"), path, table,
                                    contours] + [str(f) for f in filters], digest_stdout=True)
    f = fields(err.strip().splitlines()[-1])
    result = {k: float(f[k]) for k in ("decode", "sweep", "select", "contours", "files", "total")}
    result.update(rss=rss, nodes=int(f["nodes"]),
                  digest="%s %s %s %s %s" % (f["components"], f["holes"], sha256(table),
                                             sha256(contours), trace))
    return result


def peer(method, pgm):
    out, _, rss = run_measured(["/usr/bin/python3", os.path.join(ROOT, "bench", "peers.py"),
                                method, pgm])
    return {"total": float(fields(out)["seconds"]), "rss": rss}


def median_run(n, fn):
    runs = [fn() for _ in range(n)]
    med = {k: statistics.median(r[k] for r in runs) for k in runs[0]
           if isinstance(runs[0][k], float)}
    med["rss"] = max(r["rss"] for r in runs)
    for k in runs[0]:
        if k not in med:
            med[k] = runs[0][k]
            if any(r[k] != runs[0][k] for r in runs):
                sys.exit("results differ between runs: " + k)
    return med


def read_golden():
    golden = {}
    if os.path.exists(GOLDEN):
        with open(GOLDEN) as f:
            for line in f:
                if line.strip() and not line.startswith("#"):
                    key, digest = line.split(" ", 1)
                    golden[key] = digest.strip()
    return golden


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", required=True)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--only", default="")
    ap.add_argument("--timed", default="demo,every",
                    help="filter settings to time: demo, every or both")
    ap.add_argument("--no-peers", action="store_true")
    ap.add_argument("--no-threads", action="store_true",
                    help="skip the table of the 4096^2 images on 1 to 8 threads")
    ap.add_argument("--record", action="store_true", help="record the goldens anew")
    args = ap.parse_args()
    timed = [(k, TIMED[k]) for k in args.timed.split(",")]
    checked = [f for f in TIMED.values() if f not in dict(timed).values()] + list(CHECK_FILTERS)
    out = os.path.join(args.build, "bench-images")
    work = os.path.join(args.build, "bench-work")
    os.makedirs(work, exist_ok=True)
    images = build_images(out)
    if args.only:
        wanted = args.only.split(",")
        images = [i for i in images if i[0] in wanted]
    cli = os.path.join(args.build, "tools", "toposweep", "toposweep")
    golden = read_golden()
    recorded = dict(golden)
    mismatches = []
    rows = []
    for name, path in images:
        pgm = os.path.join(work, name + ".pgm")
        subprocess.run([cli, "gray", path, "-o", pgm], check=True, stdin=subprocess.DEVNULL)
        with open(pgm, "rb") as f:
            header = f.read(64).split()
        pixels = int(header[1]) * int(header[2])
        print("%s: %d pixels" % (name, pixels), file=sys.stderr, flush=True)
        r = {}
        checks = []
        for label, flt in timed:
            r[label] = median_run(args.repeat, lambda: ours(args.build, path, work, flt))
            print("  ours, %s filters: %.2f s, %.0f MB" % (label, r[label]["total"],
                                                           r[label]["rss"] / 1024.0),
                  file=sys.stderr, flush=True)
            checks.append(("%s@%s" % (name, ",".join(map(str, flt))), r[label]["digest"]))
        for flt in checked:
            checks.append(("%s@%s" % (name, ",".join(map(str, flt))),
                           ours(args.build, path, work, flt)["digest"]))
        for key, digest in checks:
            recorded[key] = digest
            if args.record:
                continue
            if key not in golden:
                print("  no golden recorded for " + key, file=sys.stderr, flush=True)
            elif golden[key] != digest:
                mismatches.append(key)
        peers = {}
        if not args.no_peers:
            for method in ("mser", "gudhi"):
                peers[method] = median_run(args.repeat, lambda: peer(method, pgm))
                print("  %s: %.2f s, %.0f MB" % (method, peers[method]["total"],
                                                 peers[method]["rss"] / 1024.0),
                      file=sys.stderr, flush=True)
        rows.append((name, pixels, r, peers))
    if args.record:
        notes = []
        if os.path.exists(GOLDEN):
            with open(GOLDEN) as f:
                notes = [line for line in f if line.startswith("#")]
        with open(GOLDEN, "w") as f:
            f.writelines(notes or ["# image@filters components holes sha256(table)"
                                   " sha256(contours) trace_bytes:sha256(trace)\n"])
            for key in sorted(recorded):
                f.write("%s %s\n" % (key, recorded[key]))
    for label, flt in timed:
        report([(name, px, r[label], peers) for name, px, r, peers in rows], flt,
               args.repeat)
    cores = bench_cores()
    large = [(name, path) for name, path in images if name.endswith("_4096")]
    if large and not args.no_threads:
        threads_table(args.build, large, args.repeat, cores)
    batch(args.build, max(3, args.repeat), cores)
    if args.record:
        print("\ngoldens recorded in " + GOLDEN)
    elif mismatches:
        print("\nGOLDEN MISMATCH: " + ", ".join(mismatches))
        sys.exit(1)
    else:
        print("\nall results equal the goldens")


def report(rows, filters, repeat):
    print("\nfilters %s, median of %d runs, peak RSS the largest; seconds" % (filters, repeat))
    print("| image | Mpx | decode | sweep | aggr+select | contours | files | total | peak MB |"
          " B/px | nodes/px | MSER s | x MSER | x MSER mem | GUDHI s | x GUDHI | x GUDHI mem |")
    print("|---" * 17 + "|")
    for name, px, r, peers in rows:
        cells = [name, "%.2f" % (px / 1e6), "%.3f" % r["decode"], "%.3f" % r["sweep"],
                 "%.3f" % r["select"], "%.3f" % r["contours"], "%.3f" % r["files"],
                 "%.3f" % r["total"], "%.0f" % (r["rss"] / 1024.0),
                 "%.0f" % (r["rss"] * 1024.0 / px), "%.2f" % (r["nodes"] / px)]
        for m in ("mser", "gudhi"):
            if m in peers:
                p = peers[m]
                cells += ["%.2f" % p["total"], "%.2f" % (r["total"] / p["total"]),
                          "%.2f" % (r["rss"] / p["rss"])]
            else:
                cells += ["-", "-", "-"]
        print("| " + " | ".join(cells) + " |")
    by = {name: r for name, _, r, _ in rows}
    if "retina_2048" in by and "retina_4096" in by:
        a, b = by["retina_2048"], by["retina_4096"]
        print("\nscale 2048^2 -> 4096^2 (retina): time x%.2f, memory x%.2f" %
              (b["total"] / a["total"], b["rss"] / a["rss"]))


def pinned(argv, cores):
    """argv run on the given CPUs (taskset), so that ratios compare like with like."""
    return ["taskset", "-c", ",".join(map(str, cores))] + argv


def bench_cores(count=4):
    """The first `count` CPUs this process may run on."""
    return sorted(os.sched_getaffinity(0))[:count]


def threads_table(build, images, repeat, cores):
    """One analysis on 1, 2, 4 and 8 threads of the same cores, --min-area 1."""
    tool = os.path.join(build, "bench", "bench_threads")
    work = os.path.join(build, "bench-work")
    counts = (1, 2, 4, 8)
    print("\none image on 1, 2, 4 and 8 threads of the same %d cores (%s), --min-area 1, "
          "median of %d runs taking turns; seconds" % (len(cores), ",".join(map(str, cores)),
                                                        repeat))
    print("| image | threads | decode | sweep | aggr+select | contours | files | total |"
          " x 1 thread |")
    print("|---" * 9 + "|")
    mismatches = []
    for name, path in images:
        runs = {n: [] for n in counts}
        digests = {}
        for _ in range(repeat):
            for n in counts:
                table = os.path.join(work, "threads-table.txt")
                contours = os.path.join(work, "threads-contours.txt")
                _, err, _ = run_measured(pinned([tool, str(n), path, table, contours, "1", "0",
                                                 "0", "0"], cores))
                runs[n].append(fields(err.strip().splitlines()[-1]))
                digests.setdefault(n, set()).add(sha256(table) + sha256(contours))
        if any(d != digests[1] or len(d) != 1 for d in digests.values()):
            mismatches.append(name)
        med = {n: {k: statistics.median(float(r[k]) for r in runs[n])
                   for k in ("decode", "sweep", "select", "contours", "files", "total")}
               for n in counts}
        for n in counts:
            m = med[n]
            print("| %s | %d | %.3f | %.3f | %.3f | %.3f | %.3f | %.3f | %.2f |" %
                  (name, n, m["decode"], m["sweep"], m["select"], m["contours"], m["files"],
                   m["total"], med[1]["total"] / m["total"]))
        one = med[1]
        print("|  | share at 1 thread | %.0f%% | %.0f%% | %.0f%% | %.0f%% | %.0f%% |  |  |" %
              tuple(100 * one[k] / one["total"]
                    for k in ("decode", "sweep", "select", "contours", "files")))
    if mismatches:
        sys.exit("results differ between thread counts: " + ", ".join(mismatches))
    print("identical result files on every thread count")


def batch(build, repeat, cores):
    # The three samples in turn, whose largest image bounds the speed-up of
    # 4 jobs near 3.2, and 16 of that largest one, which shows how jobs scale.
    mixed = [os.path.join(ROOT, "data", SAMPLES[i % 3]) for i in range(16)]
    largest = max(mixed, key=os.path.getsize)
    batch_run(build, repeat, cores, "16 sample images", mixed)
    batch_run(build, repeat, cores, "16 x " + os.path.basename(largest), [largest] * 16)


def batch_run(build, repeat, cores, title, images):
    tool = os.path.join(build, "bench", "bench_batch")
    jobs = (1, 2, 4)
    secs = {n: [] for n in jobs}
    # A batch is short and shares the machine: the job counts take turns on
    # the same cores, and the medians are compared.
    for _ in range(repeat):
        for n in jobs:
            out, _, _ = run_measured(pinned([tool, str(n)] + [str(f) for f in FILTERS[:3]] +
                                            images, cores))
            secs[n].append(float(fields(out)["seconds"]))
    med = {n: statistics.median(secs[n]) for n in jobs}
    print("\nbatch of %s on %d cores, median of %d: %s" %
          (title, len(cores), repeat, ", ".join("%d jobs %.2f s (x%.2f)" % (n, med[n], med[1] / med[n])
                                         for n in jobs)))


if __name__ == "__main__":
    main()
