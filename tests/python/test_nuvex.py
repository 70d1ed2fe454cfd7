"""The Python package against the program: every data frame the same,
value for value, as the program's table read back with the round-trip
parser, for each kind of input; the array input the same as its VCF; the
errors as Python's exceptions with the program's words; Ctrl-C."""

import io
import os
import re
import select
import signal
import subprocess
import sys
import textwrap
import time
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


def comparable(column, expected, what):
    """`expected` (read_table's column) as the frame's column holds it, where
    read_table's guess of a type differs: a label column as categories; a
    count column with NA as nullable integers (read_table: floats); an
    estimate column whose every value prints as an integer, as floats
    (read_table: integers)."""
    if isinstance(column.dtype, pd.CategoricalDtype):
        assert column.name in nuvex.CATEGORICAL, what
        return expected.astype(object), column.astype(object)
    if isinstance(column.dtype, pd.Int64Dtype):
        assert expected.dtype in (np.float64, np.int64), what
        return expected.astype("Int64"), column
    if column.dtype == np.float64 and expected.dtype == np.int64:
        return expected.astype(np.float64), column
    return expected, column


def assert_same(frame, expected, what):
    assert frame is not None, what
    assert list(frame.columns) == list(expected.columns), what
    assert len(frame) == len(expected), what
    for name in frame.columns:
        want, got = comparable(frame[name], expected[name], "%s, column %s" % (what, name))
        pandas.testing.assert_series_equal(got, want, check_exact=True, obj="%s, column %s" % (what, name))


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


MIXED_VCF = """##fileformat=VCFv4.2
##FORMAT=<ID=GT,Number=1,Type=String,Description="Genotype">
#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta1\ta2\ta3\tb1\tb2\tb3
chr2\t10\trs1\tA\tG\t.\tPASS\t.\tGT\t0/0\t0/1\t1/1\t0/1\t./.\t0/0
chr2\t20\t.\tAT\tA,ATT\t.\tPASS\t.\tGT\t0/1\t1/2\t2/2\t0/0\t0/2\t1/1
chr2\t30\trs3\tC\tT,*\t.\tPASS\t.\tGT\t0/0\t0/2\t./.\t./.\t./.\t./.
chr3\t5\t.\tG\t.\t.\tPASS\t.\tGT\t0/0\t0/0\t0/0\t0/0\t0/0\t0/0
chr3\t9\t.\tT\tC\t.\tPASS\t.\tGT\t./.\t./.\t./.\t./.\t./.\t./.
"""


def mixed(tmp_path):
    """A VCF of the rows the frames' types hinge on: a record read by index
    (its by-base columns NA), a population not genotyped at a site, a
    monomorphic site (ALT "."), a site genotyped nowhere (the site table's
    NA and n_pops_tested 0), two chromosomes."""
    vcf, popmap = tmp_path / "mixed.vcf", tmp_path / "mixed.popmap"
    vcf.write_text(MIXED_VCF)
    popmap.write_text("a1\tA\na2\tA\na3\tA\nb1\tB\nb2\tB\nb3\tB\n")
    return str(vcf), str(popmap)


@pytest.mark.parametrize("options", [[], ["--no-exact"]])
def test_frames_of_mixed_records_equal_the_programs(tmp_path, options):
    vcf, popmap = mixed(tmp_path)
    expected, _, _ = program(tmp_path, [vcf], ["--popmap", popmap, *options])
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        result = nuvex.analyse(vcf, popmap=popmap, outputs=ALL[:4], exact=not options)
    for name in TABLES:
        assert_same(getattr(result, name), expected[name], "%s %s" % (name, options))
    pops = result.pops
    assert pops["freq_a"].isna().tolist() == [False, False, True, True, False, False, False]
    assert pops["genotypes"].isna().tolist() == [False, False, True, True, False, False, False]
    assert pops["allele_freqs"][2] == "0.16666666666666666,0.3333333333333333,0.5"
    # Genotyped nowhere: no population tested; without the tests the other
    # sites' count is NA, and the column nullable integers.
    tested = result.sites["n_pops_tested"]
    assert tested.iloc[-1] == 0
    if options:
        assert tested.dtype == "Int64" and tested.isna().tolist() == [True] * 4 + [False]
    else:
        assert tested.dtype == np.int64
    # The summary's counts of tests: integers, NA throughout without them.
    for column in ("n_tested", "n_p05", "n_bonferroni", "n_fdr05"):
        counts = result.summary[column]
        assert counts.dtype == ("Int64" if options else np.int64), column
        assert counts.isna().all() if options else counts.notna().all(), column


