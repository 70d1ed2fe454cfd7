"""The pictures. Each function takes the rows it shows and returns a
matplotlib Figure, or None with the reason when there is nothing to draw.
Figures are made without pyplot, so nothing is shared between them."""

import math

import numpy as np
from matplotlib.figure import Figure
from matplotlib.patches import Polygon

from . import numbers as nb

# Pixels of a PNG are these sizes (inches) times DPI.
DPI = 150
WIDE = (8.0, 4.5)
SQUARE = (6.0, 5.6)
TRIANGLE = (7.0, 6.4)

POINT = "#1f4e79"
POINT_ALT = "#7aa6d6"
NULL = "#555555"
LINE = "#c0392b"
LINE_ALT = "#e67e22"
# Points below this -log10 p (p > 0.01) are the bulk of a genome: thinned.
TRACK_KEEP = 2.0
# Scatter plots with more points than this are binned.
DENSE = 50_000


def _figure(size):
    return Figure(figsize=size, dpi=DPI, layout="constrained")


def _title(ax, what, pop, source):
    ax.set_title(f"{what}: {pop}" + (f" ({source})" if source else ""), fontsize=11)


def _tests(rows):
    """The rows whose exact test can reject: two alleles or more and a p
    value. A monomorphic site's p is 1 whatever the genotypes, not a test."""
    return np.isfinite(rows.mlog10_p) & rows.polymorphic


def _no_test(rows):
    if np.isfinite(rows.mlog10_p).any():
        return "no exact test (no site with two alleles or more)"
    return "no exact test (p_exact is NA on every row)"


def _inflation(rows, tested):
    """λ from the exact test's p values, or from their mid-p values where
    the median p is 1 (small samples: most tables are the only one
    possible), with the words that say which."""
    if nb.median_is_one(rows.p[tested]):
        return nb.inflation(rows.p_midp[tested]), "median χ² of the mid-p values, 1 d.f.: the median p is 1"
    return nb.inflation(rows.p[tested]), "median χ², 1 d.f."


def qq_plot(rows, _table, source):
    tested = _tests(rows)
    m = int(tested.sum())
    if m == 0:
        return None, _no_test(rows)
    observed = np.sort(rows.mlog10_p[tested].astype(np.float64))[::-1]
    ranks = nb.qq_ranks(m)
    expected = nb.expected_mlog10(ranks, m)
    low, high = nb.qq_band(ranks, m)
    lam, how = _inflation(rows, tested)
    fig = _figure(SQUARE)
    ax = fig.add_subplot()
    ax.fill_between(expected, low, high, color="#d5d8dc", linewidth=0,
                    label="95% band of the null (beta order statistics)")
    top = max(expected[0], 1.0)
    ax.plot([0, top], [0, top], color=NULL, linewidth=1, label="expected = observed")
    ax.scatter(expected, observed[ranks - 1], s=8, color=POINT, linewidths=0,
               rasterized=len(ranks) > 5000, label=f"{m:,} tests", zorder=3)
    ax.set_xlabel("expected −log10 p under Hardy–Weinberg proportions")
    ax.set_ylabel(f"observed −log10 p (exact test), {rows.name}")
    ax.set_xlim(0, top * 1.03)
    ax.set_ylim(0, max(observed[0], high[0], top) * 1.05)
    ax.text(0.04, 0.96, f"λ = {lam:.3f} ({how})", transform=ax.transAxes,
            va="top", fontsize=10,
            bbox=dict(boxstyle="round", facecolor="white", edgecolor="#aaaaaa"))
    ax.legend(loc="lower right", fontsize=8, frameon=False)
    _title(ax, "QQ plot of exact-test p values", rows.name, source)
    return fig, f"λ = {lam:.3f} over {m:,} tests ({how})"


def _genome_axis(ax, axis, table, xs):
    if not table.by_position:
        ax.set_xlabel("site (order in the table)")
        return
    codes = axis.codes
    if len(codes) == 1:
        name = table.chrom_names[codes[0]]
        lo, hi = np.nanmin(xs), np.nanmax(xs)
        ax.set_xlim(lo - 0.01 * (hi - lo + 1), hi + 0.01 * (hi - lo + 1))
        ax.xaxis.set_major_formatter(lambda v, _: f"{v / 1e6:g}")
        ax.set_xlabel(f"position on chromosome {name} (Mb)")
        return
    step = max(1, math.ceil(len(codes) / 30))
    ax.set_xticks(axis.centres[::step])
    ax.set_xticklabels([table.chrom_names[c] for c in codes[::step]],
                       fontsize=7, rotation=90 if len(codes) > 12 else 0)
    ax.set_xlim(-0.005 * axis.length, axis.length * 1.005)
    ax.set_xlabel("chromosome (positions to scale within each)")


