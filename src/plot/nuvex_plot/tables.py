"""Reading Nuvex's tab-separated tables: only the columns the pictures need,
by name, in compact types, block by block, so that a table of 10^7 rows fits
in a few hundred megabytes. Any other column is ignored."""

import gzip
import os
import zlib

import numpy as np
import pandas as pd

# Rows parsed at a time: each block is reduced to the arrays kept before the
# next is read, which bounds the parser's memory.
BLOCK_ROWS = 1_000_000

ALLELE_COLUMNS = ["freq_a", "freq_c", "freq_g", "freq_t", "freq_gap"]
ALLELE_NAMES = ["A", "C", "G", "T", "gap"]

POPULATION_COLUMNS = ["pop", "n", "n_alleles", "n_het", "ho", "hs", "fis",
                      "p_exact", "p_midp", "mlog10_p_exact"] + ALLELE_COLUMNS
SITE_COLUMNS = ["fst", "f", "n"]

# Rows name their site either by chromosome and position (VCF, PLINK) or by a
# label (sample files, alignments), placed by its order in the table.
POSITION_COLUMNS = ["chrom", "pos"]
LABEL_COLUMNS = ["site"]


class TableError(Exception):
    """A table that cannot be plotted; the message names the file."""


def _is_gzip(path):
    with open(path, "rb") as f:
        return f.read(2) == b"\x1f\x8b"


def _open_text(path):
    # gzip reads bgzip's concatenated members as one stream.
    if _is_gzip(path):
        return gzip.open(path, "rt", encoding="utf-8", newline="")
    return open(path, "r", encoding="utf-8", newline="")


def _header(path):
    try:
        with _open_text(path) as f:
            line = f.readline()
    except OSError as e:
        raise TableError(f"{path}: cannot be read: {e.strerror or e}") from None
    except (EOFError, zlib.error, UnicodeDecodeError) as e:
        raise TableError(f"{path}: cannot be read: {e}") from None
    if line == "":
        raise TableError(f"{path}: empty file (no header line)")
    if not line.endswith("\n"):
        raise TableError(f"{path}: truncated: the header line does not end")
    return line.rstrip("\r\n").split("\t")


def _check_ends(path):
    """A table cut short (a disk that filled up, a copy interrupted) ends
    inside a line or inside a compressed stream."""
    if _is_gzip(path):
        return  # gzip's own end-of-stream check reports it while reading
    with open(path, "rb") as f:
        f.seek(0, os.SEEK_END)
        if f.tell() == 0:
            return
        f.seek(-1, os.SEEK_END)
        if f.read(1) != b"\n":
            raise TableError(f"{path}: truncated: the last line does not end")


def _require(path, header, wanted, what):
    missing = [c for c in wanted if c not in header]
    if missing:
        raise TableError(f"{path}: not a Nuvex {what} table: missing column"
                         f"{'s' if len(missing) > 1 else ''} {', '.join(missing)}")


def _position_columns(path, header, what):
    if all(c in header for c in POSITION_COLUMNS):
        return POSITION_COLUMNS
    if all(c in header for c in LABEL_COLUMNS):
        return LABEL_COLUMNS
    raise TableError(f"{path}: not a Nuvex {what} table: missing columns "
                     f"chrom, pos (or site)")


def _blocks(path, columns, dtypes, exact=False):
    """Blocks of the table's rows; `exact` reads every number back as the
    double Nuvex wrote (pandas' default parser can be a unit in the last
    place off), for the few rows where the value itself is shown."""
    compression = "gzip" if _is_gzip(path) else None
    try:
        reader = pd.read_csv(path, sep="\t", usecols=columns, dtype=dtypes,
                             na_values=["NA"], keep_default_na=False,
                             compression=compression, chunksize=BLOCK_ROWS,
                             engine="c", float_precision="round_trip" if exact else None)
        first_line = 2
        with reader:
            for block in reader:
                yield first_line, block
                first_line += len(block)
    except (ValueError, pd.errors.ParserError) as e:
        where = _locate_fault(path, columns, dtypes)
        raise TableError(f"{path}: malformed table: " + (
            where or str(e).strip().splitlines()[-1])) from None
    except (OSError, EOFError, zlib.error, UnicodeDecodeError) as e:
        raise TableError(f"{path}: cannot be read (truncated?): {e}") from None


