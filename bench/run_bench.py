#!/usr/bin/env python3
"""Benchmark Nuvex on synthetic samples of the shapes our users run.

For each shape: generate the sample once (and, with --vcf, the same genotypes
as VCF, bgzipped VCF and BCF), run the nuvex command line on it several times
per thread count and output mode, and print the median wall time, input and
output MB/s, peak resident memory, the I/O floor measured on the same files
(reading the input with cat, writing a file the size of the outputs with dd)
and Nuvex's time over that floor. Then: the phases apart (read and tally;
statistics and report), the peers on the same VCF files (--peers), and a
byte comparison of the outputs across thread counts and input formats.

    python3 bench/run_bench.py [--build build/release] [--runs 5] [--only NAME ...]
        [--genome] [--vcf] [--peers] [--threads-list 1,2,4,8,all]
        [--modes report,both,tables,summary,all]
    python3 bench/run_bench.py --workflow [--runs 3] [--reuse]   # the counts and the workflow (workflow_bench.py)

An input format or option the binary rejects is skipped with a note, so the
same command runs against builds with and without VCF input or --threads.
Everything printed on standard output is markdown, ready for the README.
"""
import argparse
import itertools
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import workflow_bench

SHAPES = [
    # name, populations, individuals per population, sites
    ("array", 2, 500, 28501),
    ("radseq", 20, 50, 100000),
    ("wide", 100, 10, 20000),
    ("tall", 2, 5000, 10000),
    # the memory check: "array" with twice the individuals
    ("array-2x", 2, 1000, 28501),
    # "array" as a SNP array gives it: two alleles at every site and no gap
    # (the HapMap panel it is modelled on); "array" itself has 5% of sites
    # with a third allele of any frequency, as sequencing data may.
    ("array-snp", 2, 500, 28501),
]
# Generator options beside the shape's own dimensions.
SHAPE_OPTIONS = {"array-snp": ["--multi", "0", "--gap", "0"]}
GENOME = ("genome", 20, 20, 1000000)  # behind --genome: 400 MB of sample, GBs of output
# Run only when named with --only: the HapMap-like panel with ten times its
# sites, and with every individual ten times (a sample file of 285 MB).
EXTRA_SHAPES = [("array-10sites", 2, 500, 285010), ("array-10inds", 2, 5000, 28501)]

SEED = "42"
# Input formats: file suffix; "sample" is the sample file, the others VCF.
VCF_FORMATS = ["vcf", "vcf.gz", "bcf"]
# Output modes: which of report (-o), population table (-t), site table (-s),
# population summary (--summary).
MODES = {
    "report": ("report",),
    "both": ("report", "table", "sites"),
    "tables": ("table", "sites"),
    "summary": ("summary",),
    "all": ("report", "table", "sites", "summary"),
    # the report and both tables bgzip-compressed, the tables tabix-indexed
    "both-gz": ("report", "table", "sites"),
    # the same at --level 1, the fastest deflate
    "both-gz1": ("report", "table", "sites"),
}
COMPRESSED_MODES = {"both-gz", "both-gz1"}
MODE_LABELS = {"report": "report", "both": "report+tables", "tables": "tables", "summary": "summary",
               "all": "report+tables+summary", "both-gz": "report+tables .gz, indexed",
               "both-gz1": "report+tables .gz --level 1, indexed"}
OUTPUT_FLAG = {"report": "-o", "table": "-t", "sites": "-s", "summary": "--summary"}
COMPARE_THREADS = [1, 2, 3, 8]
TIMESTAMP_PREFIX = b"Analysis completed on:"  # the one report line that differs from run to run


def note(notes, text):
    if text not in notes:
        notes.append(text)
        print(f"note: {text}", file=sys.stderr)


GNU_TIME = "/usr/bin/time"


