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
                      "p_exact", "mlog10_p_exact"] + ALLELE_COLUMNS
SITE_COLUMNS = ["fst", "f"]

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


def _blocks(path, columns, dtypes):
    compression = "gzip" if _is_gzip(path) else None
    try:
        reader = pd.read_csv(path, sep="\t", usecols=columns, dtype=dtypes,
                             na_values=["NA"], keep_default_na=False,
                             compression=compression, chunksize=BLOCK_ROWS,
                             engine="c")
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
        self.sites = -1

    def place(self, block):
        """Chromosome code and position of each row of a block."""
        if self.by_position:
            chrom = category_codes(block["chrom"], self.names)
            return chrom.astype(np.int32), block["pos"].to_numpy().astype(np.int64)
        codes = block["site"].cat.codes.to_numpy()
        labels = block["site"].cat.categories
        starts = np.empty(len(codes), bool)
        starts[1:] = codes[1:] != codes[:-1]
        starts[:1] = len(codes) > 0 and labels[codes[0]] != self.last_label
        order = self.sites + np.cumsum(starts)
        if len(codes):
            self.sites = int(order[-1])
            self.last_label = labels[codes[-1]]
        return np.zeros(len(order), np.int32), order.astype(np.int64)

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
    FIELDS = ("chrom", "pos", "p", "mlog10_p", "fis", "ho", "hs", "n",
              "two_allele", "n_second", "n_het")

    def __init__(self, name):
        self.name = name
        self.chrom = None         # chromosome code per row (0 for labels)
        self.pos = None           # position, or the site's order
        self.p = None             # p_exact, NaN where there is no test
        self.mlog10_p = None      # -log10 p_exact, accurate below 1e-308
        self.fis = None
        self.ho = None
        self.hs = None
        self.n = None             # genotyped individuals
        self.two_allele = None    # the site has exactly two alleles here
        self.n_second = None      # copies of the second allele (two-allele rows)
        self.n_het = None


class Table:
    def __init__(self, path, by_position, chrom_names):
        self.path = path
        self.by_position = by_position
        self.chrom_names = chrom_names
        self.title = _title(path)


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
        "mlog10_p": block["mlog10_p_exact"].to_numpy(dtype=np.float32),
        "fis": block["fis"].to_numpy(dtype=np.float32),
        "ho": block["ho"].to_numpy(dtype=np.float32),
        "hs": block["hs"].to_numpy(dtype=np.float32),
        "n": n.astype(np.int32),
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
              "fis": np.float32, "p_exact": np.float64,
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
    return Table(path, order.by_position, order.chromosomes()), pops


class SiteRows:
    def __init__(self):
        self.chrom = None
        self.pos = None
        self.fst = None
        self.f = None


def read_site_table(path):
    header = _header(path)
    position = _position_columns(path, header, "site")
    _require(path, header, SITE_COLUMNS, "site")
    dtypes = {"fst": np.float64, "f": np.float64}
    if position == POSITION_COLUMNS:
        dtypes.update({"chrom": "category", "pos": np.float64})
    else:
        dtypes["site"] = "category"
    order = SiteOrder(position == POSITION_COLUMNS)
    chrom, pos, fst, f = [], [], [], []
    for first_line, block in _blocks(path, position + SITE_COLUMNS, dtypes):
        _check_present(path, block, first_line, position)
        c, p = order.place(block)
        chrom.append(c)
        pos.append(p)
        fst.append(block["fst"].to_numpy())
        f.append(block["f"].to_numpy())
    _check_ends(path)
    if not fst:
        raise TableError(f"{path}: no rows below the header: nothing to plot")
    rows = SiteRows()
    rows.chrom = np.concatenate(chrom)
    rows.pos = np.concatenate(pos)
    rows.fst = np.concatenate(fst)
    rows.f = np.concatenate(f)
    return Table(path, order.by_position, order.chromosomes()), rows


def _title(path):
    name = os.path.basename(path)
    for suffix in (".gz", ".bgz", ".tsv", ".txt"):
        if name.endswith(suffix):
            name = name[: -len(suffix)]
    return name or os.path.basename(path)