def _locate_fault(path, columns, dtypes):
    """The first line the parser refused and why, found again line by line
    (only once the table is known to be damaged)."""
    try:
        with _open_text(path) as f:
            header = f.readline().rstrip("\r\n").split("\t")
            numeric = [(header.index(c), c) for c in columns
                       if c in header and dtypes.get(c) not in ("category", None)]
            for number, line in enumerate(f, start=2):
                fields = line.rstrip("\r\n").split("\t")
                if len(fields) != len(header):
                    return (f"line {number}: {len(fields)} fields where the header "
                            f"has {len(header)}")
                for i, c in numeric:
                    if fields[i] != "NA":
                        try:
                            float(fields[i])
                        except ValueError:
                            return f"line {number}: column {c}: {fields[i]!r} is not a number"
    except (OSError, EOFError, zlib.error, UnicodeDecodeError):
        return None
    return None


def _check_present(path, block, first_line, columns):
    """Nuvex writes NA for what is undefined, never an empty field; a
    missing value in a column that is always defined is a damaged row."""
    for c in columns:
        bad = block[c].isna().to_numpy()
        if bad.any():
            line = first_line + int(np.argmax(bad))
            raise TableError(f"{path}: line {line}: no value in column {c}")


class SiteOrder:
    """Places rows along the genome: chromosomes in the order they first
    appear, positions within each. Rows that name a site by a label are
    placed by the site's order: Nuvex writes a site's rows together, so a new
    site starts where the label changes."""

    def __init__(self, by_position):
        self.by_position = by_position
        self.names = {}          # chromosome -> code, in order of appearance
        self.last_label = None
        self.last_site = None    # (chromosome code, position) of the last row
        self.sites = -1
        # The sites in table order, one entry where a new site's rows start:
        # chromosome codes and positions, or labels.
        self.site_chrom, self.site_pos, self.site_labels = [], [], []

    def place(self, block):
        """Chromosome code and position of each row of a block."""
        if self.by_position:
            chrom = category_codes(block["chrom"], self.names).astype(np.int32)
            pos = block["pos"].to_numpy().astype(np.int64)
            starts = np.empty(len(chrom), bool)
            starts[1:] = (chrom[1:] != chrom[:-1]) | (pos[1:] != pos[:-1])
            starts[:1] = len(chrom) > 0 and (int(chrom[0]), int(pos[0])) != self.last_site
            self.site_chrom.append(chrom[starts])
            self.site_pos.append(pos[starts])
            if len(chrom):
                self.last_site = (int(chrom[-1]), int(pos[-1]))
            return chrom, pos
        codes = block["site"].cat.codes.to_numpy()
        labels = block["site"].cat.categories
        starts = np.empty(len(codes), bool)
        starts[1:] = codes[1:] != codes[:-1]
        starts[:1] = len(codes) > 0 and labels[codes[0]] != self.last_label
        order = self.sites + np.cumsum(starts)
        self.site_labels.append(np.asarray(labels, dtype=object)[codes[starts]])
        if len(codes):
            self.sites = int(order[-1])
            self.last_label = labels[codes[-1]]
        return np.zeros(len(order), np.int32), order.astype(np.int64)

    def site_sequence(self):
        """The sites in table order: chromosome names and positions, or
        labels (with None for the positions)."""
        if self.by_position:
            names = np.array(list(self.names) or [""], dtype=object)
            chrom = np.concatenate(self.site_chrom) if self.site_chrom else np.zeros(0, np.int32)
            pos = np.concatenate(self.site_pos) if self.site_pos else np.zeros(0, np.int64)
            return names[chrom], pos
        labels = np.concatenate(self.site_labels) if self.site_labels else np.zeros(0, object)
        return labels, None

    def chromosomes(self):
        return list(self.names) if self.by_position else []


def category_codes(column, names):
    """Codes of a categorical column's values in `names` (value -> code),
    new values numbered in the order they first appear."""
    codes = column.cat.codes.to_numpy()
    categories = column.cat.categories
    present, first = np.unique(codes, return_index=True)
    mapping = np.zeros(max(len(categories), 1), np.int64)
    for j in present[np.argsort(first, kind="stable")]:
        mapping[j] = names.setdefault(str(categories[j]), len(names))
    return mapping[codes]


class PopulationRows:
    """What the pictures need of one population's rows, in table order."""
    FIELDS = ("chrom", "pos", "p", "p_midp", "mlog10_p", "fis", "ho", "hs", "n",
              "polymorphic", "two_allele", "n_second", "n_het")

    def __init__(self, name):
        self.name = name
        self.chrom = None         # chromosome code per row (0 for labels)
        self.pos = None           # position, or the site's order
        self.p = None             # p_exact, NaN where there is no test
        self.p_midp = None        # its mid-p
        self.mlog10_p = None      # -log10 p_exact, accurate below 1e-308
        self.fis = None
        self.ho = None
        self.hs = None
        self.n = None             # genotyped individuals
        self.polymorphic = None   # two alleles or more here: the exact test can reject
        self.two_allele = None    # the site has exactly two alleles here
        self.n_second = None      # copies of the second allele (two-allele rows)
        self.n_het = None