def run_timed(args, stdout=subprocess.DEVNULL):
    """Runs a command; returns (ok, seconds, peak RSS in bytes of that child, last stderr line).

    The peak comes from GNU time (-f %M) when it is installed: a child forked
    from this script starts with the script's own pages counted in its peak,
    which rusage would then report; time's child is forked from time.
    """
    with tempfile.TemporaryFile() as err, tempfile.NamedTemporaryFile(mode="r") as peak_file:
        command = [GNU_TIME, "-f", "%M", "-o", peak_file.name] + args if os.path.exists(GNU_TIME) else args
        start = time.perf_counter()
        proc = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=stdout, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        seconds = time.perf_counter() - start
        code = os.waitstatus_to_exitcode(status)
        peak = usage.ru_maxrss * 1024
        if command is not args:
            lines = peak_file.read().split()
            peak = int(lines[-1]) * 1024 if lines and lines[-1].isdigit() else 0
        err.seek(0)
        lines = err.read().decode(errors="replace").strip().splitlines()
    last = lines[-1] if lines else "no message"
    last = "".join(c if c.isprintable() else "?" for c in last)
    last = last if len(last) <= 160 else last[:157] + "..."
    message = f"exit {code}: {last}" if code != 0 else ""
    return code == 0, seconds, peak, message


def size_of(paths):
    return sum(os.path.getsize(p) for p in paths if os.path.exists(p))


def remove(paths):
    for p in paths:
        if os.path.exists(p):
            os.remove(p)


def cpu_model():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown"


