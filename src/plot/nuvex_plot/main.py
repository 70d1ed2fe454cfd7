"""nuvex-plot's command line: read the tables, draw, write the directory."""

import argparse
import re
import signal
import sys

from . import figures
from .index_page import index_html
from .picture_dir import OutputError, PictureDirectory
from .tables import (TableError, check_same_run, read_pairwise_table, read_population_table,
                     read_site_table)

FORMATS = ("png", "svg", "pdf")

# What each picture is: file name prefix, function, caption's start. Each
# function takes the rows, the table's description and the input's name.
POPULATION_PICTURES = [
    ("qq", figures.qq_plot, "QQ plot of the exact test's p values with the 95% band"),
    ("track", figures.track, "−log10 p of the exact test along the genome"),
    ("definetti", figures.de_finetti_diagram, "de Finetti diagram of the two-allele sites"),
    ("fis", figures.fis_histogram, "distribution of the per-site Fis"),
    ("ho-hs", figures.ho_hs, "observed against expected heterozygosity"),
]
SITE_PICTURES = [
    ("fst-track", figures.fst_track, "Fst (θ) along the genome"),
    ("f", figures.f_histogram, "distribution of the per-site f"),
]
PAIRWISE_PICTURES = [
    ("pairwise-fst_wc", lambda t, _table, source: figures.pairwise_heatmap(
        t, "fst_wc", "Fst (Weir & Cockerham θ)", source), "matrix of pairwise Fst (Weir & Cockerham θ)"),
    ("pairwise-fst_hudson", lambda t, _table, source: figures.pairwise_heatmap(
        t, "fst_hudson", "Fst (Hudson)", source), "matrix of pairwise Fst (Hudson)"),
]


def _arguments(argv):
    parser = argparse.ArgumentParser(
        prog="nuvex-plot",
        description="Pictures of Nuvex's population table (-t), site table (-s) and "
                    "pairwise table (--pairwise): QQ plot, track along the genome, de "
                    "Finetti diagram, Fis, Ho against Hs, Fst along the genome, f and "
                    "the matrices of pairwise Fst, with an index.html.",
        epilog="DIR is written beside it and renamed into place when complete; an "
               "existing DIR is replaced only if it is empty or an earlier nuvex-plot "
               "output. Tables may be gzip- or bgzip-compressed.")
    parser.add_argument("--pops", metavar="POPS.tsv[.gz]",
                        help="the population table (nuvex -t)")
    parser.add_argument("--sites", metavar="SITES.tsv[.gz]",
                        help="the site table (nuvex -s): Fst along the genome and f; "
                             "with --pops, of the same run")
    parser.add_argument("--pairwise", metavar="PAIRWISE.tsv[.gz]",
                        help="the pairwise table (nuvex --pairwise): the matrices of "
                             "pairwise Fst")
    parser.add_argument("-o", "--output", required=True, metavar="DIR",
                        help="directory of the pictures and index.html")
    parser.add_argument("--format", choices=FORMATS, default="png",
                        help="picture format (default png)")
    parser.add_argument("--title", help="the input's name in the titles "
                                        "(default: the population table's file name)")
    parser.add_argument("-q", "--quiet", action="store_true",
                        help="no notes on standard error, only errors")
    args = parser.parse_args(argv)
    if args.pops is None and args.sites is None and args.pairwise is None:
        parser.error("give a table to draw: --pops, --sites or --pairwise")
    return args


def _file_names():
    used = set()

    def name(kind, pop, fmt):
        safe = re.sub(r"[^A-Za-z0-9_.-]", "_", pop).lstrip(".") or "_"
        candidate, k = f"{kind}-{safe}.{fmt}", 2
        while candidate.lower() in used:
            candidate, k = f"{kind}-{safe}-{k}.{fmt}", k + 1
        used.add(candidate.lower())
        return candidate
    return name


def _sentence(text):
    return text[:1].upper() + text[1:]


def _save(fig, path, fmt):
    # No date in the files: the same tables give the same bytes.
    metadata = {"png": {"Software": None}, "svg": {"Date": None},
                "pdf": {"CreationDate": None}}[fmt]
    fig.savefig(path, format=fmt, dpi=figures.DPI, metadata=metadata)