class Table:
    def __init__(self, path, by_position, chrom_names, sites=None):
        self.path = path
        self.by_position = by_position
        self.chrom_names = chrom_names
        self.title = _title(path)
        self.sites = sites  # the site sequence of SiteOrder.site_sequence


def check_same_run(table, site_table, sites):
    """A population table and a site table of different runs would draw
    pictures of different sites side by side. A run writes a population
    table row for each genotyped population at each site, a site's rows
    together, and a site table row for every site: the population table's
    sites are, in order, those of the site table where some individual is
    genotyped."""
    different = f"{table.path} and {site_table.path} are tables of different runs"
    if table.by_position != site_table.by_position:
        raise TableError(f"{different}: one names its sites by chromosome and position, "
                         "the other by label")
    names, pos = table.sites
    site_names, site_pos = site_table.sites
    site_names = site_names[sites.genotyped]
    if site_pos is not None:
        site_pos = site_pos[sites.genotyped]
    if len(names) != len(site_names):
        raise TableError(f"{different}: {len(names):,} sites in the population table, "
                         f"{len(site_names):,} with genotypes in the site table")
    differ = names != site_names
    if pos is not None:
        differ = differ | (pos != site_pos)
    if differ.any():
        i = int(np.argmax(differ))
        where = (lambda n, p: f"{n}:{p}") if pos is not None else (lambda n, _: f"site {n}")
        raise TableError(f"{different}: site {i + 1:,} of the population table is "
                         f"{where(names[i], None if pos is None else pos[i])}, of the site table "
                         f"{where(site_names[i], None if site_pos is None else site_pos[i])}")


def _population_block(block, order):
    """One block's rows as compact arrays."""
    chrom, pos = order.place(block)
    n = block["n"].to_numpy()
    freqs = block[ALLELE_COLUMNS].to_numpy(dtype=np.float64)
    # The second allele in A, C, G, T, gap order of a two-allele row; its
    # count is 2n times its frequency, an integer up to rounding.
    present = freqs > 0
    last = len(ALLELE_COLUMNS) - 1 - np.argmax(present[:, ::-1], axis=1)
    second = freqs[np.arange(len(block)), last] * 2 * n
    return {
        "chrom": chrom, "pos": pos,
        "p": block["p_exact"].to_numpy(dtype=np.float64),
        "p_midp": block["p_midp"].to_numpy(dtype=np.float64),
        "mlog10_p": block["mlog10_p_exact"].to_numpy(dtype=np.float32),
        "fis": block["fis"].to_numpy(dtype=np.float32),
        "ho": block["ho"].to_numpy(dtype=np.float32),
        "hs": block["hs"].to_numpy(dtype=np.float32),
        "n": n.astype(np.int32),
        "polymorphic": block["n_alleles"].to_numpy() >= 2,
        "two_allele": block["n_alleles"].to_numpy() == 2,
        "n_second": np.rint(second).astype(np.int32),
        "n_het": block["n_het"].to_numpy().astype(np.int32),
    }


def read_population_table(path):
    """The table's description and its populations in order of appearance."""
    header = _header(path)
    position = _position_columns(path, header, "population")
    _require(path, header, POPULATION_COLUMNS, "population")
    dtypes = {"pop": "category", "n": np.float64, "n_alleles": np.float64,
              "n_het": np.float64, "ho": np.float32, "hs": np.float32,
              "fis": np.float32, "p_exact": np.float64, "p_midp": np.float64,
              "mlog10_p_exact": np.float64}
    for c in ALLELE_COLUMNS:
        dtypes[c] = np.float64
    if position == POSITION_COLUMNS:
        dtypes.update({"chrom": "category", "pos": np.float64})
    else:
        dtypes["site"] = "category"
    order = SiteOrder(position == POSITION_COLUMNS)
    parts = {}                    # population -> its blocks' arrays
    pop_codes = {}                # population -> code, in order of appearance
    for first_line, block in _blocks(path, position + POPULATION_COLUMNS, dtypes):
        _check_present(path, block, first_line,
                       position + ["pop", "n", "n_alleles", "n_het"])
        arrays = _population_block(block, order)
        codes = category_codes(block["pop"], pop_codes)
        # Each population's rows, in table order, by one stable sort of the
        # block: many populations cost no more than a few.
        order_rows = np.argsort(codes, kind="stable")
        present, starts = np.unique(codes[order_rows], return_index=True)
        names = list(pop_codes)
        for code, rows in zip(present, np.split(order_rows, starts[1:])):
            parts.setdefault(names[code], []).append(
                {k: v[rows] for k, v in arrays.items()})
    _check_ends(path)
    if not parts:
        raise TableError(f"{path}: no rows below the header: nothing to plot")
    pops = []
    for name, blocks in parts.items():
        rows = PopulationRows(name)
        for key in PopulationRows.FIELDS:
            setattr(rows, key, np.concatenate([b.pop(key) for b in blocks]))
        pops.append(rows)
    return Table(path, order.by_position, order.chromosomes(), order.site_sequence()), pops