class Bench:
    def __init__(self, opts):
        self.opts = opts
        self.nuvex = os.path.join(opts.build, "nuvex")
        self.generator = os.path.join(opts.build, "generate_sample")
        self.timer = os.path.join(opts.build, "phase_timer")
        self.notes = []
        self.supports = {}

    # --- inputs -----------------------------------------------------------

    def generate(self, out, name, pops, inds, sites, formats, reuse=False):
        """Writes the shape's inputs into directory out; returns {format: path} and the popmap path."""
        shape = [self.generator, str(pops), str(inds), str(sites), "--seed", SEED] + SHAPE_OPTIONS.get(name, [])
        popmap = os.path.join(out, f"{name}.popmap")
        paths = {"sample": os.path.join(out, f"{name}.txt")}
        for fmt in formats:
            paths[fmt] = os.path.join(out, f"{name}.{fmt}")
        if reuse and all(os.path.exists(p) for p in list(paths.values()) + [popmap]):
            return paths, popmap
        with open(paths["sample"], "wb") as f:
            subprocess.run(shape + ["--popmap", popmap], stdout=f, check=True)
        threads = str(os.cpu_count() or 1)
        if "vcf" in formats:
            with open(paths["vcf"], "wb") as f:
                subprocess.run(shape + ["--vcf"], stdout=f, check=True)
        if "fasta" in formats:
            with open(paths["fasta"], "wb") as f:
                subprocess.run(shape + ["--fasta"], stdout=f, check=True)
        if "vcf.gz" in formats or "bcf" in formats:
            gz = paths.get("vcf.gz", os.path.join(out, f"{name}.vcf.gz"))
            with open(gz, "wb") as f:
                gen = subprocess.Popen(shape + ["--vcf"], stdout=subprocess.PIPE)
                subprocess.run(["bgzip", "-@", threads, "-c"], stdin=gen.stdout, stdout=f, check=True)
                gen.stdout.close()
                if gen.wait() != 0:
                    sys.exit(f"generate_sample --vcf failed for {name}")
            if "bcf" in formats:
                subprocess.run(["bcftools", "view", "--threads", threads, "-Ob", "-o", paths["bcf"], gz], check=True)
            if "vcf.gz" not in formats:
                os.remove(gz)
        return paths, popmap

    def nuvex_args(self, path, fmt, popmap, threads, outputs, title):
        args = [self.nuvex, path, "--title", title]
        if fmt != "sample":
            args += ["--popmap", popmap]
        if threads is not None:
            args += ["--threads", str(threads)]
        for kind, file in outputs.items():
            args += [OUTPUT_FLAG[kind], file]
        return args

    # --- what the binary accepts ----------------------------------------------

    def probe(self):
        """Finds which input formats and options this build accepts, on a tiny sample."""
        work = os.path.join(self.opts.out, "probe")
        os.makedirs(work, exist_ok=True)
        paths, popmap = self.generate(work, "probe", 2, 3, 20, VCF_FORMATS)
        report = os.path.join(work, "report.txt")
        ok, _, _, msg = run_timed(self.nuvex_args(paths["sample"], "sample", popmap, None, {"report": report}, "T"))
        if not ok:
            sys.exit(f"nuvex cannot read a sample file ({msg}); is {self.nuvex} built?")
        for kind in ("table", "sites", "summary"):
            ok, _, _, msg = run_timed(self.nuvex_args(paths["sample"], "sample", popmap, None,
                                                      {kind: os.path.join(work, kind)}, "T"))
            self.supports[kind] = ok
            if not ok:
                note(self.notes, f"this nuvex rejects {OUTPUT_FLAG[kind]} ({msg}); modes using it are skipped")
        ok, _, _, msg = run_timed(self.nuvex_args(paths["sample"], "sample", popmap, 2, {"report": report}, "T"))
        self.supports["threads"] = ok
        if not ok:
            note(self.notes, f"this nuvex rejects --threads ({msg}); only one-thread rows run, without the option")
        self.vcf_matches_sample = {}
        for fmt in VCF_FORMATS:
            out = os.path.join(work, f"report-{fmt}.txt")
            ok, _, _, msg = run_timed(self.nuvex_args(paths[fmt], fmt, popmap, None, {"report": out}, "T"))
            self.supports[fmt] = ok
            if not ok:
                note(self.notes, f"this nuvex rejects {fmt} input ({msg}); its rows are skipped")
            else:
                self.vcf_matches_sample[fmt] = same_report(out, report)
        shutil.rmtree(work)

    def thread_arg(self, threads):
        """The --threads value to pass, None to pass nothing, or False to skip the row."""
        if self.supports.get("threads"):
            return threads
        return None if threads == 1 else False

    # --- measurements -------------------------------------------------------

    def measure(self, name, fmt, path, popmap, threads, mode, runs):
        """Times one row; returns a dict, or None when the row is skipped."""
        if any(not self.supports.get(kind, True) for kind in MODES[mode]):
            return None
        arg = self.thread_arg(threads)
        if arg is False:
            note(self.notes, f"{threads}-thread rows skipped: this nuvex has no --threads")
            return None
        suffix = ".out.gz" if mode in COMPRESSED_MODES else ".out"
        outputs = {kind: os.path.join(self.opts.out, f"{name}-{fmt}-{kind}{suffix}") for kind in MODES[mode]}
        args = self.nuvex_args(path, fmt, popmap, arg, outputs, name)
        if mode in COMPRESSED_MODES:
            args.append("--index")
            if mode == "both-gz1":
                args += ["--level", "1"]
            if fmt != "sample":
                outputs.update({f"{kind}-index": outputs[kind] + ".csi" for kind in ("table", "sites")})
        times, peaks = [], []
        for _ in range(runs):
            remove(outputs.values())
            ok, seconds, peak, msg = run_timed(args)
            if not ok:
                note(self.notes, f"{name} {fmt} {threads} threads {mode}: nuvex failed ({msg}); row skipped")
                remove(outputs.values())
                return None
            times.append(seconds)
            peaks.append(peak)
        output_bytes = size_of(outputs.values())
        remove(outputs.values())
        floor = self.io_floor(path, output_bytes, runs, fmt)
        t = statistics.median(times)
        return {"seconds": t, "peak": max(peaks), "input": os.path.getsize(path), "output": output_bytes,
                "floor": floor}

    def io_floor(self, path, output_bytes, runs, fmt="sample"):
        """Reading the input (a compressed one decompressed: bgzip -dc) plus
        writing a file of the outputs' size."""
        scratch = os.path.join(self.opts.out, "floor.bin")
        floors = []
        read = ["bgzip", "-dc", path] if fmt in ("vcf.gz", "bcf") else ["cat", path]
        for _ in range(runs):
            _, read_s, _, _ = run_timed(read)
            _, write_s, _, _ = run_timed(["dd", "if=/dev/zero", f"of={scratch}", "bs=1M",
                                          f"count={max(1, output_bytes >> 20)}", "status=none"])
            floors.append(read_s + write_s)
        remove([scratch])
        return statistics.median(floors)

    def phases(self, name, sample, runs, threads):
        """Times the phases, the report once to a file and once to /dev/null: the
        second shows the statistics and the formatting apart from the write."""
        report = os.path.join(self.opts.out, f"{name}-phase-report.txt")
        reads, writes, discarded, tests = [], [], [], []
        # the exact tests are timed apart on one thread: once per shape is enough
        args = [self.timer, sample, report, str(threads)] + ([] if threads == 1 else ["no-tests"])
        null_args = [self.timer, sample, os.devnull, str(threads), "no-tests"]
        for _ in range(runs):
            remove([report])
            # Each run starts with nothing left to write back from the last,
            # which would otherwise slow its writes by an amount of its own.
            os.sync()
            values = self.phase_values(name, args)
            if values is None:
                remove([report])
                return None
            reads.append(float(values["read"]))
            writes.append(float(values["report"]))
            tests.append(float(values.get("tests_ns_per_pop_site", "nan")))
            values = self.phase_values(name, null_args)
            if values is None:
                remove([report])
                return None
            discarded.append(float(values["report"]))
        report_bytes = size_of([report])
        remove([report])
        return (statistics.median(reads), statistics.median(writes), report_bytes, statistics.median(tests),
                statistics.median(discarded))

    def phase_values(self, name, args):
        proc = subprocess.run(args, capture_output=True, text=True)
        if proc.returncode != 0:
            note(self.notes, f"phase_timer failed on {name}: {proc.stderr.strip()}")
            return None
        return dict(kv.split("=") for kv in proc.stdout.split())

    def peers(self, name, fmt, path, popmap, runs):
        """Times plink2 --hardy and bcftools +fill-tags HWE on the same file."""
        rows = []
        prefix = os.path.join(self.opts.out, f"{name}-plink2")
        plink_threads = [1, 8] if name == GENOME[0] else [1]
        for threads in plink_threads:
            args = ["plink2", "--bcf" if fmt == "bcf" else "--vcf", path, "--threads", str(threads), "--hardy",
                    "--out", prefix, "--allow-extra-chr", "--double-id"]
            rows.append((f"plink2 --hardy --threads {threads}", self.time_peer(args, runs)))
            for suffix in (".hardy", ".log", ".hardy.x"):
                remove([prefix + suffix])
        args = ["bcftools", "+fill-tags", path, "-Ou", "-o", "/dev/null", "--", "-S", popmap, "-t", "HWE"]
        rows.append(("bcftools +fill-tags -S pops -t HWE", self.time_peer(args, runs)))
        return rows

    def time_peer(self, args, runs):
        if shutil.which(args[0]) is None:
            note(self.notes, f"{args[0]} is not installed; its rows are skipped")
            return None
        times, peaks = [], []
        for _ in range(runs):
            ok, seconds, peak, msg = run_timed(args)
            if not ok:
                note(self.notes, f"{' '.join(args[:2])} failed ({msg})")
                return None
            times.append(seconds)
            peaks.append(peak)
        return statistics.median(times), max(peaks)

    def compare(self, name, fmt, path, popmap, reference_sample=None):
        """Runs the report, both tables and the summary at 1, 2, 3 and 8 threads; returns the verdicts."""
        verdicts = {}
        outputs_of = {}
        for threads in COMPARE_THREADS:
            arg = self.thread_arg(threads)
            if arg is False:
                verdicts[threads] = "skipped (no --threads)"
                continue
            outputs = {kind: os.path.join(self.opts.out, f"{name}-{fmt}-cmp{threads}-{kind}.out")
                       for kind in MODES["all"] if self.supports.get(kind, True)}
            ok, _, _, msg = run_timed(self.nuvex_args(path, fmt, popmap, arg, outputs, name))
            if not ok:
                verdicts[threads] = f"failed ({msg})"
                remove(outputs.values())
                continue
            outputs_of[threads] = outputs
        base = outputs_of.get(1)
        for threads, outputs in outputs_of.items():
            if threads == 1:
                continue
            verdicts[threads] = "OK" if same_outputs(base, outputs) else "DIFFERENT"
        if reference_sample is not None and base is not None:
            verdicts["sample"] = "OK" if same_as_sample(reference_sample, base) else "DIFFERENT"
        kept = outputs_of.pop(1, None)
        for outputs in outputs_of.values():
            remove(outputs.values())
        return verdicts, kept


