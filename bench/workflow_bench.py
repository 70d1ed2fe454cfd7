"""The counts and the workflow against one run, on the panel ten times over.

The panel: the HapMap-like "array" shape (2 populations x 500 individuals x
28,501 sites) generated ten times with ten seeds, as contigs chr1 ... chr10 of
one bgzip-compressed, tabix-indexed VCF (285,010 sites x 1,000 samples). In
one run of the benchmark it measures:

- the size of the counts .gz written from that VCF.gz against the VCF.gz;
- the run from the ten per-contig counts files (report, both tables, exact
  tests, 8 threads) against the same run from the VCF.gz;
- the whole workflow (workflow/Snakefile, one shard per contig, 8 cores)
  against the single 8-thread run, and the shard jobs' CPU time summed
  against the single run's;

and checks that the outputs of the counts and of the workflow are the bytes
of the single run (the report's time line aside). Run by
`python3 bench/run_bench.py --workflow`.
"""
import os
import shutil
import statistics
import subprocess
import sys
import time

CONTIGS = 10
SHAPE = (2, 500, 28501)  # populations, individuals per population, sites per contig
THREADS = 8
TITLE = "panel"
TIMESTAMP_PREFIX = b"Analysis completed on:"


def run(args, cwd=None):
    """Runs a command; returns (wall seconds, CPU seconds of it and its children)."""
    # Each run starts with nothing left to write back from the last, which
    # would otherwise slow its writes by an amount of its own.
    os.sync()
    with open(os.devnull, "wb") as null:
        start = time.perf_counter()
        proc = subprocess.Popen(args, cwd=cwd, stdin=subprocess.DEVNULL, stdout=null, stderr=subprocess.PIPE)
        err = proc.stderr.read()
        _, status, usage = os.wait4(proc.pid, 0)
        seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(args)}\n{err.decode(errors='replace')[-2000:]}")
    return seconds, usage.ru_utime + usage.ru_stime


def panel(generator, out, reuse):
    """Writes the ten-contig VCF.gz, its .tbi and the population map; returns their paths."""
    vcf = os.path.join(out, "panel.vcf.gz")
    popmap = os.path.join(out, "panel.popmap")
    if reuse and all(os.path.exists(p) for p in (vcf, vcf + ".tbi", popmap)):
        return vcf, popmap
    pops, inds, sites = SHAPE
    bodies, contig_lines, header = [], [], []
    for k in range(1, CONTIGS + 1):
        args = [generator, str(pops), str(inds), str(sites), "--seed", str(41 + k), "--vcf"]
        if k == 1:
            args += ["--popmap", popmap]
        text = subprocess.run(args, stdout=subprocess.PIPE, check=True).stdout
        lines = text.split(b"\n")
        end = next(i for i, line in enumerate(lines) if line.startswith(b"#CHROM"))
        if k == 1:
            header = [line for line in lines[:end + 1] if not line.startswith(b"##contig")]
        contig = next(line for line in lines[:end] if line.startswith(b"##contig"))
        contig_lines.append(contig.replace(b"ID=chr1,", f"ID=chr{k},".encode()))
        name = f"chr{k}\t".encode()
        bodies.append(b"\n".join(name + line[5:] for line in lines[end + 1:] if line))
    threads = str(os.cpu_count() or 1)
    with open(vcf, "wb") as f:
        bgzip = subprocess.Popen(["bgzip", "-@", threads, "-c"], stdin=subprocess.PIPE, stdout=f)
        bgzip.stdin.write(b"\n".join(header[:-1] + contig_lines + header[-1:]) + b"\n")
        for body in bodies:
            bgzip.stdin.write(body + b"\n")
        bgzip.stdin.close()
        if bgzip.wait() != 0:
            sys.exit("bgzip failed on the panel")
    subprocess.run(["tabix", "-f", "-p", "vcf", vcf], check=True)
    return vcf, popmap


def outputs_in(directory):
    return {"report": os.path.join(directory, "report.txt"), "pops": os.path.join(directory, "pops.tsv"),
            "sites": os.path.join(directory, "sites.tsv")}


def output_args(outputs):
    return ["-o", outputs["report"], "-t", outputs["pops"], "-s", outputs["sites"]]


def same_outputs(a, b):
    def content(path, report):
        with open(path, "rb") as f:
            data = f.read()
        return b"\n".join(l for l in data.split(b"\n") if not l.startswith(TIMESTAMP_PREFIX)) if report else data
    return all(content(a[k], k == "report") == content(b[k], k == "report") for k in a)


def interleaved(runs, measures):
    """Runs each of measures (name: a function returning (wall, cpu)) once a
    round for runs rounds, so that a machine busier at one time than another
    weighs on them alike; for each, the median wall and CPU times and the
    least wall time (the figure least disturbed by a busy machine)."""
    results = {name: [] for name in measures}
    for round_ in range(runs):
        for name, measure in measures.items():
            print(f"workflow: {name}, run {round_ + 1} of {runs}", file=sys.stderr)
            results[name].append(measure())
    return {name: (statistics.median(r[0] for r in rs), statistics.median(r[1] for r in rs), min(r[0] for r in rs))
            for name, rs in results.items()}