class SiteRows:
    def __init__(self):
        self.chrom = None
        self.pos = None
        self.fst = None
        self.f = None
        self.genotyped = None  # some individual has a genotype at the site


def read_site_table(path):
    header = _header(path)
    position = _position_columns(path, header, "site")
    _require(path, header, SITE_COLUMNS, "site")
    dtypes = {"fst": np.float64, "f": np.float64, "n": np.float64}
    if position == POSITION_COLUMNS:
        dtypes.update({"chrom": "category", "pos": np.float64})
    else:
        dtypes["site"] = "category"
    order = SiteOrder(position == POSITION_COLUMNS)
    chrom, pos, fst, f, genotyped = [], [], [], [], []
    for first_line, block in _blocks(path, position + SITE_COLUMNS, dtypes):
        _check_present(path, block, first_line, position + ["n"])
        c, p = order.place(block)
        chrom.append(c)
        pos.append(p)
        fst.append(block["fst"].to_numpy())
        f.append(block["f"].to_numpy())
        genotyped.append(block["n"].to_numpy() > 0)
    _check_ends(path)
    if not fst:
        raise TableError(f"{path}: no rows below the header: nothing to plot")
    rows = SiteRows()
    rows.chrom = np.concatenate(chrom)
    rows.pos = np.concatenate(pos)
    rows.fst = np.concatenate(fst)
    rows.f = np.concatenate(f)
    rows.genotyped = np.concatenate(genotyped)
    return Table(path, order.by_position, order.chromosomes(), order.site_sequence()), rows


PAIRWISE_COLUMNS = ["pop1", "pop2", "n_sites", "fst_wc", "fst_hudson"]
PAIRWISE_ESTIMATORS = ["fst_wc", "fst_hudson"]


class Pairwise:
    """The pairwise table as square matrices over its populations (in the
    order they first appear), NaN where a pair has no value."""

    def __init__(self, path, labels, matrices, sites):
        self.path = path
        self.title = _title(path)
        self.labels = labels
        self.matrices = matrices  # estimator -> matrix
        self.sites = sites        # pair's n_sites, as a matrix


def read_pairwise_table(path):
    header = _header(path)
    _require(path, header, PAIRWISE_COLUMNS, "pairwise")
    dtypes = {"pop1": str, "pop2": str, "n_sites": np.float64,
              "fst_wc": np.float64, "fst_hudson": np.float64}
    blocks = []
    for first_line, block in _blocks(path, PAIRWISE_COLUMNS, dtypes, exact=True):
        _check_present(path, block, first_line, ["pop1", "pop2", "n_sites"])
        blocks.append(block)
    _check_ends(path)
    rows = pd.concat(blocks) if blocks else pd.DataFrame(columns=PAIRWISE_COLUMNS)
    labels = list(dict.fromkeys(list(rows["pop1"]) + list(rows["pop2"])))
    if not labels:
        raise TableError(f"{path}: no pair below the header: nothing to plot "
                         "(a run of one population has no pair)")
    index = {label: i for i, label in enumerate(labels)}
    n = len(labels)
    one = rows["pop1"].map(index).to_numpy()
    two = rows["pop2"].map(index).to_numpy()
    if np.any(one == two):
        line = 2 + int(np.argmax(one == two))
        raise TableError(f"{path}: line {line}: a population paired with itself")
    matrices = {}
    for estimator in PAIRWISE_ESTIMATORS:
        m = np.full((n, n), np.nan)
        np.fill_diagonal(m, 0.0)
        values = rows[estimator].to_numpy(dtype=np.float64)
        m[one, two] = values
        m[two, one] = values
        matrices[estimator] = m
    sites = np.zeros((n, n))
    sites[one, two] = rows["n_sites"].to_numpy()
    sites[two, one] = sites[one, two]
    return Pairwise(path, labels, matrices, sites)


def _title(path):
    name = os.path.basename(path)
    for suffix in (".gz", ".bgz", ".tsv", ".txt"):
        if name.endswith(suffix):
            name = name[: -len(suffix)]
    return name or os.path.basename(path)