def _chromosome_colours(chrom, axis):
    parity = np.zeros(max(axis.codes) + 1, np.int8)
    for i, c in enumerate(axis.codes):
        parity[c] = i % 2
    return np.where(parity[chrom] == 1, POINT_ALT, POINT)


def track(rows, table, source):
    tested = _tests(rows)
    m = int(tested.sum())
    if m == 0:
        return None, _no_test(rows)
    chrom, pos = rows.chrom[tested], rows.pos[tested]
    y = rows.mlog10_p[tested].astype(np.float64)
    axis = nb.GenomeAxis(chrom, pos)
    x = axis.x(chrom, pos).astype(np.float64)
    y_top = max(float(y.max()), -math.log10(nb.bonferroni(m)), 3.0) * 1.08
    shown = nb.thin(x, y, (x.min(), x.max()), (0, y_top), cells=(2400, 600),
                    keep=y >= TRACK_KEEP)
    fig = _figure(WIDE)
    ax = fig.add_subplot()
    ax.scatter(x[shown], y[shown], s=5, c=_chromosome_colours(chrom[shown], axis),
               linewidths=0, rasterized=len(shown) > 5000)
    bonf = nb.bonferroni(m)
    ax.axhline(-math.log10(bonf), color=LINE, linestyle="--", linewidth=1,
               label=f"Bonferroni 0.05 / {m:,} (p = {bonf:.2g})")
    bh = nb.benjamini_hochberg(rows.p[tested])
    if math.isfinite(bh):
        ax.axhline(-math.log10(bh), color=LINE_ALT, linestyle=":", linewidth=1.2,
                   label=f"Benjamini–Hochberg FDR 0.05 (p ≤ {bh:.2g})")
        bh_text = f"BH threshold p ≤ {bh:.2g}"
    else:
        bh_text = "no site passes Benjamini–Hochberg at FDR 0.05"
        ax.plot([], [], " ", label="Benjamini–Hochberg FDR 0.05: no site")
    ax.set_ylim(0, y_top * 1.15)
    ax.set_ylabel(f"−log10 p (exact test), {rows.name}")
    _genome_axis(ax, axis, table, x)
    ax.legend(loc="upper right", fontsize=8, framealpha=0.9)
    _title(ax, "Departures from Hardy–Weinberg proportions along the genome",
           rows.name, source)
    return fig, f"{m:,} tests; Bonferroni p = {bonf:.2g}; {bh_text}"