def report_lines(path):
    """The report's lines but its timestamp, read a line at a time (reports run to GBs)."""
    with open(path, "rb") as f:
        for line in f:
            if not line.startswith(TIMESTAMP_PREFIX):
                yield line


def same_report(a, b):
    missing = object()
    return all(x == y for x, y in itertools.zip_longest(report_lines(a), report_lines(b), fillvalue=missing))


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        while True:
            x, y = fa.read(1 << 20), fb.read(1 << 20)
            if x != y:
                return False
            if not x:
                return True


def same_outputs(a, b):
    """Byte comparison of two runs' outputs, the report's timestamp line excluded."""
    if a.keys() != b.keys():
        return False
    return all(same_report(a[k], b[k]) if k == "report" else same_bytes(a[k], b[k]) for k in a)


# A variant's columns in its allele order, which a sample file's table has not.
ALLELE_COLUMNS = (b"allele_freqs", b"genotype_counts")


def table_rows(path, site_columns):
    """A table's rows without their header, site columns and a variant's
    allele columns, a line at a time."""
    with open(path, "rb") as f:
        header = next(f, b"").rstrip(b"\n").split(b"\t")
        kept = [i for i, name in enumerate(header) if i >= site_columns and name not in ALLELE_COLUMNS]
        for line in f:
            fields = line.rstrip(b"\n").split(b"\t")
            yield b"\t".join(fields[i] for i in kept if i < len(fields))


