"""The numbers behind the pictures, apart from any drawing so that tests
check them directly."""

import math
from statistics import NormalDist

import numpy as np

_NORMAL = NormalDist()
# Median of the chi-square distribution on one degree of freedom.
CHI2_1_MEDIAN = _NORMAL.inv_cdf(0.75) ** 2


def chi2_1_upper_quantile(p):
    """x with P(X > x) = p for X chi-square on one degree of freedom: the
    square of the normal deviate whose two tails hold p (taken from the lower
    tail, which stays accurate for small p)."""
    if p <= 0:
        return math.inf
    if p >= 1:
        return 0.0
    return _NORMAL.inv_cdf(p / 2) ** 2


def inflation(p):
    """Genomic inflation lambda: the median of the chi-squares that the p
    values stand for, over the median of the null distribution. The
    chi-square is decreasing in p, so the median chi-square is that of the
    median p (the mean of the two middle ones for an even count)."""
    p = np.sort(p[np.isfinite(p)])
    m = len(p)
    if m == 0:
        return math.nan
    if m % 2:
        median = chi2_1_upper_quantile(p[m // 2])
    else:
        median = (chi2_1_upper_quantile(p[m // 2 - 1]) +
                  chi2_1_upper_quantile(p[m // 2])) / 2
    return median / CHI2_1_MEDIAN


def qq_ranks(m, dense=2000, spread=4000):
    """Ranks (1 = smallest p) drawn on a QQ plot of m p values: every one of
    the first `dense`, where single points stand apart, and beyond them ranks
    spaced evenly in -log10, where points would lie on top of each other."""
    if m <= dense + spread:
        return np.arange(1, m + 1)
    tail = np.geomspace(dense + 1, m, spread)
    return np.unique(np.concatenate([np.arange(1, dense + 1),
                                     np.rint(tail).astype(np.int64)]))


def expected_mlog10(ranks, m):
    """-log10 of the expected p value of each rank among m under the null:
    the mean rank/(m+1) of the uniform order statistic."""
    return -np.log10(np.asarray(ranks, dtype=np.float64) / (m + 1))


# Below this many terms the beta's distribution function is summed exactly;
# above it the order statistic is normal to well within a line's width.
_EXACT_TERMS = 1000


def _log_binomials(m, k):
    """log C(m, j) for j < k, each from the one before."""
    j = np.arange(1, k)
    return np.concatenate([[0.0], np.cumsum(np.log((m - j + 1) / j))])


def _binomial_upper(m, x, k, log_binomials):
    """P(Bin(m, x) >= k), from the k terms below k, in log space."""
    j = np.arange(k)
    log_terms = log_binomials + j * math.log(x) + (m - j) * math.log1p(-x)
    top = log_terms.max()
    below = math.exp(top) * np.exp(log_terms - top).sum()
    return max(0.0, 1.0 - below)


def beta_quantile(a, b, q):
    """The q quantile of Beta(a, b) for whole a, b >= 1: the distribution of
    the a-th smallest of a+b-1 uniform values, whose distribution function at
    x is the chance that at least a of them fall below x. Exact (bisection on
    the binomial sum) while min(a, b) <= 1000, else the normal law of the
    same mean and variance."""
    m = a + b - 1
    if min(a, b) > _EXACT_TERMS:
        mean = a / (a + b)
        sd = math.sqrt(a * b / ((a + b) ** 2 * (a + b + 1)))
        return min(1.0, max(0.0, mean + sd * _NORMAL.inv_cdf(q)))
    if b < a:
        # By symmetry the terms are fewer from the other end.
        return 1.0 - beta_quantile(b, a, 1.0 - q)
    if a == 1:
        return -math.expm1(math.log1p(-q) / m)
    # Bisection in log x: a p value's band spans many decades.
    log_binomials = _log_binomials(m, a)
    lo, hi = math.log(1e-320), 0.0
    for _ in range(64):
        mid = (lo + hi) / 2
        if _binomial_upper(m, math.exp(mid), a, log_binomials) < q:
            lo = mid
        else:
            hi = mid
    return math.exp((lo + hi) / 2)


def qq_band(ranks, m, level=0.95):
    """-log10 of the (1-level)/2 and (1+level)/2 quantiles of each rank's p
    value under the null: order statistic r of m is Beta(r, m-r+1). Computed
    at every rank up to 400, else at 200 and interpolated in between (the band is smooth in
    -log10 rank)."""
    ranks = np.asarray(ranks, dtype=np.int64)
    if len(ranks) <= 400:
        knots = ranks
    else:
        knots = np.unique(np.rint(np.geomspace(1, m, 200)).astype(np.int64))
        knots = np.unique(np.concatenate([knots, ranks[:1], ranks[-1:]]))
    low_tail = (1 - level) / 2
    upper = np.array([beta_quantile(int(r), int(m - r + 1), low_tail) for r in knots])
    lower = np.array([beta_quantile(int(r), int(m - r + 1), 1 - low_tail) for r in knots])
    x = np.log(knots)
    # The low quantile of p is the high end of -log10 p.
    high = np.interp(np.log(ranks), x, -np.log10(np.maximum(upper, 1e-320)))
    low = np.interp(np.log(ranks), x, -np.log10(np.maximum(lower, 1e-320)))
    return low, high


def bonferroni(tests, alpha=0.05):
    return alpha / tests if tests else math.nan


def benjamini_hochberg(p, alpha=0.05):
    """The largest p value declared at false discovery rate alpha (the
    largest p_(k) <= k alpha / m), or NaN when none is."""
    p = np.sort(p[np.isfinite(p)])
    m = len(p)
    if m == 0:
        return math.nan
    below = p <= alpha * np.arange(1, m + 1) / m
    if not below.any():
        return math.nan
    return float(p[np.nonzero(below)[0][-1]])


SQRT3_2 = math.sqrt(3) / 2


def de_finetti(n_11, n_12, n_22):
    """Coordinates in the equilateral triangle of side 1 with 11 at (0, 0),
    22 at (1, 0) and 12 at the apex: x is the second allele's frequency,
    y the heterozygotes' share times the triangle's height."""
    n_11, n_12, n_22 = (np.asarray(v, dtype=np.float64) for v in (n_11, n_12, n_22))
    total = n_11 + n_12 + n_22
    return (n_22 + n_12 / 2) / total, n_12 / total * SQRT3_2


def hardy_weinberg_parabola(x):
    """Height of the genotype frequencies in Hardy-Weinberg proportions at
    allele frequency x: heterozygotes 2x(1-x)."""
    return 2 * x * (1 - x) * SQRT3_2


def _log_factorials(n):
    return np.concatenate([[0.0], np.cumsum(np.log(np.arange(1, n + 1)))])


def heterozygote_distribution(n, n_second, log_fact=None):
    """Possible heterozygote counts of n individuals carrying n_second copies
    of the second allele, and their probabilities given the allele counts
    (Levene-Haldane): n! n_1! n_2! 2^h / ((2n)! n_11! h! n_22!)."""
    if log_fact is None:
        log_fact = _log_factorials(2 * n)
    n_first = 2 * n - n_second
    h = np.arange(n_second % 2, min(n_second, n_first) + 1, 2)
    hom_2 = (n_second - h) // 2
    hom_1 = n - h - hom_2
    log_p = (log_fact[n] + log_fact[n_first] + log_fact[n_second] - log_fact[2 * n]
             - log_fact[hom_1] - log_fact[h] - log_fact[hom_2] + h * math.log(2))
    return h, np.exp(log_p)


def exact_p_values(probabilities):
    """Each table's p value: the sum of the tables at most as probable, two
    probabilities counting as equal within a relative 1e-7."""
    order = np.sort(probabilities)
    cumulative = np.cumsum(order)
    index = np.searchsorted(order, probabilities * (1 + 1e-7), side="right")
    return np.minimum(1.0, cumulative[index - 1])


def acceptance_region(n, alpha=0.05, columns=None):
    """Where the exact test keeps Hardy-Weinberg proportions at level alpha
    (p >= alpha) for n individuals: for each count of the second allele, the
    fewest and most heterozygotes accepted. Returns the counts, the low and
    high heterozygote counts. `columns` limits the allele counts computed to
    about that many, spread evenly."""
    counts = np.arange(0, 2 * n + 1)
    if columns is not None and len(counts) > columns:
        picked = np.rint(np.linspace(0, len(counts) - 1, columns)).astype(np.int64)
        counts = counts[np.unique(picked)]
    log_fact = _log_factorials(2 * n)
    low = np.empty(len(counts), np.int64)
    high = np.empty(len(counts), np.int64)
    for i, k in enumerate(counts):
        h, prob = heterozygote_distribution(n, int(k), log_fact)
        kept = h[exact_p_values(prob) >= alpha]
        low[i], high[i] = kept.min(), kept.max()
    return counts, low, high


def running_mean(values, groups, window):
    """Mean of the values in a window of `window` consecutive rows centred on
    each row, within its group (a chromosome); undefined values are left out
    of the mean and the windows shrink at the group's ends."""
    values = np.asarray(values, dtype=np.float64)
    out = np.full(len(values), np.nan)
    half = window // 2
    boundaries = np.flatnonzero(np.diff(groups)) + 1
    for start, stop in zip(np.concatenate([[0], boundaries]),
                           np.concatenate([boundaries, [len(values)]])):
        v = values[start:stop]
        ok = np.isfinite(v)
        sums = np.concatenate([[0.0], np.cumsum(np.where(ok, v, 0.0))])
        counts = np.concatenate([[0], np.cumsum(ok)])
        i = np.arange(len(v))
        lo = np.maximum(i - half, 0)
        hi = np.minimum(i + half + 1, len(v))
        n = counts[hi] - counts[lo]
        with np.errstate(invalid="ignore", divide="ignore"):
            out[start:stop] = np.where(n > 0, (sums[hi] - sums[lo]) / n, np.nan)
    return out


class GenomeAxis:
    """Chromosomes side by side in input order, each as wide as the span of
    its positions, with a gap between; a table of labelled sites is one
    stretch in the sites' order."""

    def __init__(self, chrom, pos, gap_share=0.01):
        self.codes = []
        self.offsets = {}
        self.centres = []
        codes_in_order = _first_appearance(chrom)
        starts = {}
        spans = {}
        for c in codes_in_order:
            p = pos[chrom == c]
            starts[c], spans[c] = p.min(), max(p.max() - p.min(), 1)
        gap = gap_share * sum(spans.values())
        at = 0.0
        for c in codes_in_order:
            self.offsets[c] = at - starts[c]
            self.centres.append(at + spans[c] / 2)
            self.codes.append(c)
            at += spans[c] + gap
        self.length = max(at - gap, 1)

    def x(self, chrom, pos):
        offsets = np.zeros(max(self.codes) + 1 if self.codes else 1)
        for c, o in self.offsets.items():
            offsets[c] = o
        return pos + offsets[chrom]


def _first_appearance(codes):
    uniq, first = np.unique(codes, return_index=True)
    return [int(c) for c in uniq[np.argsort(first)]]


def thin(x, y, x_range, y_range, cells=(1600, 800), keep=None, priority=None):
    """Indices of points to draw so that no two fall in the same cell of a
    grid about a pixel wide: points in one cell cannot be told apart. Where
    `keep` is true the point is drawn whatever its cell; `priority` picks which
    point of a cell is drawn (the highest)."""
    x = np.asarray(x, dtype=np.float64)
    y = np.asarray(y, dtype=np.float64)
    n = len(x)
    shown = np.isfinite(x) & np.isfinite(y)
    keep = np.zeros(n, bool) if keep is None else (keep & shown)
    candidates = np.flatnonzero(shown & ~keep)
    (x0, x1), (y0, y1) = x_range, y_range
    cx = np.clip(((x[candidates] - x0) / max(x1 - x0, 1e-300) * cells[0]).astype(np.int64), 0, cells[0] - 1)
    cy = np.clip(((y[candidates] - y0) / max(y1 - y0, 1e-300) * cells[1]).astype(np.int64), 0, cells[1] - 1)
    cell = cx * cells[1] + cy
    if priority is not None:
        # Highest priority first, so that unique() keeps it.
        order = np.lexsort((-np.asarray(priority)[candidates], cell))
    else:
        order = np.argsort(cell, kind="stable")
    _, first = np.unique(cell[order], return_index=True)
    chosen = candidates[order[first]]
    return np.sort(np.concatenate([np.flatnonzero(keep), chosen]))


def median_is_one(p):
    """Whether the median of the finite p values is 1: with small samples
    most tables are the only one possible and the exact test's p is 1, so
    a median chi-square of 0 would say nothing about inflation."""
    p = np.sort(p[np.isfinite(p)])
    m = len(p)
    if m == 0:
        return False
    return bool(p[m // 2] == 1.0 and p[(m - 1) // 2] == 1.0)


def cluster_order(matrix):
    """An order of a symmetric matrix's rows that puts similar ones side by
    side: the leaves of an average-linkage (UPGMA) clustering of the values
    as distances, negative values taken as 0 and a missing value as the
    largest one present."""
    from scipy.cluster.hierarchy import leaves_list, linkage, optimal_leaf_ordering
    from scipy.spatial.distance import squareform

    n = len(matrix)
    if n < 3:
        return np.arange(n)
    d = np.array(matrix, dtype=np.float64)
    finite = np.isfinite(d)
    fill = float(d[finite].max()) if finite.any() else 1.0
    d = np.where(finite, np.maximum(d, 0.0), max(fill, 0.0))
    np.fill_diagonal(d, 0.0)
    d = (d + d.T) / 2
    condensed = squareform(d, checks=False)
    tree = linkage(condensed, method="average")
    return leaves_list(optimal_leaf_ordering(tree, condensed))