def de_finetti_diagram(rows, _table, source):
    two = rows.two_allele
    if not two.any():
        return None, "no two-allele site"
    n = rows.n[two].astype(np.int64)
    het = rows.n_het[two].astype(np.int64)
    second = rows.n_second[two].astype(np.int64)
    hom_2 = (second - het) // 2
    hom_1 = n - het - hom_2
    x, y = nb.de_finetti(hom_1, het, hom_2)
    colour = rows.mlog10_p[two].astype(np.float64)
    median_n = int(np.sort(n)[(len(n) - 1) // 2])
    counts, low, high = nb.acceptance_region(median_n, columns=1200)
    fig = _figure(TRIANGLE)
    ax = fig.add_subplot()
    ax.add_patch(Polygon([(0, 0), (1, 0), (0.5, nb.SQRT3_2)], closed=True,
                         fill=False, edgecolor="#333333", linewidth=1))
    # Each allele count's accepted heterozygotes as a step: the region is a
    # lattice, seen as such for small n.
    ax.fill_between(counts / (2 * median_n), low / median_n * nb.SQRT3_2,
                    high / median_n * nb.SQRT3_2, step="mid", color="#d6eaf8",
                    linewidth=0,
                    label=f"exact test accepts at 0.05 (n = {median_n}, the median)")
    grid = np.linspace(0, 1, 400)
    ax.plot(grid, nb.hardy_weinberg_parabola(grid), color=LINE, linewidth=1.2,
            label="Hardy–Weinberg proportions")
    shown = nb.thin(x, y, (0, 1), (0, nb.SQRT3_2), cells=(900, 780),
                    priority=np.nan_to_num(colour, nan=-1.0))
    shown = shown[np.argsort(np.nan_to_num(colour[shown], nan=-1.0), kind="stable")]
    tested = np.isfinite(colour[shown])
    untested = shown[~tested]
    if len(untested):
        ax.scatter(x[untested], y[untested], s=9, color="#bbbbbb", linewidths=0,
                   label="no exact test", rasterized=len(untested) > 5000)
    vmax = max(3.0, float(np.nanmax(colour)) if np.isfinite(colour).any() else 3.0)
    points = ax.scatter(x[shown[tested]], y[shown[tested]], s=10,
                        c=colour[shown[tested]], cmap="viridis", vmin=0, vmax=vmax,
                        linewidths=0, rasterized=len(shown) > 5000, zorder=3)
    fig.colorbar(points, ax=ax, shrink=0.7, label="−log10 p (exact test)")
    ax.set_aspect("equal")
    ax.set_xlim(-0.05, 1.05)
    ax.set_ylim(-0.1, nb.SQRT3_2 + 0.08)
    ax.set_yticks([])
    for side in ("left", "right", "top"):
        ax.spines[side].set_visible(False)
    # The corners are genotypes: each site's own two alleles, A1 the
    # earlier and A2 the later in A, C, G, T, gap order.
    ax.text(0, -0.03, "A1A1", ha="center", va="top")
    ax.text(1, -0.03, "A2A2", ha="center", va="top")
    ax.text(0.5, nb.SQRT3_2 + 0.015, "A1A2", ha="center", va="bottom")
    ax.plot([], [], " ", label="A1, A2: each site's two alleles, the earlier and the later "
                               "in A, C, G, T, gap order")
    ax.set_xlabel("frequency of A2")
    ax.legend(loc="upper left", fontsize=8, frameon=False)
    _title(ax, f"de Finetti diagram of {len(n):,} two-allele sites", rows.name, source)
    return fig, (f"{len(n):,} two-allele sites; acceptance region for the median "
                 f"n = {median_n} individuals")


def _histogram(values, what, xlabel, ylabel, pop, source, size=WIDE):
    finite = values[np.isfinite(values)].astype(np.float64)
    if len(finite) == 0:
        return None, f"no site with a defined {what}"
    lo, hi = min(-0.1, float(finite.min())), max(0.1, float(finite.max()))
    # About 40 bins over the values' range, of a round width.
    width = next(w for w in (0.005, 0.01, 0.02, 0.05, 0.1, 0.2) if (hi - lo) / w <= 60)
    bins = np.arange(math.floor(lo / width) * width, hi + width + 1e-9, width)
    counts, edges = np.histogram(finite, bins=bins)
    fig = _figure(size)
    ax = fig.add_subplot()
    ax.stairs(counts, edges, fill=True, color=POINT_ALT, edgecolor=POINT)
    mean, median = float(finite.mean()), float(np.median(finite))
    ax.axvline(0, color=NULL, linewidth=0.8)
    ax.axvline(mean, color=LINE, linestyle="--", linewidth=1, label=f"mean {mean:.4f}")
    ax.axvline(median, color=LINE_ALT, linestyle=":", linewidth=1.2,
               label=f"median {median:.4f}")
    ax.set_xlabel(xlabel)
    ax.set_ylabel(f"{ylabel} (bins of {width:g})")
    ax.legend(loc="upper right", fontsize=8, frameon=False)
    _title(ax, f"Distribution of {what} over {len(finite):,} sites", pop, source)
    left_out = len(values) - len(finite)
    return fig, (f"{len(finite):,} sites, mean {mean:.4f}, median {median:.4f}"
                 + (f"; {left_out:,} undefined (NA) left out" if left_out else ""))


def fis_histogram(rows, _table, source):
    return _histogram(rows.fis, "Fis", f"Fis = 1 − Ho/Hs per site in {rows.name}",
                      "sites", rows.name, source)


def ho_hs(rows, _table, source):
    ok = np.isfinite(rows.ho) & np.isfinite(rows.hs)
    if not ok.any():
        return None, "no site with Ho and Hs"
    ho, hs = rows.ho[ok].astype(np.float64), rows.hs[ok].astype(np.float64)
    top = max(0.1, float(max(ho.max(), hs.max()))) * 1.05
    fig = _figure(SQUARE)
    ax = fig.add_subplot()
    if len(ho) > DENSE:
        cells = ax.hexbin(hs, ho, gridsize=150, bins="log", mincnt=1, cmap="viridis",
                          extent=(0, top, 0, top), rasterized=True)
        fig.colorbar(cells, ax=ax, shrink=0.8, label="sites per cell")
    else:
        ax.scatter(hs, ho, s=7, color=POINT, alpha=0.6, linewidths=0)
    ax.plot([0, top], [0, top], color=LINE, linewidth=1, label="Ho = Hs (Fis = 0)")
    ax.set_xlim(0, top)
    ax.set_ylim(0, top)
    ax.set_aspect("equal")
    ax.set_xlabel(f"Hs, expected heterozygosity in {rows.name} (share of individuals)")
    ax.set_ylabel(f"Ho, observed heterozygosity in {rows.name}")
    ax.legend(loc="upper left", fontsize=8, frameon=False)
    _title(ax, f"Ho against Hs at {len(ho):,} sites", rows.name, source)
    deficit = int((ho < hs).sum())
    return fig, (f"{len(ho):,} sites; {deficit:,} with fewer heterozygotes than "
                 f"expected (below the line)")


def fst_track(sites, table, source):
    ok = np.isfinite(sites.fst)
    if not ok.any():
        return None, "no site with Fst (θ needs two or more populations)"
    chrom, pos, fst = sites.chrom[ok], sites.pos[ok], sites.fst[ok]
    axis = nb.GenomeAxis(chrom, pos)
    x = axis.x(chrom, pos).astype(np.float64)
    window = max(5, min(1001, len(fst) // 100)) | 1
    mean = nb.running_mean(fst, chrom, window)
    y_lo = min(0.0, float(fst.min()))
    y_hi = max(0.05, float(fst.max())) * 1.08
    shown = nb.thin(x, fst, (x.min(), x.max()), (y_lo, y_hi), cells=(2400, 600))
    fig = _figure(WIDE)
    ax = fig.add_subplot()
    ax.scatter(x[shown], fst[shown], s=5, c=_chromosome_colours(chrom[shown], axis),
               linewidths=0, rasterized=len(shown) > 5000)
    line = nb.thin(x, mean, (x.min(), x.max()), (y_lo, y_hi), cells=(4000, 2000))
    for c in axis.codes:
        on = line[chrom[line] == c]
        ax.plot(x[on], mean[on], color=LINE, linewidth=1.2,
                label=f"running mean over {window} sites" if c == axis.codes[0] else None)
    ax.axhline(0, color=NULL, linewidth=0.8)
    ax.set_ylim(y_lo - 0.02, y_hi)
    ax.set_ylabel("Fst (Weir & Cockerham θ) among populations")
    _genome_axis(ax, axis, table, x)
    ax.legend(loc="upper right", fontsize=8, frameon=False)
    _title(ax, "Fst along the genome", "all populations", source)
    overall = float(np.nanmean(fst))
    return fig, (f"{len(fst):,} sites; mean of the sites' θ {overall:.4f}; running mean "
                 f"over {window} sites within each chromosome")


def f_histogram(sites, _table, source):
    return _histogram(sites.f, "f", "f (Weir & Cockerham, within individuals) per site",
                      "sites", "all populations", source)


def pairwise_heatmap(pairwise, estimator, what, source):
    """The matrix of one estimator over every pair, populations ordered so
    that similar ones stand together; a pair without a value grey, values in
    the cells while they can be read."""
    labels = pairwise.labels
    n = len(labels)
    if n < 2:
        return None, "fewer than two populations"
    matrix = pairwise.matrices[estimator]
    off = ~np.eye(n, dtype=bool)
    values = matrix[off & np.isfinite(matrix)]
    if len(values) == 0:
        return None, f"no pair with a value of {estimator}"
    order = nb.cluster_order(matrix)
    shown = matrix[np.ix_(order, order)].copy()
    np.fill_diagonal(shown, np.nan)
    lo, hi = min(0.0, float(values.min())), max(float(values.max()), 1e-6)
    side = min(12.0, max(4.5, 0.32 * n + 2.5))
    fig = _figure((side + 1.2, side))
    ax = fig.add_subplot()
    cmap = _colour_map()
    cells = ax.imshow(np.ma.masked_invalid(shown), cmap=cmap, vmin=lo, vmax=hi,
                      interpolation="nearest")
    missing = ~np.isfinite(matrix[np.ix_(order, order)]) & off[np.ix_(order, order)]
    if missing.any():
        ax.imshow(np.where(missing, 1.0, np.nan), cmap=_grey(), vmin=0, vmax=1,
                  interpolation="nearest")
    fig.colorbar(cells, ax=ax, shrink=0.8, label=what)
    names = [labels[i] for i in order]
    size = 8 if n <= 20 else 6 if n <= 40 else 4
    ax.set_xticks(range(n))
    ax.set_yticks(range(n))
    ax.set_xticklabels(names, rotation=90, fontsize=size)
    ax.set_yticklabels(names, fontsize=size)
    if n <= 30:
        middle = lo + 0.6 * (hi - lo)
        for r in range(n):
            for c in range(n):
                v = shown[r, c]
                if r == c:
                    continue
                text = "NA" if not np.isfinite(v) else f"{v:.3f}"
                dark = np.isfinite(v) and v < middle
                ax.text(c, r, text, ha="center", va="center",
                        fontsize=max(4, 9 - n // 5), color="white" if dark else "black")
    _title(ax, f"Pairwise {what}", f"{n} populations", source)
    na = int(missing.sum()) // 2
    return fig, (f"{n * (n - 1) // 2:,} pairs of {n} populations ordered by average-linkage "
                 f"clustering; from {lo:.4f} to {hi:.4f}"
                 + (f"; {na:,} pairs without a value (grey)" if na else ""))


def _colour_map():
    from matplotlib import colormaps
    return colormaps["viridis"]


def _grey():
    from matplotlib.colors import ListedColormap
    return ListedColormap(["#bbbbbb"])
