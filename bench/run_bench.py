#!/usr/bin/env python3
"""Benchmark Nuvex on synthetic samples of the shapes our users run.

For each shape: generate the sample once, run nuvex on it several times, and
print the median wall time, input and report MB/s, peak resident memory, the
I/O floor measured on the same files (reading the input with cat, writing a
file of the report's size with dd) and Nuvex's time over that floor. A second
table times the phases separately (read and tally; statistics and report).

    python3 bench/run_bench.py [--build build/release] [--runs 5] [--only NAME ...]
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

SHAPES = [
    # name, populations, individuals per population, sites
    ("array", 2, 500, 28501),
    ("radseq", 20, 50, 100000),
    ("wide", 100, 10, 20000),
    ("tall", 2, 5000, 10000),
    # the memory check: "array" with twice the individuals
    ("array-2x", 2, 1000, 28501),
]


def run_timed(args, stdin_text=None, stdout=subprocess.DEVNULL):
    """Runs a command; returns (seconds, peak RSS in bytes)."""
    start = time.perf_counter()
    proc = subprocess.Popen(args, stdin=subprocess.PIPE if stdin_text is not None else None, stdout=stdout)
    if stdin_text is not None:
        proc.stdin.write(stdin_text.encode())
        proc.stdin.close()
    _, status, usage = os.wait4(proc.pid, 0)
    seconds = time.perf_counter() - start
    proc.returncode = os.waitstatus_to_exitcode(status)
    if proc.returncode != 0:
        sys.exit(f"failed ({proc.returncode}): {' '.join(args)}")
    return seconds, usage.ru_maxrss * 1024


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--out", default="bench/out")
    parser.add_argument("--only", nargs="*")
    opts = parser.parse_args()
    os.makedirs(opts.out, exist_ok=True)
    nuvex = os.path.join(opts.build, "nuvex")
    generator = os.path.join(opts.build, "generate_sample")
    timer = os.path.join(opts.build, "phase_timer")

    print(f"cores: {os.cpu_count()}, runs per shape: {opts.runs}")
    rows, phases, memory = [], [], {}
    for name, pops, inds, sites in SHAPES:
        if opts.only and name not in opts.only:
            continue
        sample = os.path.join(opts.out, f"{name}.txt")
        report = os.path.join(opts.out, f"{name}-report.txt")
        with open(sample, "wb") as f:
            subprocess.run([generator, str(pops), str(inds), str(sites), "--seed", "42"], stdout=f, check=True)
        input_bytes = os.path.getsize(sample)
        sequence_chars = pops * inds * sites
        times, peaks = [], []
        for _ in range(opts.runs):
            if os.path.exists(report):
                os.remove(report)
            seconds, peak = run_timed([nuvex], f"{sample}\n{report}\n")
            times.append(seconds)
            peaks.append(peak)
        report_bytes = os.path.getsize(report)
        floors = []
        scratch = os.path.join(opts.out, "floor.bin")
        for _ in range(opts.runs):
            read_s, _ = run_timed(["cat", sample])
            write_s, _ = run_timed(["dd", "if=/dev/zero", f"of={scratch}", "bs=1M",
                                    f"count={max(1, report_bytes >> 20)}", "status=none"])
            floors.append(read_s + write_s)
        os.remove(scratch)
        t, floor, peak = statistics.median(times), statistics.median(floors), max(peaks)
        memory[name] = peak
        budget = 256 * pops * sites + 512 * sites + 64 * 2**20
        rows.append((name, pops, inds, sites, input_bytes, report_bytes, t, input_bytes / t / 1e6,
                     report_bytes / t / 1e6, peak, budget, floor, t / floor))

        reads, writes = [], []
        for _ in range(opts.runs):
            out = subprocess.run([timer, sample, report], capture_output=True, text=True, check=True).stdout
            values = dict(kv.split("=") for kv in out.split())
            reads.append(float(values["read"]))
            writes.append(float(values["report"]))
        r, w = statistics.median(reads), statistics.median(writes)
        phases.append((name, r, sequence_chars / r / 1e6, w, report_bytes / w / 1e6))
        os.remove(report)

    print()
    print("| shape | pops x inds x sites | input MB | report MB | median s | input MB/s | report MB/s "
          "| peak MiB (budget) | I/O floor s | x floor |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    for (name, p, i, s, ib, rb, t, imb, rmb, peak, budget, floor, ratio) in rows:
        print(f"| {name} | {p} x {i} x {s} | {ib / 1e6:.1f} | {rb / 1e6:.1f} | {t:.3f} | {imb:.0f} | {rmb:.0f} "
              f"| {peak / 2**20:.0f} ({budget / 2**20:.0f}) | {floor:.3f} | {ratio:.1f} |")
    print()
    print("| shape | read+tally s | sequence MB/s | statistics+report s | report MB/s |")
    print("|---|---|---|---|---|")
    for (name, r, rmb, w, wmb) in phases:
        print(f"| {name} | {r:.3f} | {rmb:.0f} | {w:.3f} | {wmb:.0f} |")
    if "array" in memory and "array-2x" in memory:
        change = (memory["array-2x"] - memory["array"]) / memory["array"] * 100
        print(f"\npeak memory, array with twice the individuals: {change:+.1f}%")
    main_rows = [r for r in rows if r[0] != "array-2x"]
    if len(main_rows) >= 2:
        xs = [r[4] + r[5] for r in main_rows]
        ys = [r[6] for r in main_rows]
        mx, my = statistics.mean(xs), statistics.mean(ys)
        slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
        print(f"cost slope: {slope * 1e9:.2f} ns per byte of input plus report "
              f"(intercept {my - slope * mx:.3f} s)")
        for r in main_rows:
            print(f"  {r[0]}: {r[6] / (r[4] + r[5]) * 1e9:.2f} ns/byte")


if __name__ == "__main__":
    main()
