#!/usr/bin/env python3
"""Coverage of the summary's intervals, measured on simulated data sets.

Each data set is one population of n diploid individuals genotyped at
biallelic sites with a known inbreeding coefficient F, written as VCF text
and read by the nuvex binary (`--summary`, no population map, so one
population). The share of data sets whose `f` interval (Weir & Cockerham
within the population) holds the true F is the interval's coverage; it is
printed with its binomial 95% interval (Wilson's), beside the coverage of
the `fis` interval, whose estimator is biased at small n.

Designs (each with F = 0 and F = 0.1, n = 10 and n = 50):

- independent: 200 unlinked sites, each with its own allele frequency
  p ~ Uniform(0.05, 0.95); each individual is autozygous at each site with
  probability F (both copies one draw), else carries two independent
  draws. Run with `--block 1`.
- linked: 100 blocks of 10 sites. Each block has 4 haplotypes with
  frequencies ~ Dirichlet(1, 1, 1, 1), each carrying allele 1 at a site with
  probability 1/2 (so the sites of a block are in linkage disequilibrium);
  an individual is autozygous over the whole block with probability F (one
  haplotype twice), else carries two independent haplotypes. So the sites of
  a block share both their genealogy and their inbreeding. Run with
  `--block 10`, the blocks' length.

At every site the probability of identity by descent is F, so F is the true
value of every design. Each data set draws its own genotypes (from the
generator seeded by --seed and its number) and its own bootstrap seed.

    python3 bench/coverage_sim.py --binary build/release/nuvex --datasets 1000 --jobs 6
"""

import argparse
import concurrent.futures
import csv
import io
import math
import os
import subprocess
import sys
import tempfile
import time

import numpy as np

DESIGNS = [(layout, n, f) for layout in ("independent", "linked") for n in (10, 50) for f in (0.0, 0.1)]
INDEPENDENT_SITES = 200
LINKED_BLOCKS, BLOCK_SITES, HAPLOTYPES = 100, 10, 4
GENOTYPE_TEXT = np.array(["0/0", "0/1", "1/1"])


def independent_genotypes(rng, n, f):
    """Allele-1 copies per individual (0, 1, 2), sites x individuals."""
    p = rng.uniform(0.05, 0.95, size=(INDEPENDENT_SITES, 1))
    first = rng.random((INDEPENDENT_SITES, n)) < p
    second = rng.random((INDEPENDENT_SITES, n)) < p
    autozygous = rng.random((INDEPENDENT_SITES, n)) < f
    second = np.where(autozygous, first, second)
    return first.astype(np.int8) + second.astype(np.int8)


def linked_genotypes(rng, n, f):
    blocks = []
    for _ in range(LINKED_BLOCKS):
        freqs = rng.dirichlet(np.ones(HAPLOTYPES))
        alleles = (rng.random((HAPLOTYPES, BLOCK_SITES)) < 0.5).astype(np.int8)
        first = rng.choice(HAPLOTYPES, size=n, p=freqs)
        second = rng.choice(HAPLOTYPES, size=n, p=freqs)
        autozygous = rng.random(n) < f
        second = np.where(autozygous, first, second)
        blocks.append((alleles[first] + alleles[second]).T)  # sites x individuals
    return np.vstack(blocks)


def vcf_text(genotypes):
    sites, n = genotypes.shape
    out = io.StringIO()
    out.write("##fileformat=VCFv4.2\n##contig=<ID=1>\n")
    out.write('##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">\n')
    out.write("#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t")
    out.write("\t".join(f"i{i + 1}" for i in range(n)) + "\n")
    text = GENOTYPE_TEXT[genotypes]
    for s in range(sites):
        out.write(f"1\t{100 * (s + 1)}\t.\tA\tG\t.\tPASS\t.\tGT\t" + "\t".join(text[s]) + "\n")
    return out.getvalue()


def one_dataset(binary, design, number, seed, replicates, workdir):
    layout, n, f = design
    rng = np.random.default_rng([seed, DESIGNS.index(design), number])
    genotypes = independent_genotypes(rng, n, f) if layout == "independent" else linked_genotypes(rng, n, f)
    block = 1 if layout == "independent" else BLOCK_SITES
    path = os.path.join(workdir, f"{layout}-{n}-{f}-{number}.vcf")
    with open(path, "w") as vcf:
        vcf.write(vcf_text(genotypes))
    run = subprocess.run(
        [binary, path, "--summary", "-", "--no-exact", "--threads", "1", "-q", "--bootstrap", str(replicates),
         "--block", str(block), "--seed", str(seed * 1_000_003 + number)],
        capture_output=True, text=True, check=False)
    os.remove(path)
    if run.returncode != 0:
        raise RuntimeError(f"{binary} failed on {layout} n={n} F={f}: {run.stderr}")
    rows = list(csv.DictReader(io.StringIO(run.stdout), delimiter="\t"))
    pop = rows[0]  # the one population; the pooled row follows

    def covers(name):
        lo, hi = pop[name + "_lo"], pop[name + "_hi"]
        return lo != "NA" and hi != "NA" and float(lo) <= f <= float(hi)

    return covers("f"), covers("fis"), float(pop["f"]), float(pop["fis"])


def wilson(hits, total, z=1.959963984540054):
    if total == 0:
        return math.nan, math.nan
    share = hits / total
    centre = (share + z * z / (2 * total)) / (1 + z * z / total)
    half = z * math.sqrt(share * (1 - share) / total + z * z / (4 * total * total)) / (1 + z * z / total)
    return centre - half, centre + half


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--binary", default="build/release/nuvex")
    parser.add_argument("--datasets", type=int, default=1000, help="data sets per design (default 1000)")
    parser.add_argument("--replicates", type=int, default=1000, help="--bootstrap of each run (default 1000)")
    parser.add_argument("--jobs", type=int, default=min(6, os.cpu_count() or 1))
    parser.add_argument("--seed", type=int, default=20270103)
    parser.add_argument("--only", help="the designs whose layout is this (independent or linked)")
    args = parser.parse_args()

    print(f"data sets per design: {args.datasets}; --bootstrap {args.replicates}; seed {args.seed}\n")
    print("| sites | n | F | data sets | f covers F | 95% interval | f mean | fis covers F | fis mean |")
    print("|---|---|---|---|---|---|---|---|---|")
    start = time.monotonic()
    with tempfile.TemporaryDirectory() as workdir, concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for design in DESIGNS:
            if args.only and design[0] != args.only:
                continue
            results = list(pool.map(
                lambda k, d=design: one_dataset(args.binary, d, k, args.seed, args.replicates, workdir),
                range(args.datasets)))
            f_hits = sum(r[0] for r in results)
            fis_hits = sum(r[1] for r in results)
            lo, hi = wilson(f_hits, len(results))
            layout, n, f = design
            sites = (f"{INDEPENDENT_SITES} independent" if layout == "independent"
                     else f"{LINKED_BLOCKS} x {BLOCK_SITES} linked (--block {BLOCK_SITES})")
            print(f"| {sites} | {n} | {f} | {len(results)} | {100 * f_hits / len(results):.1f}% | "
                  f"{100 * lo:.1f}-{100 * hi:.1f}% | {np.mean([r[2] for r in results]):.4f} | "
                  f"{100 * fis_hits / len(results):.1f}% | {np.mean([r[3] for r in results]):.4f} |", flush=True)
    print(f"\n{time.monotonic() - start:.0f} s", file=sys.stderr)


if __name__ == "__main__":
    main()
