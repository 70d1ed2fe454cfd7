"""Departures from Hardy-Weinberg proportions, from Python.

``analyse`` reads the files the program reads, ``analyse_genotypes`` a
numpy array of allele indices; both return a ``Result`` whose tables are
pandas data frames holding the values of the program's tab-separated
tables, and whose ``report()`` is the program's fixed report.
"""

import os
import warnings

import numpy as np
import pandas as pd

from . import _nuvex

__all__ = ["analyse", "analyse_genotypes", "Result", "OUTPUTS"]

# The outputs by the names a Result gives them: the tables, as data frames,
# then the report.
_TABLES = ("pops", "sites", "summary", "pairwise")
OUTPUTS = _TABLES + ("report",)


# Columns of repeated labels, as pandas' categoricals.
CATEGORICAL = ("pop", "chrom", "p_method", "pop1", "pop2")


def _column(kind, values, more):
    if kind == "int_na":
        return pd.arrays.IntegerArray(values, more)
    if kind == "category":
        return pd.Categorical.from_codes(values, more)
    return values


def _frame(table):
    # Typed arrays, built from the statistics without text.
    names, columns = table
    if not columns or len(columns[0][1]) == 0:
        # No row, as read_table gives a header alone: empty text columns.
        return pd.DataFrame(columns=names, index=pd.Index([], dtype=object))
    return pd.DataFrame({name: _column(*column) for name, column in zip(names, columns)}, copy=False)


class Result:
    """The outputs of one run: ``pops``, ``sites``, ``summary`` and
    ``pairwise`` (data frames, None when not asked for), ``report()`` and
    ``notes`` (what the program would have said on standard error)."""

    def __init__(self, texts, notes):
        self.notes = list(notes)
        self._report = texts.get("report")
        for name in _TABLES:
            setattr(self, name, _frame(texts[name]) if name in texts else None)

    def report(self):
        """The fixed-layout report, as the program writes it."""
        if self._report is None:
            raise ValueError("the report was not asked for: pass outputs=(..., 'report')")
        return self._report.decode("utf-8")

    def __repr__(self):
        have = [name for name in _TABLES if getattr(self, name) is not None]
        if self._report is not None:
            have.append("report")
        return "nuvex.Result(" + ", ".join(have) + ")"


def _arguments(inputs, popmap, regions, regions_file, pass_only, popmap_subset, segregating, title, threads,
               exact, exact_limit, mc_steps, seed, bootstrap, block):
    args = []
    if popmap is not None:
        args += ["--popmap", os.fspath(popmap)]
    if popmap_subset:
        args.append("--popmap-subset")
    if regions is not None:
        if not isinstance(regions, str):
            regions = ",".join(regions)
        args += ["--regions", regions]
    if regions_file is not None:
        args += ["--regions-file", os.fspath(regions_file)]
    if pass_only:
        args.append("--pass-only")
    if segregating:
        args.append("--segregating")
    if title is not None:
        args += ["--title", title]
    if not exact:
        args.append("--no-exact")
    for option, value in (("--threads", threads), ("--exact-limit", exact_limit), ("--mc-steps", mc_steps),
                          ("--seed", seed), ("--bootstrap", bootstrap), ("--block", block)):
        if value is not None:
            args += [option, str(value)]
    if inputs is None:
        return args  # the input held in memory: the options alone
    if isinstance(inputs, (str, bytes, os.PathLike)):
        inputs = [inputs]
    inputs = [os.fsdecode(os.fspath(name)) for name in inputs]
    if not inputs:
        raise ValueError("no input named")
    if "-" in inputs:
        # The program reads "-" as its standard input; a Python process's is
        # the terminal or a notebook's kernel, which holds no genotypes.
        raise ValueError('the input "-" (standard input) is not read from Python: name a file (a file called "-" '
                         'as "./-"), or give genotypes in memory to analyse_genotypes')
    # The inputs after "--", so that a name beginning with "-" stays a name.
    return args + ["--"] + inputs


def _outputs(outputs):
    if isinstance(outputs, str):
        outputs = [outputs]
    outputs = list(outputs)
    for name in outputs:
        if name not in OUTPUTS:
            raise ValueError("unknown output %r: the outputs are %s" % (name, ", ".join(OUTPUTS)))
    if not outputs:
        raise ValueError("no output asked for")
    return outputs