def test_columns_are_typed():
    result = nuvex.analyse(EXAMPLE_VCF, popmap=EXAMPLE_MAP, outputs=("pops", "sites", "summary", "pairwise"))
    pops, sites = result.pops, result.sites
    integers = {"pops": ("pos", "n", "n_missing", "n_alleles", "n_het"),
                "sites": ("pos", "n_pops", "n", "n_alleles", "n_pops_tested"),
                "summary": ("n_individuals", "n_sites", "n_polymorphic", "n_tested", "n_p05", "n_bonferroni",
                            "n_fdr05", "bootstrap", "block"),
                "pairwise": ("n_sites",)}
    texts = ("id", "ref", "alt", "genotypes", "allele_freqs", "genotype_counts", "seed")
    for name in integers:
        frame = getattr(result, name)
        for column in frame.columns:
            dtype = frame[column].dtype
            if column in integers[name]:
                assert dtype == np.int64, (name, column)
            elif column in nuvex.CATEGORICAL:
                assert isinstance(dtype, pd.CategoricalDtype), (name, column)
            elif column in texts:
                assert dtype == object, (name, column)
            else:
                # An estimate stays a float where every value is whole (p_se
                # of exact tests: 0), which read_table takes for integers.
                assert dtype == np.float64, (name, column)
    # The populations' categories in the map's order, the chromosome's as read.
    assert list(pops["pop"].cat.categories) == list(dict.fromkeys(
        line.split()[1] for line in open(EXAMPLE_MAP)))
    assert list(pops["chrom"].cat.categories) == ["10"]
    assert set(pops["p_method"].cat.categories) <= {"exact", "mc"}
    assert list(result.summary["pop"].cat.categories) == list(pops["pop"].cat.categories) + ["all populations"]
    # The seed as text, which no reader rounds.
    assert result.summary["seed"].str.match(r"0x[0-9a-f]{4}(_[0-9a-f]{4}){3}$").all()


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


def write_array_vcf(path, genotypes, labels, sites):
    """The array as VCF, GT alone, and its population map: the reference
    the array input is held to."""
    samples = ["s%d" % (k + 1) for k in range(genotypes.shape[1])]
    with open(path, "w") as out:
        out.write("##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n")
        out.write("\t".join(["#CHROM", "POS", "ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT"] + samples) + "\n")
        for s, row in enumerate(genotypes):
            calls = ["/".join("." if a < 0 else str(a) for a in call) for call in row.tolist()]
            fixed = [str(sites["chrom"][s]), str(sites["pos"][s]), ".", sites["ref"][s], sites["alt"][s], ".", ".", "."]
            out.write("\t".join(fixed + ["GT"] + calls) + "\n")
    popmap = str(path) + ".popmap"
    with open(popmap, "w") as out:
        out.writelines("%s\t%s\n" % pair for pair in zip(samples, labels))
    return str(path), popmap