def measure(nuvex, generator, source_dir, out, runs, reuse):
    for tool in ("bgzip", "tabix", "snakemake"):
        if shutil.which(tool) is None:
            sys.exit(f"--workflow needs {tool} (scripts/install-deps installs it)")
    work = os.path.join(out, "workflow")
    os.makedirs(work, exist_ok=True)
    print("workflow: generating the ten-contig panel", file=sys.stderr)
    vcf, popmap = panel(generator, work, reuse)
    read = [nuvex, vcf, "--popmap", popmap, "--title", TITLE, "-q"]
    threads = ["--threads", str(THREADS)]
    single, merged = outputs_in(os.path.join(work, "single")), outputs_in(os.path.join(work, "merged"))
    for outputs in (single, merged):
        os.makedirs(os.path.dirname(outputs["report"]), exist_ok=True)
    whole = os.path.join(work, "whole.counts.gz")
    contig_counts = [os.path.join(work, f"chr{k}.counts.gz") for k in range(1, CONTIGS + 1)]
    scratch = os.path.join(work, "snakemake")
    flow = outputs_in(os.path.join(scratch, "out"))

    # The shard jobs of the workflow, one per contig on one thread each, as
    # its rule runs them: their times summed.
    def shards():
        total_wall = total_cpu = 0.0
        for k, path in enumerate(contig_counts, start=1):
            wall, cpu = run(read + ["-r", f"chr{k}", "--counts", path, "--threads", "1"])
            total_wall += wall
            total_cpu += cpu
        return total_wall, total_cpu

    def workflow():
        shutil.rmtree(scratch, ignore_errors=True)
        os.makedirs(scratch)
        return run(["snakemake", "--snakefile", os.path.join(source_dir, "workflow", "Snakefile"), "--cores",
                    str(THREADS), "--quiet", "--config", f"input={os.path.abspath(vcf)}",
                    f"popmap={os.path.abspath(popmap)}", "outdir=out", f"title={TITLE}", "shard_bp=100000000",
                    "threads=1", f"merge_threads={THREADS}", f"nuvex={os.path.abspath(nuvex)}"], cwd=scratch)

    # The counts first, which the run over them reads.
    figures = interleaved(runs, {
        "whole_counts": lambda: run(read + threads + ["--counts", whole]),
        "shards": shards,
    })
    figures.update(interleaved(runs, {
        "single": lambda: run(read + threads + output_args(single)),
        "merge": lambda: run([nuvex] + contig_counts + ["--title", TITLE, "-q"] + threads + output_args(merged)),
        "workflow": workflow,
    }))
    figures.update(runs=runs, vcf_bytes=os.path.getsize(vcf), whole_counts_bytes=os.path.getsize(whole),
                   contig_counts_bytes=sum(os.path.getsize(p) for p in contig_counts),
                   merge_same=same_outputs(single, merged), workflow_same=same_outputs(single, flow),
                   workflow_shards=len(os.listdir(os.path.join(scratch, "out", "shards"))))
    # The panel and its counts stay for --reuse; the outputs (some 400 MB a run) go.
    for directory in (os.path.dirname(single["report"]), os.path.dirname(merged["report"]), scratch):
        shutil.rmtree(directory, ignore_errors=True)
    return figures


def print_figures(f):
    pops, inds, sites = SHAPE
    single_s, single_cpu, single_min = f["single"]
    merge_s, _, merge_min = f["merge"]
    flow_s, flow_cpu, flow_min = f["workflow"]
    _, shards_cpu, _ = f["shards"]
    vcf_mb = f["vcf_bytes"] / 1e6
    print(f"Panel: {CONTIGS} contigs x {sites} sites = {CONTIGS * sites} sites, {pops} x {inds} individuals, "
          f"VCF.gz {vcf_mb:.1f} MB; {THREADS} threads; times are the median (and the least) of {f['runs']} runs.")
    print()
    print("| figure | measured | target |")
    print("|---|---|---|")
    whole_mb = f["whole_counts_bytes"] / 1e6
    print(f"| counts .gz of the whole VCF.gz (written in {f['whole_counts'][0]:.2f} s) | {whole_mb:.2f} MB, "
          f"1/{vcf_mb / whole_mb:.1f} of the VCF.gz | at most 1/20 |")
    contigs_mb = f["contig_counts_bytes"] / 1e6
    print(f"| the ten per-contig counts .gz | {contigs_mb:.2f} MB, 1/{vcf_mb / contigs_mb:.1f} | at most 1/20 |")
    print(f"| report + tables + exact tests from the VCF.gz, {THREADS} threads | {single_s:.2f} s ({single_min:.2f}), "
          f"{single_cpu:.2f} s CPU | - |")
    print(f"| the same from the ten counts files | {merge_s:.2f} s ({merge_min:.2f}), {merge_s / single_s:.2f} of it "
          f"({merge_min / single_min:.2f}; {'same bytes' if f['merge_same'] else 'DIFFERENT'}) | at most 0.6 |")
    print(f"| the workflow, {f['workflow_shards']} shards, --cores {THREADS} | {flow_s:.2f} s ({flow_min:.2f}), "
          f"{flow_s / single_s:.2f}x ({'same bytes' if f['workflow_same'] else 'DIFFERENT'}) "
          f"| at most 1.5x + 5 s = {1.5 * single_s + 5:.2f} s |")
    print(f"| the shard jobs' CPU time summed (one thread each) | {shards_cpu:.2f} s, {shards_cpu / single_cpu:.2f}x "
          f"the single run's | at most 1.2x |")
    print(f"| the workflow's CPU time, Snakemake and every job | {flow_cpu:.2f} s, {flow_cpu / single_cpu:.2f}x | - |")