def analyse(inputs, popmap=None, regions=None, *, outputs=("pops", "sites", "summary"), regions_file=None,
            pass_only=False, popmap_subset=False, segregating=False, title=None, threads=None, exact=True,
            exact_limit=None, mc_steps=None, seed=None, bootstrap=None, block=None):
    """Analyses the input files (a name, or a list read in turn as one input)
    as the program does, with the command line's options under their long
    names; ``outputs`` names what is computed: any of "pops", "sites",
    "summary", "pairwise" and "report" (the report alone keeps the whole
    tally). Notes go to ``warnings`` and to the result's ``notes``."""
    args = _arguments(inputs, popmap, regions, regions_file, pass_only, popmap_subset, segregating, title, threads,
                      exact, exact_limit, mc_steps, seed, bootstrap, block)
    return _run(args, _outputs(outputs))


def _run(args, outputs, genotypes=None):
    texts, notes = _nuvex.run(args, outputs, genotypes=genotypes, categorical=list(CATEGORICAL))
    for note in notes:
        warnings.warn(note, stacklevel=3)
    return Result(texts, notes)


def _text(value):
    # A field of the table of sites as text: bytes (as arrays read from HDF5
    # hold them) decoded; a missing value empty, which the run refuses by
    # name.
    if isinstance(value, (bytes, np.bytes_)):
        return value.decode("utf-8", "replace")
    if value is None or (isinstance(value, float) and value != value):
        return ""
    return str(value)


def _site_column(table, name):
    # Each site's fields as a VCF writes them; ALT a string, or (as arrays
    # of ALT alleles hold it) a sequence of alleles padded with "" or None,
    # or missing for a site without ALT.
    values = table[name]
    if name == "pos":
        pos = np.asarray(values)
        if not np.issubdtype(pos.dtype, np.integer):
            whole = np.isfinite(pos.astype(np.float64, copy=False)) & (np.mod(pos, 1) == 0) if pos.size else pos
            if pos.size and not np.all(whole):
                s = int(np.argmin(whole))
                raise ValueError("site %d of the table of sites: POS %r is not a whole number" % (s + 1, pos[s]))
        return pos.astype(np.int64, copy=False)
    texts = values.tolist()
    if all(type(value) is str for value in texts):
        return texts  # the common table, taken as it is
    out = []
    for value in texts:
        if name == "alt" and isinstance(value, (list, tuple, np.ndarray)):
            alleles = [_text(a) for a in value]
            alleles = [a for a in alleles if a]
            out.append(",".join(alleles) if alleles else ".")
        elif name == "alt" and (value is None or (isinstance(value, float) and value != value)):
            out.append(".")
        else:
            out.append(_text(value))
    return out


def analyse_genotypes(genotypes, populations, sites=None, *, outputs=("pops", "sites", "summary"), title=None,
                      threads=None, exact=True, exact_limit=None, mc_steps=None, seed=None, bootstrap=None,
                      block=None):
    """Analyses an array of allele indices (sites x samples x 2, any integer
    type, -1 missing, 0 the REF) with a population label for each sample.

    ``sites``, a data frame (or mapping) with columns chrom, pos, ref and alt
    (alt comma-separated, or a sequence of alleles padded with "", None for
    a site without ALT; text or bytes), describes the sites; the
    frames are then those of the array written as VCF and read by
    ``analyse``. Without it the sites are labelled 1, 2, ... in a ``site``
    column, as a sample file's are, and may have up to four alleles (0 to 3,
    the bases a, c, g and t).

    The array is read where it lies, without a copy, on the run's threads:
    it must not change while the call runs. An allele index that no allele
    of its site has raises ValueError naming the site and the sample."""
    array = np.asarray(genotypes)
    if not np.issubdtype(array.dtype, np.integer):
        raise ValueError("genotypes must be an array of integer allele indices, not %s" % array.dtype)
    if not array.dtype.isnative:
        array = array.astype(array.dtype.newbyteorder("="))
    if array.ndim != 3:
        raise ValueError("genotypes must have three dimensions (sites x samples x 2), not %d" % array.ndim)
    labels = [str(label) for label in populations]
    columns = {}
    if sites is not None:
        table = pd.DataFrame(sites) if not isinstance(sites, pd.DataFrame) else sites
        for column in ("chrom", "pos", "ref", "alt"):
            if column not in table.columns:
                raise ValueError("sites lacks the column %r (it needs chrom, pos, ref and alt)" % column)
        if len(table) != array.shape[0]:
            raise ValueError("sites has %d rows for %d sites" % (len(table), array.shape[0]))
        columns = {name: _site_column(table, name) for name in ("chrom", "pos", "ref", "alt")}
    handle = _nuvex.GenotypeArray(array, labels, **columns)
    # The run reads the array and names no file.
    args = _arguments(None, None, None, None, False, False, False, title, threads, exact, exact_limit,
                      mc_steps, seed, bootstrap, block)
    return _run(args, _outputs(outputs), handle)