def edge_sites():
    """Sites of every kind the VCF reader tells apart, 12 samples in three
    populations, each kind twice with other calls."""
    rng = np.random.default_rng(8)
    kinds = [("A", "C"), ("A", "C,G,T"), ("C", "G"), ("AT", "A,ATT"), ("A", "<NON_REF>"), ("G", "."),
             ("A", "C,G,T,*,AT"), ("g", "a,*"), ("T", "<DEL>"), ("C", "A,G")]
    rows, table = [], []
    for repeat in range(2):
        for ref, alt in kinds:
            alleles = 1 + (0 if alt == "." else alt.count(",") + 1)
            calls = rng.integers(-1, alleles, size=(12, 2))
            if (ref, alt) == ("C", "G"):
                calls[:] = -1  # a site without a call
            if (ref, alt) == ("C", "A,G") and repeat == 1:
                calls[:] = 2  # every sample homozygous for the last ALT
            rows.append(calls)
            table.append(("2" if repeat else "1", 1000 * (len(table) + 1), ref, alt))
    return (np.array(rows, dtype=np.int8), ["P", "Q", "R"] * 4,
            pd.DataFrame(table, columns=["chrom", "pos", "ref", "alt"]))


def big_endian(a):
    return a.astype(np.dtype(">i2"))


def read_only(a):
    a = a.copy()
    a.setflags(write=False)
    return a


# The array's type and layout in memory: none changes a value.
LAYOUTS = {
    "int8": lambda a: a,
    "uint8 without missing": lambda a: np.where(a < 0, 0, a).astype(np.uint8),
    "int32 transposed": lambda a: np.ascontiguousarray(a.transpose(1, 0, 2).astype(np.int32)).transpose(1, 0, 2),
    "int16 Fortran order": lambda a: np.asfortranarray(a.astype(np.int16)),
    "copies reversed": lambda a: a[:, :, ::-1],
    "big-endian": big_endian,
    "read-only": read_only,
}


@pytest.mark.parametrize("layout", sorted(LAYOUTS))
def test_array_sites_of_every_kind_equal_their_vcf(layout, tmp_path):
    genotypes, labels, sites = edge_sites()
    genotypes = LAYOUTS[layout](genotypes)
    vcf, popmap = write_array_vcf(tmp_path / "edge.vcf", genotypes, labels, sites)
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        from_vcf = nuvex.analyse(vcf, popmap=popmap, outputs=ALL[:4], threads=2)
        from_array = nuvex.analyse_genotypes(genotypes, labels, sites, outputs=ALL[:4], threads=2)
    for name in TABLES:
        assert_same(getattr(from_array, name), getattr(from_vcf, name), "%s (%s)" % (name, layout))
    # The sites of six alleles are left out, as the VCF's records are: said
    # in a note of the same number.
    assert len(from_array.sites) == len(sites) - 2
    def counts(notes):
        return sorted(note.split()[0] + " " + note.split()[1].rstrip("s") for note in notes)
    assert counts(from_array.notes) == [n.replace("record", "site") for n in counts(from_vcf.notes)]


def test_array_sites_may_come_as_arrays_hold_them(tmp_path):
    # ALT as arrays of alleles hold it, padded with empty strings.
    genotypes, labels, sites = edge_sites()
    keep = ~sites["alt"].str.contains("<")
    genotypes, sites = genotypes[keep.to_numpy()], sites[keep].reset_index(drop=True)
    padded = sites.assign(alt=[a.split(",") + [""] * (5 - len(a.split(","))) if a != "." else [""] * 5
                               for a in sites["alt"]])
    # And as bytes, as arrays read from HDF5 hold them, a site without ALT
    # as None.
    as_bytes = pd.DataFrame({
        "chrom": [c.encode() for c in sites["chrom"]], "pos": sites["pos"].astype(float),
        "ref": [r.encode() for r in sites["ref"]],
        "alt": [None if a == "." else np.array(a.encode().split(b",") + [b""], dtype="S5") for a in sites["alt"]]})
    # And its positions a column of a two-dimensional block, which a data
    # frame made from an array holds as a strided view.
    strided = pd.DataFrame(np.stack([sites["pos"].to_numpy(), np.zeros(len(sites), dtype=np.int64)], axis=1),
                           columns=["pos", "other"])
    for column in ("chrom", "ref", "alt"):
        strided[column] = sites[column]
    assert np.asarray(strided["pos"]).strides != (8,)
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        joined = nuvex.analyse_genotypes(genotypes, labels, sites, outputs=("pops", "sites"))
        for name, table in (("listed", padded), ("bytes", as_bytes), ("strided", strided)):
            given = nuvex.analyse_genotypes(genotypes, labels, table, outputs=("pops", "sites"))
            assert_same(given.sites, joined.sites, "sites, " + name)
            assert_same(given.pops, joined.pops, "pops, " + name)