def same_as_sample(sample, variant):
    """A VCF run's outputs against the sample file's: the same report, and the
    same table rows once the site columns (one against five) are set aside."""
    if sample.keys() != variant.keys():
        return False
    missing = object()
    for kind in sample:
        if kind == "report":
            if not same_report(sample[kind], variant[kind]):
                return False
        elif kind == "summary":
            if not same_bytes(sample[kind], variant[kind]):
                return False
        elif not all(x == y for x, y in itertools.zip_longest(table_rows(sample[kind], 1), table_rows(variant[kind], 5),
                                                              fillvalue=missing)):
            return False
    return True


def parse_threads(text):
    out = []
    for item in text.split(","):
        item = item.strip()
        out.append((os.cpu_count() or 1) if item == "all" else int(item))
    return list(dict.fromkeys(out))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default="build/release")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--genome-runs", type=int, default=1, help="runs per row of the genome shape")
    parser.add_argument("--out", default="bench/out")
    parser.add_argument("--only", nargs="*", help="shape names to run")
    parser.add_argument("--genome", action="store_true", help=f"add the {GENOME[1]}x{GENOME[2]}x{GENOME[3]} shape")
    parser.add_argument("--vcf", action="store_true", help="also run VCF, bgzipped VCF and BCF of each shape")
    parser.add_argument("--alignment", action="store_true", help="also run a FASTA alignment of each shape")
    parser.add_argument("--peers", action="store_true", help="time plink2 and bcftools on the same VCF (with --vcf)")
    parser.add_argument("--threads-list", default="1", help="thread counts, e.g. 1,2,4,8,all")
    parser.add_argument("--modes", default="report,both,tables", help="of report, both, tables, summary, all, both-gz, both-gz1")
    parser.add_argument("--no-compare", action="store_true", help="skip the byte comparison across threads")
    parser.add_argument("--reuse", action="store_true", help="reuse the inputs already in --out")
    parser.add_argument("--workflow", action="store_true",
                        help="only the counts and the Snakemake workflow against one run, on the panel ten times over")
    opts = parser.parse_args()
    os.makedirs(opts.out, exist_ok=True)
    thread_counts = parse_threads(opts.threads_list)
    modes = [m.strip() for m in opts.modes.split(",")]
    for m in modes:
        if m not in MODES:
            parser.error(f"unknown mode {m}")
    if opts.peers and not opts.vcf:
        parser.error("--peers needs --vcf")
    for tool in (["bgzip", "bcftools"] if opts.vcf else []):
        if shutil.which(tool) is None:
            sys.exit(f"--vcf needs {tool} (Debian packages tabix, bcftools)")

    if opts.workflow:
        nuvex = os.path.join(opts.build, "nuvex")
        version = subprocess.run([nuvex, "--version"], capture_output=True, text=True).stdout.strip()
        print(f"Machine: {os.cpu_count()} cores ({cpu_model()}); {version}.")
        print()
        source_dir = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
        workflow_bench.print_figures(workflow_bench.measure(nuvex, os.path.join(opts.build, "generate_sample"),
                                                           source_dir, opts.out, opts.runs, opts.reuse))
        return

    bench = Bench(opts)
    bench.probe()
    version = subprocess.run([bench.nuvex, "--version"], capture_output=True, text=True).stdout.strip()
    shapes = SHAPES + [s for s in EXTRA_SHAPES if opts.only and s[0] in opts.only] + ([GENOME] if opts.genome else [])
    rows, phases, peers, compares = [], [], [], []
    for name, pops, inds, sites in shapes:
        if opts.only and name not in opts.only:
            continue
        runs = opts.genome_runs if name == GENOME[0] else opts.runs
        formats = []
        if opts.vcf:
            # plain VCF text of the genome shape would be 1.6 GB; it is timed compressed only
            formats = [f for f in VCF_FORMATS if not (name == GENOME[0] and f == "vcf")]
        if opts.alignment:
            formats.append("fasta")
        print(f"{name}: generating", file=sys.stderr)
        paths, popmap = bench.generate(opts.out, name, pops, inds, sites, formats, opts.reuse)
        for fmt in ["sample"] + formats:
            if fmt not in ("sample", "fasta") and not bench.supports.get(fmt):
                continue
            for threads in thread_counts:
                for mode in modes:
                    print(f"{name}: {fmt}, {threads} threads, {mode}", file=sys.stderr)
                    m = bench.measure(name, fmt, paths[fmt], popmap, threads, mode, runs)
                    if m is not None:
                        rows.append(dict(m, name=name, fmt=fmt, threads=threads, mode=mode, shape=(pops, inds, sites)))
        if os.path.exists(bench.timer):
            for threads in sorted(set(thread_counts) | {1}):
                r = bench.phases(name, paths["sample"], runs, threads)
                if r is not None:
                    phases.append((name, pops * inds * sites, threads) + r)
        if opts.peers:
            for fmt in formats:
                print(f"{name}: peers on {fmt}", file=sys.stderr)
                peers.append((name, fmt, bench.peers(name, fmt, paths[fmt], popmap, runs)))
        if not opts.no_compare:
            print(f"{name}: comparing outputs", file=sys.stderr)
            verdicts, sample_outputs = bench.compare(name, "sample", paths["sample"], popmap)
            compares.append((name, "sample", verdicts))
            for fmt in formats:
                # an alignment labels its sites by column: the tests compare it with the sample file
                if bench.supports.get(fmt) and fmt != "fasta":
                    verdicts, kept = bench.compare(name, fmt, paths[fmt], popmap, sample_outputs)
                    compares.append((name, fmt, verdicts))
                    if kept:
                        remove(kept.values())
            if sample_outputs:
                remove(sample_outputs.values())

    print_tables(opts, bench, version, rows, phases, peers, compares, thread_counts)