class _Run:
    """The pictures of one run: each drawn, saved into the directory being
    written, and listed for index.html, or noted as left out."""

    def __init__(self, out, fmt, note):
        self.out, self.fmt, self.note = out, fmt, note
        self.name = _file_names()
        self.sections, self.notes = [], []

    def section(self, heading, pictures, rows, table, source, owner, suffix, caption_of):
        shown = []
        for kind, draw, what in pictures:
            fig, caption = draw(rows, table, source)
            if fig is None:
                self.notes.append(f"{owner}: {what} left out: {caption}")
                self.note(self.notes[-1])
                continue
            file_name = self.name(kind, suffix, self.fmt)
            _save(fig, self.out.path(file_name), self.fmt)
            shown.append((file_name, f"{_sentence(what)}{caption_of}: {caption}."))
        self.sections.append((heading, shown))


def _draw(args, out, note):
    population = read_population_table(args.pops) if args.pops else None
    sites = read_site_table(args.sites) if args.sites else None
    pairwise = read_pairwise_table(args.pairwise) if args.pairwise else None
    if population is not None and sites is not None:
        check_same_run(population[0], sites[0], sites[1])
    first = population[0] if population else sites[0] if sites else pairwise
    source = args.title if args.title is not None else first.title
    run = _Run(out, args.format, note)
    if population is not None:
        table, pops = population
        for rows in pops:
            run.section(f"Population {rows.name}", POPULATION_PICTURES, rows, table, source,
                        f"population {rows.name}", rows.name, f" in {rows.name}")
    if sites is not None:
        site_table, site_rows = sites
        site_source = args.title if args.title is not None else site_table.title
        run.section("All populations (site table)", SITE_PICTURES, site_rows, site_table,
                    site_source, "site table", "sites", "")
    if pairwise is not None:
        pair_source = args.title if args.title is not None else pairwise.title
        run.section("Pairs of populations (pairwise table)", PAIRWISE_PICTURES, pairwise, None,
                    pair_source, "pairwise table", "populations", "")
    with open(out.path("index.html"), "w", encoding="utf-8") as f:
        f.write(index_html(f"Nuvex: {source}", run.sections, run.notes, args.format))


def main(argv):
    args = _arguments(argv)

    def note(text):
        if not args.quiet:
            print(f"nuvex-plot: note: {text}", file=sys.stderr)

    # A signal ends the run with 128 + its number and the partial directory
    # removed. Code the signal interrupts (a parser reading through Python)
    # may turn the exception into an error of its own: the signal recorded
    # here still decides the exit status. While the partial directory is
    # made and named, and once the finished one is being put in place, a
    # signal is only recorded: the handler runs in the main thread whichever
    # thread the kernel gave the signal to (numpy's threads do not block
    # it), so blocking it in the main thread would not hold it back.
    stopped = []
    holding = [False]

    def stop(signum, _frame):
        stopped.append(signum)
        if not holding[0]:
            raise SystemExit(128 + signum)

    stopping = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)
    for sig in stopping:
        signal.signal(sig, stop)
    out = None
    try:
        # Held back while the partial directory is made and named here, so
        # that a signal cannot leave it made but unknown to the clean-up.
        holding[0] = True
        try:
            out = PictureDirectory(args.output)
        finally:
            holding[0] = False
        if stopped:
            raise SystemExit(128 + stopped[0])
        _draw(args, out, note)
        # From here on the run completes: a signal arriving while the
        # directory is put in place (or the earlier one set aside) would
        # leave neither, and one arriving after is too late to stop it.
        holding[0] = True
        left = out.commit()
        if left:
            note(left)
        return 0
    except (TableError, OutputError, OSError, MemoryError) as e:
        if stopped:
            return 128 + stopped[0]
        if isinstance(e, MemoryError):
            print("nuvex-plot: out of memory", file=sys.stderr)
        elif isinstance(e, OSError):
            where = e.filename if e.filename else args.output
            print(f"nuvex-plot: {where}: {e.strerror or e}", file=sys.stderr)
        else:
            print(f"nuvex-plot: {e}", file=sys.stderr)
        return 1
    except Exception:
        if stopped:
            return 128 + stopped[0]
        raise
    finally:
        if out is not None:
            out.abandon()