def test_array_without_sites_equals_its_vcf_of_bases(tmp_path):
    # Without a table of sites the alleles are a, c, g, t by index and the
    # sites numbered: the tables of the VCF of REF A and ALT C,G,T, their
    # site named by number alone.
    rng = np.random.default_rng(4)
    genotypes = rng.integers(-1, 4, size=(300, 40, 2), dtype=np.int8)
    genotypes[7] = -1
    genotypes[9] = 3
    labels = ["A"] * 25 + ["B"] * 15
    sites = pd.DataFrame({"chrom": ["1"] * 300, "pos": range(1, 301), "ref": ["A"] * 300, "alt": ["C,G,T"] * 300})
    vcf, popmap = write_array_vcf(tmp_path / "bases.vcf", genotypes, labels, sites)
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        from_vcf = nuvex.analyse(vcf, popmap=popmap, outputs=ALL[:4])
        from_array = nuvex.analyse_genotypes(genotypes, labels, outputs=ALL[:4])
    for name in ("pops", "sites"):
        expected = getattr(from_vcf, name).rename(columns={"pos": "site"})
        expected = expected.drop(columns=["chrom", "id", "ref", "alt", "allele_freqs", "genotype_counts"],
                                 errors="ignore")
        assert_same(getattr(from_array, name), expected, name)
    for name in ("summary", "pairwise"):
        assert_same(getattr(from_array, name), getattr(from_vcf, name), name)


def test_array_runs_alike_on_any_threads():
    genotypes, labels, sites = edge_sites()
    genotypes = np.tile(genotypes, (400, 1, 1))
    sites = pd.DataFrame({"chrom": ["1"] * len(genotypes), "pos": range(1, len(genotypes) + 1),
                          "ref": list(sites["ref"]) * 400, "alt": list(sites["alt"]) * 400})
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        one = nuvex.analyse_genotypes(genotypes, labels, sites, outputs=ALL[:4], threads=1)
        many = nuvex.analyse_genotypes(genotypes, labels, sites, outputs=ALL[:4], threads=4)
    for name in TABLES:
        assert_same(getattr(many, name), getattr(one, name), name)
    assert many.notes == one.notes


def test_array_reads_no_file_of_the_working_folder(tmp_path, monkeypatch):
    # Files in the working folder under names that could stand for the
    # array (a sample file called "genotypes", a PLINK fileset of that
    # prefix): the run reads the array alone, and says the same.
    genotypes, labels, sites = edge_sites()
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        elsewhere = nuvex.analyse_genotypes(genotypes, labels, sites, outputs=ALL)
        monkeypatch.chdir(tmp_path)
        with open(EXAMPLE_TXT, "rb") as example:
            (tmp_path / "genotypes").write_bytes(example.read())
        write_plink(EXAMPLE_VCF, EXAMPLE_MAP, str(tmp_path / "genotypes"))
        here = nuvex.analyse_genotypes(genotypes, labels, sites, outputs=ALL)
    for name in TABLES:
        assert_same(getattr(here, name), getattr(elsewhere, name), name)
    assert mask_time(here.report()) == mask_time(elsewhere.report())
    assert here.notes == elsewhere.notes


def test_array_report_names_the_array():
    genotypes, labels, sites = edge_sites()
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        report = nuvex.analyse_genotypes(genotypes, labels, sites, outputs=("report",)).report()
    assert "Genotype array of 20 sites and 12 samples" in report.splitlines()[:5]


def one_site(alt="G"):
    return pd.DataFrame({"chrom": ["1"], "pos": [5], "ref": ["A"], "alt": [alt]})


def with_call(shape, site, sample, call, dtype=np.int8):
    genotypes = np.zeros(shape, dtype=dtype)
    genotypes[site, sample] = call
    return genotypes