def print_tables(opts, bench, version, rows, phases, peers, compares, thread_counts):
    print(f"Machine: {os.cpu_count()} cores ({cpu_model()}); {version}; "
          f"{opts.runs} runs per row{f', genome {opts.genome_runs}' if opts.genome else ''}; "
          f"thread counts {', '.join(map(str, thread_counts))}.")
    print()
    print("| shape | pops x inds x sites | input | threads | outputs | input MB | output MB | median s "
          "| input MB/s | output MB/s | x 1 thread | peak MiB (budget, bound) | I/O floor s | x floor |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    one = {(r["name"], r["fmt"], r["mode"]): r["seconds"] for r in rows if r["threads"] == 1}
    memory = {}
    for r in rows:
        p, i, s = r["shape"]
        t = r["seconds"]
        budget = 256 * p * s + 512 * s + 64 * 2**20
        # the bound with threads: the tally (counters of 4, 8, 16 or 32 bits
        # by population size, 16 a site) plus 64 bytes a site, 64 MiB and
        # 16 MiB a thread
        width = 0.5 if i <= 15 else 1 if i <= 255 else 2 if i <= 65535 else 4
        bound = p * 16 * ((s + 15) // 16 * 16) * width + 64 * s + 64 * 2**20 + 16 * 2**20 * r["threads"]
        base = one.get((r["name"], r["fmt"], r["mode"]))
        speedup = f"{base / t:.2f}" if base else "-"
        outputs = MODE_LABELS[r["mode"]]
        print(f"| {r['name']} | {p} x {i} x {s} | {r['fmt']} | {r['threads']} | {outputs} | {r['input'] / 1e6:.1f} "
              f"| {r['output'] / 1e6:.1f} | {t:.3f} | {r['input'] / t / 1e6:.0f} | {r['output'] / t / 1e6:.0f} "
              f"| {speedup} | {r['peak'] / 2**20:.0f} ({budget / 2**20:.0f}, {bound / 2**20:.0f}) | {r['floor']:.3f} "
              f"| {t / r['floor']:.1f} |")
        if r["fmt"] == "sample" and r["threads"] == 1 and r["mode"] == "report":
            memory[r["name"]] = r

    if phases:
        print()
        print("| shape | threads | read+tally s | sequence MB/s | statistics+report s | x 1 thread | report MB/s "
              "| the same to /dev/null s | x 1 thread | exact tests, ns per population-site (one thread) |")
        print("|---|---|---|---|---|---|---|---|---|---|")
        one = {name: (w, d) for (name, _, threads, _, w, _, _, d) in phases if threads == 1}
        for (name, chars, threads, r, w, report_bytes, t, d) in phases:
            speedup = f"{one[name][0] / w:.2f}" if name in one else "-"
            null_speedup = f"{one[name][1] / d:.2f}" if name in one else "-"
            print(f"| {name} | {threads} | {r:.3f} | {chars / r / 1e6:.0f} | {w:.3f} | {speedup} "
                  f"| {report_bytes / w / 1e6:.0f} | {d:.3f} | {null_speedup} | {f'{t:.0f}' if t == t else '-'} |")

    if peers:
        nuvex_time = {(r["name"], r["fmt"], r["threads"], r["mode"]): r for r in rows}
        print()
        print("| shape | input | program | median s | peak MiB |")
        print("|---|---|---|---|---|")
        for name, fmt, programs in peers:
            for threads in sorted({1, max(thread_counts)}):
                for mode in ("report", "tables"):
                    r = nuvex_time.get((name, fmt, threads, mode))
                    if r:
                        flags = "-o R" if mode == "report" else "-t P -s S"
                        print(f"| {name} | {fmt} | nuvex {flags} --threads {threads} | {r['seconds']:.3f} "
                              f"| {r['peak'] / 2**20:.0f} |")
            for program, result in programs:
                if result is None:
                    print(f"| {name} | {fmt} | {program} | failed or missing | - |")
                else:
                    print(f"| {name} | {fmt} | {program} | {result[0]:.3f} | {result[1] / 2**20:.0f} |")

    if compares:
        print()
        print("Outputs (report without its timestamp line, both tables, the summary) byte-compared with the one-thread run; "
              "the last column compares each VCF input's outputs with the sample file's:")
        print()
        print("| shape | input | " + " | ".join(f"{t} threads" for t in COMPARE_THREADS[1:]) + " | same as sample file |")
        print("|---|---|" + "---|" * len(COMPARE_THREADS[1:]) + "---|")
        for name, fmt, verdicts in compares:
            cells = [verdicts.get(t, "-") for t in COMPARE_THREADS[1:]]
            same = verdicts.get("sample", "-") if fmt != "sample" else "-"
            print(f"| {name} | {fmt} | " + " | ".join(cells) + f" | {same} |")

    if bench.vcf_matches_sample:
        print()
        print("Tiny sample, report from VCF input against the sample file's: " +
              ", ".join(f"{fmt} {'OK' if ok else 'DIFFERENT'}" for fmt, ok in bench.vcf_matches_sample.items()))

    if "array" in memory and "array-2x" in memory:
        change = (memory["array-2x"]["peak"] - memory["array"]["peak"]) / memory["array"]["peak"] * 100
        print(f"\npeak memory, array with twice the individuals: {change:+.1f}%")
    main_rows = [r for n, r in memory.items() if n not in ("array-2x", "array-snp")]
    if len(main_rows) >= 2:
        xs = [r["input"] + r["output"] for r in main_rows]
        ys = [r["seconds"] for r in main_rows]
        mx, my = statistics.mean(xs), statistics.mean(ys)
        slope = sum((x - mx) * (y - my) for x, y in zip(xs, ys)) / sum((x - mx) ** 2 for x in xs)
        print(f"cost slope (sample file, one thread, report): {slope * 1e9:.2f} ns per byte of input plus report "
              f"(intercept {my - slope * mx:.3f} s)")
        for r in main_rows:
            print(f"  {r['name']}: {r['seconds'] / (r['input'] + r['output']) * 1e9:.2f} ns/byte")
    if bench.notes:
        print()
        for text in bench.notes:
            print(f"- {text}")


if __name__ == "__main__":
    main()
