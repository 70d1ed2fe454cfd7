#!/usr/bin/env python3
"""The Python package against the program on the large panel (the "array"
shape with ten times its sites: 285,010 sites x 1,000 samples, 2
populations, seed 42, as BCF), side by side, each timed several times:

  program  nuvex -t -s to files
  program + read_table  the same, then both tables read back with pandas'
                        round-trip parser
  analyse  nuvex.analyse(BCF, outputs=("pops", "sites")), the call alone
  analyse_genotypes  the same genotypes as an int8 array, with their sites

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_bench.py [--threads 8] [--runs 3]

It needs the release build (the program, generate_sample, vcf_to_bcf and
the package) and writes its inputs to bench/out/.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd

HERE = os.path.dirname(os.path.abspath(__file__))
SHAPE = ["2", "500", "285010", "--seed", "42"]


def panel(build, out):
    vcf = os.path.join(out, "panel.vcf")
    bcf = os.path.join(out, "panel.bcf")
    popmap = os.path.join(out, "panel.popmap")
    if not (os.path.exists(bcf) and os.path.exists(popmap) and os.path.exists(vcf)):
        with open(vcf, "wb") as f:
            subprocess.run([os.path.join(build, "generate_sample"), *SHAPE, "--vcf", "--popmap", popmap], stdout=f,
                           check=True)
        subprocess.run([os.path.join(build, "tests", "vcf_to_bcf"), vcf, bcf], check=True)
    return vcf, bcf, popmap


def genotypes_of(vcf, popmap):
    """The VCF's GT fields (each three characters, a/b or ./.) as int8
    allele indices, its sites and each sample's population."""
    population = dict(line.split() for line in open(popmap))
    rows, sites, samples = [], [], []
    with open(vcf, "rb") as f:
        for line in f:
            if line.startswith(b"##"):
                continue
            if line.startswith(b"#"):
                samples = line.decode().rstrip("\n").split("\t")[9:]
                continue
            fields = line.split(b"\t", 9)
            sites.append((fields[0].decode(), int(fields[1]), fields[3].decode(), fields[4].decode()))
            calls = np.frombuffer(fields[9].rstrip(b"\n") + b"\t", dtype=np.uint8).reshape(-1, 4)[:, [0, 2]]
            rows.append(np.where(calls == ord("."), -1, calls.astype(np.int16) - ord("0")).astype(np.int8))
    table = pd.DataFrame(sites, columns=["chrom", "pos", "ref", "alt"])
    return np.stack(rows), [population[s] for s in samples], table


def timed(runs, call):
    """Each run's seconds, what the call returned let go only after the
    clock is read: its frames' freeing is no part of the call."""
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        made = call()
        times.append(time.perf_counter() - start)
        del made
    return times


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    parser.add_argument("--threads", type=int, default=8)
    parser.add_argument("--runs", type=int, default=3)
    opts = parser.parse_args()
    sys.path.insert(0, os.path.join(opts.build, "python"))
    import nuvex

    out = os.path.join(HERE, "out")
    os.makedirs(out, exist_ok=True)
    vcf, bcf, popmap = panel(opts.build, out)
    nuvex_binary = os.path.join(opts.build, "nuvex")
    threads = str(opts.threads)
    with tempfile.TemporaryDirectory() as scratch:
        pops, sites = os.path.join(scratch, "pops.tsv"), os.path.join(scratch, "sites.tsv")
        command = [nuvex_binary, bcf, "--popmap", popmap, "-t", pops, "-s", sites, "--threads", threads, "-q"]

        def program():
            subprocess.run(command, check=True)

        def program_and_read():
            program()
            return [pd.read_table(path, float_precision="round_trip", dtype={"chrom": str}) for path in (pops, sites)]

        def analyse():
            return nuvex.analyse(bcf, popmap=popmap, outputs=("pops", "sites"), threads=opts.threads)

        genotypes, labels, table = genotypes_of(vcf, popmap)

        def analyse_genotypes():
            return nuvex.analyse_genotypes(genotypes, labels, table, outputs=("pops", "sites"), threads=opts.threads)

        # In turn, run after run, so that each ratio is taken between runs
        # side by side: on a shared machine the speed drifts between runs.
        calls = {"program -t -s": program, "program + read_table": program_and_read, "analyse": analyse,
                 "analyse_genotypes (int8)": analyse_genotypes}
        results = {name: [] for name in calls}
        for _ in range(opts.runs):
            for name, call in calls.items():
                results[name] += timed(1, call)
    base = statistics.median(results["program -t -s"])
    print(f"panel 285,010 sites x 1,000 samples (BCF), {opts.threads} threads, median of {opts.runs}:")
    for name, times in results.items():
        median = statistics.median(times)
        print(f"  {name:28s} {median:8.2f} s  ({median / base:.2f}x the program)  runs: "
              + " ".join(f"{t:.2f}" for t in times))

    def ratio(a, b):
        """The median of the ratios of runs side by side, and their range."""
        ratios = sorted(x / y for x, y in zip(results[a], results[b]))
        return f"{statistics.median(ratios):.2f} (runs {ratios[0]:.2f} to {ratios[-1]:.2f})"

    print(f"  analyse / program                 {ratio('analyse', 'program -t -s')}, target at most 1.2")
    print(f"  analyse / (program + read_table)  {ratio('analyse', 'program + read_table')}, target at most 0.5")
    print(f"  analyse_genotypes / analyse       {ratio('analyse_genotypes (int8)', 'analyse')}, target at most 1.5")

if __name__ == "__main__":
    main()