@pytest.mark.parametrize("genotypes, labels, sites, message", [
    (np.zeros((2, 3, 3), dtype=np.int8), ["a"] * 3, None, "diploid .* the last dimension is 3"),
    (np.zeros((2, 3, 1), dtype=np.int8), ["a"] * 3, None, "diploid .* the last dimension is 1"),
    (np.zeros((2, 3), dtype=np.int8), ["a"] * 3, None, "three dimensions"),
    (np.zeros((2, 3, 2), dtype=np.int8), ["a"] * 2, None, "2 labels for 3 samples"),
    (np.zeros((2, 3, 2), dtype=np.int8), ["a"] * 4, None, "4 labels for 3 samples"),
    (np.zeros((2, 3, 2), dtype=np.int8), ["a", "b c", "a"], None, "label 'b c' of sample 2"),
    (with_call((2, 3, 2), 1, 2, [0, 4]), ["a"] * 3, None,
     r"^site 2, sample 3 \(at \[1, 2\]\): allele index 4, but sites without a table of sites have at most 4"),
    (with_call((2, 3, 2), 0, 0, [-2, 0], np.int16), ["a"] * 3, None,
     r"^site 1, sample 1 \(at \[0, 0\]\): allele index -2: indices are 0 or more, -1 for missing$"),
    (with_call((2, 3, 2), 1, 0, [255, 0], np.uint8), ["a"] * 3, None, "site 2, sample 1 .*allele index 255"),
    (with_call((1, 3, 2), 0, 1, [2, 2]), ["a"] * 3, one_site(),
     r"^site 1 \(1:5\), sample 2 \(at \[0, 1\]\): allele index 2, but its REF and ALT give 2 alleles \(0 to 1\)$"),
    (with_call((1, 3, 2), 0, 1, [1, 0]), ["a"] * 3, one_site("."), "only its REF allele"),
    (np.zeros((1, 3, 2), dtype=np.int8), ["a"] * 3, one_site("G,a"), "ALT 'a' repeats an allele"),
    (np.zeros((1, 3, 2), dtype=np.int8), ["a"] * 3, one_site(""), r"^site 1 of the table of sites: ALT is empty"),
    (np.zeros((1, 3, 2), dtype=np.int8), ["a"] * 3, one_site().assign(ref=[None]), "site 1 .*: REF is empty"),
    (np.zeros((1, 3, 2), dtype=np.int8), ["a"] * 3, one_site().assign(pos=[5.5]), "POS 5.5 is not a whole number"),
    (np.zeros((1, 3, 2), dtype=np.int8), ["a"] * 3, one_site().assign(chrom=["chr 1\t"]), "CHROM .* holds a tab"),
    (np.zeros((2, 3, 2), dtype=np.int8), ["a"] * 3, one_site(), "sites has 1 rows for 2 sites"),
    (np.zeros((1, 3, 2), dtype=np.int8), ["a"] * 3, one_site().drop(columns="ref"), "lacks the column 'ref'"),
    (np.zeros((2, 3, 2)), ["a"] * 3, None, "integer"),
])
def test_array_errors(genotypes, labels, sites, message):
    with pytest.raises(ValueError, match=message):
        nuvex.analyse_genotypes(genotypes, labels, sites)


def test_array_error_is_the_first_site_in_order():
    # Two faulty sites in blocks far apart, on many threads: the first named.
    genotypes = np.zeros((60000, 4, 2), dtype=np.int8)
    genotypes[45000, 1] = [0, 7]
    genotypes[50000, 3] = [9, 0]
    for threads in (1, 4):
        with pytest.raises(ValueError, match=r"^site 45001, sample 2 .*allele index 7"):
            nuvex.analyse_genotypes(genotypes, ["a", "b"] * 2, threads=threads)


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


