#!/usr/bin/python3
"""The noise figure against frames (or time), for the engines of vitrea-still.

Renders the chapel at one size with each engine, resuming one checkpoint at
2, 4, 8, ... frames, reads the figure from the end of each run's last line
("; noise 4.2") and the seconds spent rendering, and plots the figure against
frames on log-log axes with the 1/sqrt(frames) line through the last point.
Writes the measurements as CSV beside the plot, and prints the frames and time
each engine needs for noise 8, 4, 2 and 1 by that law.

With --time the runs are gl, cpu with --estimator plain and cpu with its
default nee, measured in turn at each frame count (so that other work on a
shared machine falls on all three alike), and the figure is plotted against
the seconds spent rendering.

Usage: bench/noise_plot.py [--still PATH] [--size WxH] [--cpu-frames N]
                           [--gl-frames N] [--time] [--csv FILE] [--plot FILE.png]
       bench/noise_plot.py --from-csv FILE [--time] [--plot FILE.png]   (plot only)
Needs python3-matplotlib (Debian's python3, hence /usr/bin/python3). Keep the
frame counts small on a shared machine.
"""
import argparse
import csv
import math
import os
import re
import subprocess
import sys
import tempfile


# What each measured name runs: engine, and estimator where it is not the engine's own.
RUNS = {"cpu": ["--engine", "cpu"], "gl": ["--engine", "gl"],
        "cpu plain": ["--engine", "cpu", "--estimator", "plain"], "cpu nee": ["--engine", "cpu", "--estimator", "nee"]}


def render(still, engine, size, frames, checkpoint):
    """Resumes `checkpoint` up to `frames` frames; returns (noise, seconds of this run)."""
    out = subprocess.run(
        [still] + RUNS[engine] + ["-s", size, "-f", str(frames), "--checkpoint", checkpoint],
        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    last = out.stderr.strip().splitlines()[-1] if out.stderr.strip() else ""
    if out.returncode != 0:
        sys.exit("vitrea-still failed: " + last)
    noise = re.search(r"; noise ([0-9.]+)", last)
    seconds = re.search(r", \d+ frames? in ([0-9.]+) s", last)
    if not noise or not seconds:
        sys.exit("no noise or time in: " + last)
    return float(noise.group(1)), float(seconds.group(1))


def measure(still, engines, size, most):
    """{engine: [(frames, noise, seconds rendering so far)]} at 2, 4, ... most[engine]
    frames, the engines in turn at each count."""
    data = {engine: [] for engine in engines}
    with tempfile.TemporaryDirectory() as work:
        frames = 2
        while any(frames <= most[engine] for engine in engines):
            for engine in engines:
                if frames > most[engine]:
                    continue
                checkpoint = os.path.join(work, engine.replace(" ", "-") + ".exr")
                noise, seconds = render(still, engine, size, frames, checkpoint)
                rows = data[engine]
                total = seconds + (rows[-1][2] if rows else 0.0)
                rows.append((frames, noise, total))
                print(f"{engine} {size}: {frames} frames, noise {noise}, {total:.1f} s", flush=True)
            frames *= 2
    return data


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--still", default=os.path.join(here, "..", "build", "tools", "vitrea-still"))
    parser.add_argument("--size", default="480x270")
    parser.add_argument("--cpu-frames", type=int, default=256)
    parser.add_argument("--gl-frames", type=int, default=64)
    parser.add_argument("--csv", default=os.path.join(here, "..", "docs", "noise-480x270.csv"))
    parser.add_argument("--plot", default=os.path.join(here, "..", "docs", "noise-480x270.png"))
    parser.add_argument("--from-csv", help="plot the measurements of an earlier run instead of measuring")
    parser.add_argument("--time", action="store_true",
                        help="gl, cpu plain and cpu nee, the figure against seconds rendering")
    args = parser.parse_args()

    data = {}
    if args.from_csv:
        with open(args.from_csv, newline="") as f:
            for row in csv.DictReader(f):
                args.size = row["size"]
                data.setdefault(row["engine"], []).append(
                    (int(row["frames"]), float(row["noise"]), float(row["seconds"])))
    else:
        engines = ("gl", "cpu plain", "cpu nee") if args.time else ("cpu", "gl")
        most = {engine: args.gl_frames if engine == "gl" else args.cpu_frames for engine in engines}
        data = measure(args.still, [e for e in engines if most[e] >= 2], args.size, most)
        with open(args.csv, "w", newline="") as f:
            writer = csv.writer(f)
            writer.writerow(["engine", "size", "frames", "noise", "seconds"])
            for engine, rows in data.items():
                for frames, noise, seconds in rows:
                    writer.writerow([engine, args.size, frames, noise, f"{seconds:.1f}"])

    for engine, rows in data.items():
        frames, noise, seconds = rows[-1]
        per_frame = seconds / frames
        for target in (8, 4, 2, 1):
            needed = math.ceil(frames * (noise / target) ** 2)
            print(f"{engine} {args.size}: noise {target} at about {needed} frames, "
                  f"{needed * per_frame / 60:.1f} min (from {frames} frames, noise {noise})")
    if any(" " in engine for engine in data):
        args.time = True

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import matplotlib.ticker
    fig, ax = plt.subplots(figsize=(6.4, 4.2), dpi=100)
    x = 2 if args.time else 0  # seconds or frames
    for (engine, rows), marker in zip(data.items(), ("o", "s", "^")):
        ax.plot([r[x] for r in rows], [r[1] for r in rows], marker=marker, linestyle="none" if not args.time else "-",
                label=engine if args.time else f"{engine} engine")
    if not args.time:
        # The law through the longest run's last point.
        frames, noise, _ = max((rows[-1] for rows in data.values()), key=lambda r: r[0])
        span = [1, 2 * frames]
        ax.plot(span, [noise * math.sqrt(frames / n) for n in span], color="grey", linewidth=1,
                label=r"$\propto 1/\sqrt{\mathrm{frames}}$")
    for level in (8, 4, 2, 1):
        ax.axhline(level, color="lightgrey", linewidth=0.6, zorder=0)
    ax.set_xscale("log", base=2)
    ax.set_yscale("log", base=2)
    for axis in (ax.xaxis, ax.yaxis):
        axis.set_major_formatter(matplotlib.ticker.FormatStrFormatter("%g"))
    ax.set_xlabel("seconds rendering" if args.time else "frames (samples per pixel)")
    ax.set_ylabel("noise (RMS error of the 8-bit picture, levels)")
    ax.set_title(f"vitrea-still noise against {'time' if args.time else 'frames'}, {args.size}")
    ax.legend()
    fig.tight_layout()
    fig.savefig(args.plot)
    print("wrote", args.plot)


if __name__ == "__main__":
    main()
