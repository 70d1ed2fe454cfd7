"""The Python package against the program: every data frame the same,
value for value, as the program's table read back with the round-trip
parser, for each kind of input; the array input the same as its VCF; the
errors as Python's exceptions with the program's words; Ctrl-C."""

import os
import re
import signal
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pandas as pd
import pandas.testing
import pytest

import nuvex

BINARY = os.environ["NUVEX_BINARY"]
GENERATE = os.environ["NUVEX_GENERATE_SAMPLE"]
VCF_TO_BCF = os.environ["NUVEX_VCF_TO_BCF"]
EXAMPLES = os.path.join(os.environ["NUVEX_SOURCE_DIR"], "examples")
EXAMPLE_TXT = os.path.join(EXAMPLES, "hapmap-chr10-100.txt")
EXAMPLE_VCF = os.path.join(EXAMPLES, "hapmap-chr10-100.vcf")
EXAMPLE_MAP = os.path.join(EXAMPLES, "hapmap-chr10.popmap")

TABLES = {"pops": "-t", "sites": "-s", "summary": "--summary", "pairwise": "--pairwise"}
ALL = ("pops", "sites", "summary", "pairwise", "report")


def read_table(path):
    return pd.read_table(path, float_precision="round_trip", dtype={"chrom": str})


def program(tmp_path, inputs, options=()):
    """The program's tables and report for `inputs`, and what it said."""
    files = {name: str(tmp_path / ("program-" + name)) for name in ALL}
    args = [BINARY, *options]
    for name, option in TABLES.items():
        args += [option, files[name]]
    args += ["-o", files["report"], *inputs]
    run = subprocess.run(args, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    frames = {name: read_table(files[name]) for name in TABLES}
    with open(files["report"]) as f:
        report = f.read()
    notes = [line[len("nuvex: "):] for line in run.stderr.splitlines()]
    return frames, report, notes


def mask_time(report):
    return re.sub(r"(?m)^Analysis completed on: .*$", "Analysis completed on: (time)", report)


def write_plink(vcf, popmap, prefix):
    """The biallelic example as a PLINK fileset (family ID the population;
    A1 the ALT, A2 the REF)."""
    populations = dict(line.split() for line in open(popmap))
    samples, bim, bed = [], [], bytearray(b"\x6c\x1b\x01")
    codes = {"0/0": 3, "1/1": 0, "0/1": 2, "1/0": 2, "./.": 1}
    for line in open(vcf):
        if line.startswith("##"):
            continue
        fields = line.rstrip("\n").split("\t")
        if line.startswith("#"):
            samples = fields[9:]
            continue
        bim.append("%s\t%s\t0\t%s\t%s\t%s\n" % (fields[0], fields[2], fields[1], fields[4], fields[3]))
        row = bytearray((len(samples) + 3) // 4)
        for i, gt in enumerate(fields[9:]):
            row[i // 4] |= codes[gt.split(":")[0]] << (2 * (i % 4))
        bed += row
    with open(prefix + ".fam", "w") as f:
        f.writelines("%s %s 0 0 0 -9\n" % (populations[s], s) for s in samples)
    with open(prefix + ".bim", "w") as f:
        f.writelines(bim)
    with open(prefix + ".bed", "wb") as f:
        f.write(bytes(bed))


def generated(tmp_path, *, vcf, seed=11):
    """A generated sample with a third and fourth allele at many sites and
    missing genotypes, as a sample file or as VCF with its map."""
    args = [GENERATE, "3", "60", "300", "--multi", "0.3", "--missing", "0.05", "--seed", str(seed)]
    if vcf:
        path, popmap = tmp_path / "multi.vcf", tmp_path / "multi.popmap"
        args += ["--vcf", "--popmap", str(popmap)]
    else:
        path, popmap = tmp_path / "multi.txt", None
    with open(path, "w") as out:
        subprocess.run(args, stdout=out, check=True)
    return str(path), (str(popmap) if popmap else None)


def inputs_of(kind, tmp_path):
    """(inputs, popmap) of each kind of input."""
    if kind == "sample file":
        return [EXAMPLE_TXT], None
    if kind == "VCF":
        return [EXAMPLE_VCF], EXAMPLE_MAP
    if kind == "BCF":
        bcf = str(tmp_path / "example.bcf")
        subprocess.run([VCF_TO_BCF, EXAMPLE_VCF, bcf], check=True)
        return [bcf], EXAMPLE_MAP
    if kind == "PLINK":
        prefix = str(tmp_path / "example")
        write_plink(EXAMPLE_VCF, EXAMPLE_MAP, prefix)
        return [prefix + ".bed"], None
    if kind == "multi-allelic sample file":
        return [generated(tmp_path, vcf=False)[0]], None
    if kind == "multi-allelic VCF":
        path, popmap = generated(tmp_path, vcf=True)
        return [path], popmap
    raise AssertionError(kind)


def assert_same(frame, expected, what):
    assert frame is not None, what
    pandas.testing.assert_frame_equal(frame, expected, check_exact=True, obj=what)


KINDS = ["sample file", "VCF", "BCF", "PLINK", "multi-allelic sample file", "multi-allelic VCF"]


@pytest.mark.parametrize("kind", KINDS)
def test_frames_and_report_equal_the_programs(kind, tmp_path):
    inputs, popmap = inputs_of(kind, tmp_path)
    options = ["--popmap", popmap] if popmap else []
    expected, report, notes = program(tmp_path, inputs, options + ["--threads", "3"])
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = nuvex.analyse(inputs, popmap=popmap, outputs=ALL, threads=3)
    for name in TABLES:
        assert_same(getattr(result, name), expected[name], "%s of the %s" % (name, kind))
    assert mask_time(result.report()) == mask_time(report)
    assert result.notes == notes
    assert [str(w.message) for w in caught] == notes


def test_options_reach_the_run(tmp_path):
    # The chain for every table, a seed of its own, no bootstrap: options
    # that each change some value of the tables.
    inputs, _ = inputs_of("multi-allelic sample file", tmp_path)
    options = {"exact_limit": 5, "mc_steps": 2000, "seed": 99, "bootstrap": 20, "block": 3}
    flags = ["--exact-limit", "5", "--mc-steps", "2000", "--seed", "99", "--bootstrap", "20", "--block", "3"]
    expected, _, _ = program(tmp_path, inputs, flags)
    result = nuvex.analyse(inputs, outputs=("pops", "sites", "summary", "pairwise"), **options)
    for name in TABLES:
        assert_same(getattr(result, name), expected[name], name)
    default = nuvex.analyse(inputs, outputs=("pops",))
    assert not default.pops.equals(result.pops)
    no_exact, _, _ = program(tmp_path, inputs, ["--no-exact"])
    assert_same(nuvex.analyse(inputs, outputs=("pops",), exact=False).pops, no_exact["pops"], "pops, no exact")


def test_only_what_is_asked(tmp_path):
    result = nuvex.analyse(EXAMPLE_TXT, outputs=("sites",))
    assert result.pops is None and result.summary is None and result.pairwise is None
    assert result.sites is not None
    with pytest.raises(ValueError, match="not asked"):
        result.report()
    with pytest.raises(ValueError, match="unknown output"):
        nuvex.analyse(EXAMPLE_TXT, outputs=("tables",))


def test_integers_are_integers():
    result = nuvex.analyse(EXAMPLE_TXT, outputs=("pops", "summary"))
    for column in ("site", "n", "n_missing", "n_alleles", "n_het"):
        assert pd.api.types.is_integer_dtype(result.pops[column]), column
    assert result.pops["fis"].dtype == np.float64


def vcf_genotypes(path):
    """The sites and the genotypes (int8, -1 missing) of a VCF with GT only."""
    sites, rows, samples = [], [], []
    for line in open(path):
        if line.startswith("##"):
            continue
        fields = line.rstrip("\n").split("\t")
        if line.startswith("#"):
            samples = fields[9:]
            continue
        sites.append((fields[0], int(fields[1]), fields[3], fields[4]))
        rows.append([[-1 if a == "." else int(a) for a in re.split("[/|]", gt)] for gt in fields[9:]])
    table = pd.DataFrame(sites, columns=["chrom", "pos", "ref", "alt"])
    return np.array(rows, dtype=np.int8), samples, table


def test_array_equals_its_vcf(tmp_path):
    path, popmap = generated(tmp_path, vcf=True, seed=5)
    genotypes, samples, sites = vcf_genotypes(path)
    population = dict(line.split() for line in open(popmap))
    labels = [population[s] for s in samples]
    from_vcf = nuvex.analyse(path, popmap=popmap, outputs=ALL[:4])
    from_array = nuvex.analyse_genotypes(genotypes, labels, sites, outputs=ALL[:4])
    for name in TABLES:
        # The VCF's ids are "." and so are those of the array's VCF.
        assert_same(getattr(from_array, name), getattr(from_vcf, name), name)
    # Any integer type: the same frames from int64.
    wide = nuvex.analyse_genotypes(genotypes.astype(np.int64), labels, sites, outputs=("sites",))
    assert_same(wide.sites, from_vcf.sites, "sites from int64")


def test_array_without_sites_labels_them():
    rng = np.random.default_rng(3)
    genotypes = rng.integers(-1, 3, size=(40, 30, 2), dtype=np.int8)
    labels = ["A"] * 15 + ["B"] * 15
    result = nuvex.analyse_genotypes(genotypes, labels, outputs=("pops", "sites"))
    assert list(result.sites.columns[:2]) == ["site", "n_pops"]
    assert result.sites["site"].tolist() == list(range(1, 41))
    assert "chrom" not in result.pops.columns
    # Population A at site 1: its genotyped samples and heterozygotes.
    first = genotypes[0, :15]
    called = (first >= 0).all(axis=1)
    row = result.pops[(result.pops["site"] == 1) & (result.pops["pop"] == "A")].iloc[0]
    assert row["n"] == called.sum()
    assert row["n_het"] == (called & (first[:, 0] != first[:, 1])).sum()


@pytest.mark.parametrize("genotypes, labels, sites, message", [
    (np.zeros((2, 3, 3), dtype=np.int8), ["a"] * 3, None, "diploid"),
    (np.zeros((2, 3), dtype=np.int8), ["a"] * 3, None, "three dimensions"),
    (np.zeros((2, 3, 2), dtype=np.int8), ["a"] * 2, None, "2 labels for 3 samples"),
    (np.full((2, 3, 2), 4, dtype=np.int8), ["a"] * 3, None, "allele index 4"),
    (np.full((2, 3, 2), -2, dtype=np.int8), ["a"] * 3, None, "allele index -2"),
    (np.full((1, 3, 2), 2, dtype=np.int8), ["a"] * 3,
     pd.DataFrame({"chrom": ["1"], "pos": [5], "ref": ["A"], "alt": ["G"]}), "give 2 alleles"),
    (np.zeros((2, 3, 2)), ["a"] * 3, None, "integer"),
])
def test_array_errors(genotypes, labels, sites, message):
    with pytest.raises(ValueError, match=message):
        nuvex.analyse_genotypes(genotypes, labels, sites)


def program_error(args):
    run = subprocess.run([BINARY, *args], capture_output=True, text=True)
    assert run.returncode != 0
    message = run.stderr.strip()
    message = message[len("nuvex: "):] if message.startswith("nuvex: ") else message
    return message.replace("; see 'nuvex --help'", "")


def test_errors_are_exceptions_with_the_programs_words(tmp_path):
    missing = str(tmp_path / "absent.txt")
    with pytest.raises(FileNotFoundError) as caught:
        nuvex.analyse(missing)
    assert caught.value.filename == missing
    assert caught.value.strerror == program_error([missing])
    malformed = tmp_path / "bad.txt"
    malformed.write_text("title\n2 x\n")
    with pytest.raises(ValueError) as caught:
        nuvex.analyse(str(malformed))
    assert str(caught.value) == program_error([str(malformed)])
    with pytest.raises(ValueError) as caught:
        nuvex.analyse(EXAMPLE_TXT, threads=0)
    assert str(caught.value) == program_error(["--threads", "0", EXAMPLE_TXT])
    with pytest.raises(FileNotFoundError) as caught:
        nuvex.analyse(EXAMPLE_VCF, popmap=str(tmp_path / "nomap"))
    assert str(caught.value) == program_error(["--popmap", str(tmp_path / "nomap"), "-t", "/dev/null", EXAMPLE_VCF])


def test_ctrl_c_stops_the_run(tmp_path):
    # A run of a minute or more on one thread (every table of 40 populations
    # by a chain), interrupted after a second and a half: KeyboardInterrupt
    # once the blocks being analysed are done, a few seconds later, and no
    # file left behind.
    path, popmap = tmp_path / "long.vcf", tmp_path / "long.popmap"
    with open(path, "w") as out:
        subprocess.run([GENERATE, "40", "400", "6000", "--multi", "0.3", "--vcf", "--popmap", str(popmap)],
                       stdout=out, check=True)
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    script = textwrap.dedent("""
        import sys, time, nuvex
        start = time.monotonic()
        try:
            nuvex.analyse(sys.argv[1], popmap=sys.argv[2], outputs=("pops", "summary"), exact_limit=0,
                          mc_steps=100000, threads=1)
        except KeyboardInterrupt:
            print("interrupted after %.1f s" % (time.monotonic() - start), flush=True)
            sys.exit(0)
        print("finished", flush=True)
        sys.exit(1)
    """)
    env = dict(os.environ, TMPDIR=str(scratch))
    child = subprocess.Popen([sys.executable, "-c", script, str(path), str(popmap)], stdout=subprocess.PIPE,
                             text=True, env=env)
    try:
        try:
            child.wait(timeout=1.5)
        except subprocess.TimeoutExpired:
            pass
        assert child.poll() is None, "the run ended before it was interrupted"
        child.send_signal(signal.SIGINT)
        out, _ = child.communicate(timeout=120)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, out
    assert out.startswith("interrupted"), out
    # Stopped at the blocks in hand, not at the end of the run (20 s and more).
    assert float(out.split()[2]) < 15, out
    assert list(scratch.iterdir()) == []


def test_empty_tables_equal_the_programs(tmp_path):
    # A VCF without a record: every table is its header alone, and a note says so.
    vcf, popmap = tmp_path / "empty.vcf", tmp_path / "empty.popmap"
    vcf.write_text("##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\n")
    popmap.write_text("a\tP\nb\tQ\n")
    expected, report, notes = program(tmp_path, [str(vcf)], ["--popmap", str(popmap)])
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        result = nuvex.analyse(str(vcf), popmap=str(popmap), outputs=ALL)
    for name in TABLES:
        assert_same(getattr(result, name), expected[name], name)
    assert result.notes == notes and notes