# The long run each input gives, on the arguments the child is started
# with: 12,000 sites of 40 populations, every table tested by a chain on
# one thread, some four minutes left to its end (at a load of 20 on 15
# cores), in blocks of 96 sites of a few seconds each.
CTRL_C_CALLS = {
    "file": "nuvex.analyse(sys.argv[1], popmap=sys.argv[2], outputs=('pops', 'summary'), exact_limit=0, "
            "mc_steps=100000, threads=1)",
    "array": "nuvex.analyse_genotypes(genotypes, ['p%d' % (k % 40) for k in range(400)], outputs=('pops', 'summary'), "
             "exact_limit=0, mc_steps=15000, threads=1)",
}

# How long the child may take to start (Python, numpy, pandas and the
# array drawn), and to stop once interrupted: generous, for a machine
# under a load of several times its cores. The run stops at the blocks in
# hand, a few seconds; left to its end it takes more than twice as long.
CTRL_C_START = 300
CTRL_C_STOP = 60


def threads_of(pid):
    try:
        return len(os.listdir("/proc/%d/task" % pid))
    except FileNotFoundError:
        return 0


@pytest.mark.parametrize("input_kind", sorted(CTRL_C_CALLS))
def test_ctrl_c_stops_the_run(input_kind, tmp_path):
    # Ctrl-C once the run is under way: KeyboardInterrupt once the blocks
    # being analysed are done, and no file left behind. The child says how
    # many threads it has just before the call, and the run is under way
    # once it has one more (the run's own): an interrupt sent sooner, as
    # the imports go on, would test Python's handler, not the run's polling.
    path, popmap = tmp_path / "long.vcf", tmp_path / "long.popmap"
    if input_kind == "file":
        with open(path, "w") as out:
            subprocess.run([GENERATE, "40", "10", "12000", "--multi", "0.3", "--vcf", "--popmap", str(popmap)],
                           stdout=out, check=True)
    scratch = tmp_path / "scratch"
    scratch.mkdir()
    script = textwrap.dedent("""
        import os, sys, warnings, numpy as np, nuvex
        warnings.simplefilter("ignore")
        genotypes = np.random.default_rng(1).integers(-1, 3, size=(12000, 400, 2), dtype=np.int8)
        print("calling with %%d threads" %% len(os.listdir("/proc/self/task")), flush=True)
        try:
            %s
        except KeyboardInterrupt:
            print("interrupted", flush=True)
            sys.exit(0)
        print("finished", flush=True)
        sys.exit(1)
    """) % CTRL_C_CALLS[input_kind]
    env = dict(os.environ, TMPDIR=str(scratch))
    child = subprocess.Popen([sys.executable, "-c", script, str(path), str(popmap)], stdout=subprocess.PIPE,
                             text=True, env=env)
    try:
        ready, _, _ = select.select([child.stdout], [], [], CTRL_C_START)
        assert ready, "the child did not reach the call in %d s" % CTRL_C_START
        line = child.stdout.readline()
        assert line.startswith("calling with "), line
        before = int(line.split()[2])
        waited = time.monotonic()
        while threads_of(child.pid) <= before:
            assert child.poll() is None, "the run ended before it was interrupted"
            assert time.monotonic() - waited < CTRL_C_START, "the run did not start in %d s" % CTRL_C_START
            time.sleep(0.02)
        child.send_signal(signal.SIGINT)
        sent = time.monotonic()
        try:
            out, _ = child.communicate(timeout=CTRL_C_STOP)
        except subprocess.TimeoutExpired:
            pytest.fail("the run did not stop within %d s of Ctrl-C" % CTRL_C_STOP)
        stopped = time.monotonic() - sent
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()
    assert child.returncode == 0, out
    assert out == "interrupted\n", "%s after %.1f s" % (out, stopped)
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


