#!/usr/bin/env python3
"""Coverage of the pairwise table's intervals on simulated data.

Two populations drift from one ancestral population under the
Balding-Nichols model with the same F each, so that both Weir & Cockerham's
theta and Hudson's Fst for the pair estimate F. Each design draws many data
sets, runs `nuvex --pairwise` on each and counts how often each 95% interval
holds F; the binomial 95% interval of that coverage should overlap
[93%, 97%].

    python3 bench/pairwise_coverage.py --nuvex build/release/nuvex --runs 1000
"""

import argparse
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

import numpy as np

from coverage_sim import wilson

DESIGNS = {
    # name: (individuals of each population, sites, sites sharing one drift draw, F)
    "independent": ((50, 50), 2000, 1, 0.05),
    "linked": ((50, 50), 2000, 20, 0.05),
    "uneven": ((10, 100), 2000, 1, 0.05),
}


def simulate(rng, sizes, sites, linked, f):
    """A sample file's text: sites biallelic A/G, genotypes in Hardy-Weinberg
    proportions within each population around its drifted frequency."""
    draws = sites // linked
    ancestral = rng.uniform(0.05, 0.95, draws)
    shape = (1.0 - f) / f
    lines = ["Balding-Nichols F=%g" % f, "%d %d" % (sum(sizes), sites)]
    lines.append(" ".join(str(i + 1) for i in range(sites)))
    symbols = np.array(list("GRA"))  # by the number of A copies
    for label, n in zip(("P1", "P2"), sizes):
        p = rng.beta(ancestral * shape, (1.0 - ancestral) * shape)
        p = np.repeat(p, linked)
        copies = rng.binomial(2, p, size=(n, sites))
        for row in symbols[copies]:
            lines.append(label + " " + "".join(row))
    return "\n".join(lines) + "\n"


def run_once(args, design, seed):
    sizes, sites, linked, f = DESIGNS[design]
    rng = np.random.default_rng(seed)
    text = simulate(rng, sizes, sites, linked, f)
    with tempfile.NamedTemporaryFile("w", suffix=".txt", delete=False) as sample:
        sample.write(text)
    try:
        out = subprocess.run([args.nuvex, sample.name, "--pairwise", "-", "--block", str(linked), "-q",
                              "--threads", "1"], check=True, capture_output=True, text=True).stdout
    finally:
        os.unlink(sample.name)
    header, row = out.splitlines()[:2]
    values = dict(zip(header.split("\t"), row.split("\t")))
    hits = {}
    for estimator in ("fst_wc", "fst_hudson"):
        lo, hi = float(values[estimator + "_lo"]), float(values[estimator + "_hi"])
        hits[estimator] = lo <= f <= hi
    return hits


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--nuvex", default="build/release/nuvex")
    parser.add_argument("--runs", type=int, default=1000)
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--designs", default=",".join(DESIGNS))
    args = parser.parse_args()
    failed = False
    print("| design | estimator | runs | coverage | binomial 95% | overlaps [93%, 97%] |")
    print("|---|---|---|---|---|---|")
    for design in args.designs.split(","):
        with ThreadPoolExecutor(args.jobs) as pool:
            results = list(pool.map(lambda seed: run_once(args, design, seed), range(args.runs)))
        for estimator in ("fst_wc", "fst_hudson"):
            k = sum(r[estimator] for r in results)
            lo, hi = wilson(k, args.runs)
            ok = lo <= 0.97 and hi >= 0.93
            failed = failed or not ok
            print("| %s | %s | %d | %.1f%% | %.1f-%.1f%% | %s |" % (design, estimator, args.runs, 100 * k / args.runs,
                                                                     100 * lo, 100 * hi, "yes" if ok else "NO"))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