@pytest.mark.parametrize("inputs", ["-", [EXAMPLE_TXT, "-"]])
def test_standard_input_is_refused(inputs, tmp_path, monkeypatch):
    # Whatever standard input holds (here the example itself), "-" is refused
    # rather than read as an empty input; a file called "-" is read as "./-".
    with open(EXAMPLE_TXT, "rb") as example:
        monkeypatch.setattr(sys, "stdin", io.TextIOWrapper(io.BytesIO(example.read())))
    with pytest.raises(ValueError, match="standard input"):
        nuvex.analyse(inputs, outputs=("sites",))
    (tmp_path / "-").write_bytes(open(EXAMPLE_TXT, "rb").read())
    monkeypatch.chdir(tmp_path)
    assert_same(nuvex.analyse("./-", outputs=("sites",)).sites, nuvex.analyse(EXAMPLE_TXT, outputs=("sites",)).sites,
                "a file called -")


def test_population_categories_in_the_maps_order(tmp_path):
    # Y comes first in the rows and Z in none: the categories are still the
    # map's, X, Y, Z, in every frame that names populations.
    vcf, popmap = tmp_path / "order.vcf", tmp_path / "order.popmap"
    vcf.write_text("##fileformat=VCFv4.2\n"
                   "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tx1\tx2\ty1\ty2\tz1\n"
                   "1\t1\t.\tA\tG\t.\t.\t.\tGT\t./.\t./.\t0/1\t0/0\t./.\n"
                   "1\t2\t.\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\t0/0\t1/1\t./.\n")
    popmap.write_text("x1\tX\nx2\tX\ny1\tY\ny2\tY\nz1\tZ\n")
    expected, _, _ = program(tmp_path, [str(vcf)], ["--popmap", str(popmap)])
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        result = nuvex.analyse(str(vcf), popmap=str(popmap), outputs=ALL[:4])
    for name in TABLES:
        assert_same(getattr(result, name), expected[name], name)
    assert result.pops["pop"].tolist() == ["Y", "X", "Y"]
    for frame, column in ((result.pops, "pop"), (result.pairwise, "pop1"), (result.pairwise, "pop2")):
        assert list(frame[column].cat.categories) == ["X", "Y", "Z"], column


def test_labels_that_are_not_utf8_stay_apart(tmp_path):
    # Two Latin-1 labels whose only difference is a byte that is not UTF-8
    # are two populations: each keeps its own escaped name, where decoding
    # both to U+FFFD made one name of two and the frames could not be built.
    vcf, popmap = tmp_path / "latin1.vcf", tmp_path / "latin1.popmap"
    vcf.write_text("##fileformat=VCFv4.2\n"
                   "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta1\ta2\tb1\tb2\tc1\n"
                   "1\t1\t.\tA\tG\t.\t.\t.\tGT\t0/1\t0/0\t0/1\t1/1\t0/1\n"
                   "1\t2\t.\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\t0/0\t1/1\t1/1\n")
    popmap.write_bytes(b"a1\tQu\xe9bec\na2\tQu\xe9bec\nb1\tQu\xe8bec\nb2\tQu\xe8bec\nc1\tQu\xc3\xa9bec\n")
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        result = nuvex.analyse(str(vcf), popmap=str(popmap), outputs=("pops", "summary", "pairwise"))
    names = ["Qu\\xe9bec", "Qu\\xe8bec", "Qu\u00e9bec"]
    assert list(result.pops["pop"].cat.categories) == names
    assert result.pops["pop"].tolist() == names * 2
    assert result.summary["pop"].tolist()[:3] == names
    assert len(result.pairwise) == 3


def test_a_map_the_input_does_not_use_is_not_read(tmp_path):
    # A sample file's populations are its own: the program leaves the map
    # unread with a note, so a map it cannot read fails neither front end.
    broken = tmp_path / "broken.popmap"
    broken.write_bytes(b"only one column\n")
    expected, _, _ = program(tmp_path, [EXAMPLE_TXT], ["--popmap", str(broken)])
    with warnings.catch_warnings(record=True):
        warnings.simplefilter("always")
        result = nuvex.analyse(EXAMPLE_TXT, popmap=str(broken), outputs=("pops", "sites"))
    assert any("the population map is not used" in note for note in result.notes), result.notes
    for name in ("pops", "sites"):
        assert_same(getattr(result, name), expected[name], name)
