#include "stats/hwe_exact.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "core/genotype_code.h"

namespace nuvex {

namespace {

// Notation: n individuals, 2n gene copies; for two alleles n1 <= n2 copies and
// h heterozygous individuals, so (n1 - h) / 2 and (n2 - h) / 2 homozygotes.
// Under Hardy-Weinberg proportions, conditional on the allele counts,
//   P(table) = n! prod n_i! 2^H / ((2n)! prod g_ij!),
// so only the weight W = 2^H / prod g_ij! changes between tables. Weights are
// kept as ratios to a reference table (the mode, or the observed table) or as
// natural logs, never as factorials.

constexpr double kLn2 = 0.693147180559945309417;
constexpr double kLn10 = 2.30258509299404568402;
constexpr double kTieUpper = 1.0 + kHweTieTolerance;
constexpr double kTieLower = 1.0 - kHweTieTolerance;
// A term this much smaller than the sum it joins no longer changes the sum in
// double precision (with margin for the few terms that follow it).
constexpr double kNegligible = 0x1p-60;
// Below this ratio to the mode the observed table is in a tail whose
// probabilities may underflow a double: switch to log space.
constexpr double kFarRatio = 0x1p-200;
// Rescale a running ratio before it can underflow.
constexpr double kRescaleBelow = 0x1p-600;
constexpr double kRescaleBy = 0x1p600;
constexpr double kLnRescaleBy = 600.0 * kLn2;
// exp() argument cap: a factor this large already marks a table far more
// probable than the observed one; capping it keeps 0 * inf out.
constexpr double kExpCap = 700.0;
// A running ratio stays above kRescaleBelow, so a capped factor still marks
// its term as more probable than the observed table.
static_assert(kExpCap - kLnRescaleBy > 1.0);
// The three-allele walk keeps every term as one double relative to the
// observed table: allowed while the sum of all terms stays below 2^900, far
// from overflow even with rounding in the check.
constexpr double kLinearRange = 900.0 * kLn2;

constexpr std::array<std::uint64_t, 21> kFactorials = [] {
    std::array<std::uint64_t, 21> f{};
    f[0] = 1;
    for (std::uint64_t i = 1; i < f.size(); ++i) f[i] = f[i - 1] * i;
    return f;
}();

// ln(n!) for every 64-bit n: exact factorials up to 20!, then the Stirling
// series of ln Gamma(n + 1), whose first omitted term is below 1e-17 there.
// std::lgamma is avoided because it writes the global signgam.
double lnFactorial(std::uint64_t n) {
    if (n < kFactorials.size()) return std::log(static_cast<double>(kFactorials[n]));
    const double x = static_cast<double>(n) + 1.0;
    const double r = 1.0 / x;
    const double r2 = r * r;
    const double inner = 1.0 / 1680.0 - r2 * (1.0 / 1188.0 - r2 * (691.0 / 360360.0));
    const double series = r * (1.0 / 12.0 - r2 * (1.0 / 360.0 - r2 * (1.0 / 1260.0 - r2 * inner)));
    return (x - 0.5) * std::log(x) - x + 0.918938533204672741780 + series;
}

// ---------------------------------------------------------------- two alleles

// P(h + 2) / P(h) for allele counts n1, n2 (either order), h + 2 <= min.
double ratioUp(std::uint64_t n1, std::uint64_t n2, std::uint64_t h) {
    return (static_cast<double>(n1 - h) * static_cast<double>(n2 - h)) /
           (static_cast<double>(h + 1) * static_cast<double>(h + 2));
}

// P(h - 2) / P(h), h >= 2.
double ratioDown(std::uint64_t n1, std::uint64_t n2, std::uint64_t h) {
    return (static_cast<double>(h) * static_cast<double>(h - 1)) /
           (static_cast<double>(n1 - h + 2) * static_cast<double>(n2 - h + 2));
}

// The most probable heterozygote count. ratioUp decreases in h, so the mode
// is the first h (of the parity of n1) where it is at most 1. Setting it to 1,
// (n1 - h)(n2 - h) = (h + 1)(h + 2), gives h = (n1 n2 - 2) / (n1 + n2 + 3);
// start there and let the ratios settle the last step or two.
std::uint64_t modeHet(std::uint64_t n1, std::uint64_t n2) {
    const std::uint64_t parity = n1 & 1;
    const std::uint64_t top = std::min(n1, n2);
    const double guess = (static_cast<double>(n1) * static_cast<double>(n2) - 2.0) /
                         (static_cast<double>(n1) + static_cast<double>(n2) + 3.0);
    std::uint64_t h = parity;
    if (guess > static_cast<double>(parity)) {
        h = guess >= static_cast<double>(top) ? top : static_cast<std::uint64_t>(guess);
        if ((h & 1) != parity) --h;  // h > parity here, so h >= 1
    }
    while (h + 2 <= top && ratioUp(n1, n2, h) > 1.0) h += 2;
    while (h >= parity + 2 && ratioUp(n1, n2, h - 2) <= 1.0) h -= 2;
    return h;
}

double lnWeightTwo(std::uint64_t n1, std::uint64_t n2, std::uint64_t h) {
    return static_cast<double>(h) * kLn2 - lnFactorial(h) - lnFactorial((n1 - h) / 2) - lnFactorial((n2 - h) / 2);
}

// Individuals of genotype {a, b}, in either order (the matrix holds i <= j).
std::uint64_t cellCount(const GenotypeMatrix& g, int a, int b) { return g[std::min(a, b)][std::max(a, b)]; }

double minusLog10(double p) { return std::max(0.0, -std::log10(p)); }

// The observed table lies so far in a tail (below kFarRatio of the mode) that
// its probability may underflow: sums of the terms at most as probable are
// taken relative to the observed table itself, and joined to the normaliser
// (relative to the mode) in log space.
HweExactResult twoAlleleFar(std::uint64_t n1, std::uint64_t n2, std::uint64_t mode, std::uint64_t hObs) {
    const std::uint64_t parity = n1 & 1;
    const std::uint64_t top = n1;
    const double lnMode = lnWeightTwo(n1, n2, mode);
    auto lnRel = [&](std::uint64_t h) { return lnWeightTwo(n1, n2, h) - lnMode; };

    double total = 1.0;  // relative to the mode
    double t = 1.0;
    for (std::uint64_t h = mode; h + 2 <= top;) {
        t *= ratioUp(n1, n2, h);
        h += 2;
        total += t;
        if (t < total * kNegligible) break;
    }
    t = 1.0;
    for (std::uint64_t h = mode; h >= parity + 2;) {
        t *= ratioDown(n1, n2, h);
        h -= 2;
        total += t;
        if (t < total * kNegligible) break;
    }

    const bool above = hObs > mode;
    const double lnObs = lnRel(hObs);
    // Observed side, outward: every term is below the observed one.
    double tail = 1.0;
    double tie = 1.0;
    {
        double v = 1.0;
        std::uint64_t h = hObs;
        while (above ? h + 2 <= top : h >= parity + 2) {
            v *= above ? ratioUp(n1, n2, h) : ratioDown(n1, n2, h);
            h = above ? h + 2 : h - 2;
            tail += v;
            if (v >= kTieLower) tie += v;
            if (v < kNegligible) break;
        }
    }
    // Observed side, inward: terms grow towards the mode; those within the
    // tolerance of the observed one are as probable.
    double inward = 0.0;
    {
        double v = 1.0;
        std::uint64_t h = hObs;
        while (above ? h >= mode + 2 : h + 2 <= mode) {
            v *= above ? ratioDown(n1, n2, h) : ratioUp(n1, n2, h);
            h = above ? h - 2 : h + 2;
            if (v > kTieUpper) break;
            inward += v;
        }
    }
    // Other side of the mode: find the term nearest the mode that is at most
    // as probable as the observed one (log weights are monotone on each side),
    // then walk outward from it.
    double other = 0.0;
    double otherTie = 0.0;
    const double lnThreshold = lnObs + std::log1p(kHweTieTolerance);
    const bool haveOtherSide = above ? mode >= parity + 2 : mode + 2 <= top;
    if (haveOtherSide) {
        // Candidates indexed from the far end: h = end -/+ 2 idx, idx in [0, last].
        const std::uint64_t end = above ? parity : top;
        const std::uint64_t last = above ? (mode - 2 - parity) / 2 : (top - mode - 2) / 2;
        auto at = [&](std::uint64_t idx) { return above ? end + 2 * idx : end - 2 * idx; };
        if (lnRel(end) <= lnThreshold) {
            std::uint64_t lo = 0;
            std::uint64_t hi = last;  // invariant: lnRel(at(lo)) <= threshold
            while (lo < hi) {
                const std::uint64_t mid = lo + (hi - lo + 1) / 2;
                if (lnRel(at(mid)) <= lnThreshold) {
                    lo = mid;
                } else {
                    hi = mid - 1;
                }
            }
            std::uint64_t h = at(lo);
            double v = std::exp(lnRel(h) - lnObs);
            for (;;) {
                if (v <= kTieUpper) {
                    other += v;
                    if (v >= kTieLower) otherTie += v;
                }
                if (v < kNegligible || (above ? h < parity + 2 : h + 2 > top)) break;
                v *= above ? ratioDown(n1, n2, h) : ratioUp(n1, n2, h);
                h = above ? h - 2 : h + 2;
            }
        }
    }

    const double lnTotal = std::log(total);
    const double lnP = std::log(tail + inward + other) + lnObs - lnTotal;
    HweExactResult r;
    r.pExact = std::min(1.0, std::exp(lnP));
    r.mlog10PExact = std::max(0.0, -lnP / kLn10);
    const double midSum = tail + inward + other - 0.5 * (tie + inward + otherTie);
    r.pMidp = std::min(1.0, std::exp(std::log(midSum) + lnObs - lnTotal));
    const double pObs = std::exp(lnObs - lnTotal);
    const double pSide = std::min(1.0, std::exp(std::log(tail) + lnObs - lnTotal));
    const double pRest = std::min(1.0, 1.0 - (pSide - pObs));
    r.pExcess = above ? pSide : pRest;
    r.pDeficit = above ? pRest : pSide;
    return r;
}

// Copy counts nA, nB of the two alleles, hObs heterozygous individuals.
HweExactResult twoAlleleTest(std::uint64_t nA, std::uint64_t nB, std::uint64_t hObs) {
    const std::uint64_t n1 = std::min(nA, nB);
    const std::uint64_t n2 = std::max(nA, nB);
    const std::uint64_t parity = n1 & 1;
    const std::uint64_t top = n1;
    const std::uint64_t mode = modeHet(n1, n2);

    // The observed term relative to the mode, by the same products the sums
    // below use, so the observed table compares equal to itself bit for bit.
    double tObs = 1.0;
    for (std::uint64_t h = mode; h < hObs; h += 2) {
        tObs *= ratioUp(n1, n2, h);
        if (tObs < kFarRatio) return twoAlleleFar(n1, n2, mode, hObs);
    }
    for (std::uint64_t h = mode; h > hObs; h -= 2) {
        tObs *= ratioDown(n1, n2, h);
        if (tObs < kFarRatio) return twoAlleleFar(n1, n2, mode, hObs);
    }

    const double leLimit = tObs * kTieUpper;
    const double tieLimit = tObs * kTieLower;
    double total = 0.0;
    double le = 0.0;
    double tie = 0.0;
    double deficit = 0.0;
    double excess = 0.0;
    auto add = [&](std::uint64_t h, double t) {
        total += t;
        if (t <= leLimit) {
            le += t;
            if (t >= tieLimit) tie += t;
        }
        if (h <= hObs) deficit += t;
        if (h >= hObs) excess += t;
    };
    // Walk out from the mode until the terms are negligible next to the
    // observed one (which is at least kFarRatio of the mode), so the tails
    // beyond the observed table keep their relative precision too.
    const double stop = tObs * kNegligible;
    add(mode, 1.0);
    double t = 1.0;
    for (std::uint64_t h = mode; h + 2 <= top;) {
        t *= ratioUp(n1, n2, h);
        h += 2;
        add(h, t);
        if (t < stop) break;
    }
    t = 1.0;
    for (std::uint64_t h = mode; h >= parity + 2;) {
        t *= ratioDown(n1, n2, h);
        h -= 2;
        add(h, t);
        if (t < stop) break;
    }

    HweExactResult r;
    r.pExact = std::min(1.0, le / total);
    r.pMidp = std::min(1.0, (le - 0.5 * tie) / total);
    r.pDeficit = std::min(1.0, deficit / total);
    r.pExcess = std::min(1.0, excess / total);
    r.mlog10PExact = minusLog10(r.pExact);
    return r;
}

// ------------------------------------------------------ three to five alleles

// Complete enumeration. Alleles are sorted by copy count; the first k - 2
// ("internal") each choose their heterozygote counts with every later allele
// and then hold the rest as homozygotes; the last two, the commonest, form a
// two-allele table walked with the ratios above from its own mode.
using AlleleCounts = std::array<std::uint64_t, kHweAlleles>;

// Counts the tables, giving up (false) as soon as there are more than limit.
bool countTables(int k, AlleleCounts rem, int i, int j, std::uint64_t limit, std::uint64_t& count) {
    if (i == k - 2) {
        const std::uint64_t leaf = std::min(rem[k - 2], rem[k - 1]) / 2 + 1;
        if (leaf > limit - count) return false;
        count += leaf;
        return true;
    }
    if (j == k) {
        rem[i] = 0;
        return countTables(k, rem, i + 1, i + 2, limit, count);
    }
    const std::uint64_t gMax = std::min(rem[i], rem[j]);
    const bool lastPartner = j == k - 1;  // fixes the parity: the homozygotes take an even rest
    const std::uint64_t step = lastPartner ? 2 : 1;
    for (std::uint64_t g = lastPartner ? (rem[i] & 1) : 0; g <= gMax; g += step) {
        AlleleCounts next = rem;
        next[i] -= g;
        next[j] -= g;
        if (!countTables(k, next, i, j + 1, limit, count)) return false;
    }
    return true;
}

// The same count for three alleles, as two plain loops (the recursion costs
// more than the walk on small tables): leaves by 0/1 count a and 0/2 count b
// of the parity that leaves an even number of allele-0 copies.
bool countThreeTables(const AlleleCounts& c, std::uint64_t limit, std::uint64_t& count) {
    for (std::uint64_t a = 0; a <= std::min(c[0], c[1]); ++a) {
        const std::uint64_t r1 = c[1] - a;
        const std::uint64_t bMax = std::min(c[0] - a, c[2]);
        for (std::uint64_t b = (c[0] - a) & 1; b <= bMax; b += 2) {
            const std::uint64_t leaf = std::min(r1, c[2] - b) / 2 + 1;
            if (leaf > limit - count) return false;
            count += leaf;
        }
    }
    return true;
}

struct EnumSums {
    int k = 0;
    double lnObs = 0.0;  // log weight of the observed table
    std::uint64_t hObs = 0;
    // Relative to the observed table: only terms at most as probable, so
    // these never overflow and keep their precision however far out the
    // observed table lies.
    double le = 0.0;
    double tie = 0.0;
    // Relative to exp(scale), the largest leaf mode met so far.
    double scale = 0.0;
    double total = 0.0;
    double deficit = 0.0;
    double excess = 0.0;
};

void addTerm(EnumSums& s, std::uint64_t het, double tObs, double tScale) {
    s.total += tScale;
    if (het <= s.hObs) s.deficit += tScale;
    if (het >= s.hObs) s.excess += tScale;
    if (tObs <= kTieUpper) {
        s.le += tObs;
        if (tObs >= kTieLower) s.tie += tObs;
    }
}

// One side of a leaf, from its mode (term value 1 at log weight lnMode).
void walkLeafSide(EnumSums& s, bool up, std::uint64_t ra, std::uint64_t rb, std::uint64_t mode, double lnMode,
                  std::uint64_t hetPrefix) {
    const std::uint64_t parity = ra & 1;
    const std::uint64_t top = std::min(ra, rb);
    double offset = lnMode;  // log weight of a term of value v == 1
    double fObs = std::exp(std::min(offset - s.lnObs, kExpCap));
    double fScale = std::exp(offset - s.scale);
    if (up) addTerm(s, hetPrefix + mode, fObs, fScale);
    double v = 1.0;
    std::uint64_t h = mode;
    while (up ? h + 2 <= top : h >= parity + 2) {
        v *= up ? ratioUp(ra, rb, h) : ratioDown(ra, rb, h);
        h = up ? h + 2 : h - 2;
        if (v < kRescaleBelow) {
            v *= kRescaleBy;
            offset -= kLnRescaleBy;
            fObs = std::exp(std::min(offset - s.lnObs, kExpCap));
            fScale = std::exp(offset - s.scale);
        }
        const double tObs = v * fObs;
        const double tScale = v * fScale;
        addTerm(s, hetPrefix + h, tObs, tScale);
        // The rest of this side decreases: stop once even all of it together
        // would be negligible next to the observed table (the least the
        // ordered sums hold) and to the total.
        const double left = static_cast<double>(up ? (top - h) / 2 : (h - parity) / 2);
        if (tObs * left < kNegligible && tScale * left < s.total * kNegligible) break;
    }
}

void enumerateLeaf(EnumSums& s, std::uint64_t ra, std::uint64_t rb, double lnPrefix, std::uint64_t hetPrefix) {
    const std::uint64_t mode = modeHet(ra, rb);
    const double lnMode = lnPrefix + lnWeightTwo(ra, rb, mode);
    if (lnMode > s.scale) {
        const double f = std::exp(s.scale - lnMode);
        s.total *= f;
        s.deficit *= f;
        s.excess *= f;
        s.scale = lnMode;
    }
    walkLeafSide(s, true, ra, rb, mode, lnMode, hetPrefix);
    walkLeafSide(s, false, ra, rb, mode, lnMode, hetPrefix);
}

void enumerateTables(EnumSums& s, AlleleCounts rem, int i, int j, double lnPrefix, std::uint64_t hetPrefix) {
    const int k = s.k;
    if (i == k - 2) {
        enumerateLeaf(s, rem[k - 2], rem[k - 1], lnPrefix, hetPrefix);
        return;
    }
    if (j == k) {
        const std::uint64_t homozygotes = rem[i] / 2;
        rem[i] = 0;
        enumerateTables(s, rem, i + 1, i + 2, lnPrefix - lnFactorial(homozygotes), hetPrefix);
        return;
    }
    const std::uint64_t gMax = std::min(rem[i], rem[j]);
    const bool lastPartner = j == k - 1;
    const std::uint64_t step = lastPartner ? 2 : 1;
    for (std::uint64_t g = lastPartner ? (rem[i] & 1) : 0; g <= gMax; g += step) {
        AlleleCounts next = rem;
        next[i] -= g;
        next[j] -= g;
        enumerateTables(s, next, i, j + 1, lnPrefix + static_cast<double>(g) * kLn2 - lnFactorial(g),
                        hetPrefix + g);
    }
}

HweExactResult enumerationResult(const EnumSums& s) {
    const double lnTotal = std::log(s.total) + s.scale;
    const double lnP = std::log(s.le) + s.lnObs - lnTotal;
    HweExactResult r;
    r.pExact = std::min(1.0, std::exp(lnP));
    r.mlog10PExact = std::max(0.0, -lnP / kLn10);
    r.pMidp = std::min(1.0, std::exp(std::log(s.le - 0.5 * s.tie) + s.lnObs - lnTotal));
    r.pDeficit = std::min(1.0, s.deficit / s.total);
    r.pExcess = std::min(1.0, s.excess / s.total);
    return r;
}

// ------------------------------------------- three alleles: ratio-linked walk
//
// The common multi-allele case gets its own walk, with no logarithm or
// exponential per table group. Alleles 0 <= 1 <= 2 by copy count c0, c1, c2;
// a table is fixed by x homozygotes 0/0, a heterozygotes 0/1 (so h0 - a of
// 0/2, h0 = c0 - 2x) and h heterozygotes 1/2 in the two-allele "leaf" left
// over, with r1 = c1 - a and r2 = c2 - (h0 - a) copies. Every table is
// visited once, as t = W / W(observed), reached from a neighbouring table by
// one rational factor: the observed table is t = 1, its leaf is walked from
// it, the next leaf of the row (a +- 1) starts from the largest term of the
// previous leaf moved by one copy, the next row (x +- 1) from the largest
// term of the previous row. On one linear scale: the caller checks that no
// table exceeds W(observed) * 2^900, and nothing smaller than 2^-60 of the
// observed table is ever needed (see below), so nothing over- or underflows.
//
// Pruning, exact to rounding. Three sequences are log-concave, so once one
// of them decreases it keeps decreasing:
//   terms of a leaf in h: P(h + 2) / P(h) = (r1 - h)(r2 - h) / ((h + 1)(h + 2));
//   leaf masses of a row in a: M(a + 1) / M(a) = (h0 - a) r1 / ((a + 1)(r2 + 1)),
//     since a leaf sums to (r1 + r2)! / (((r1 + r2) / 2)! r1! r2!) times its
//     prefix weight 2^h0 / (x! a! (h0 - a)!);
//   row masses in x: the law of the 0/0 count is the two-allele law of allele
//     0 against the others pooled (the pairing of gene copies ignores labels),
//     R(x + 1) / R(x) = h0 (h0 - 1) / ((c0 - h0 + 2)(2n - c0 - h0 + 2)).
// Past its maximum, the rest of a sequence is at most (the next term) times
// (the number left); a walk stops once that bound is below 2^-60 of the
// observed table. Every sum here holds at least the observed table (le, tie
// where it belongs, total), so each stop changes a sum by less than 2^-60 of
// it; and deficit, excess by less than 2^-60 of the total, as in the
// two-allele test.

struct ThreeCounts {
    std::uint64_t c0 = 0, c1 = 0, c2 = 0;
    std::uint64_t hObs = 0;
};

// Where a leaf's terms fall below the observed table's (less the tolerance)
// on one side of its mode: the first such term, t at h.
struct LeafTail {
    std::uint64_t r1 = 0, r2 = 0, top = 0, h = 0;
    double t = 0.0;
    bool up = false;
};

struct ThreeSums {
    double total = 0.0, le = 0.0, tie = 0.0, deficit = 0.0, excess = 0.0;
    // The recurrences take le of a leaf whose mode is more probable than the
    // observed table as its mass less the terms above. Should le come out
    // small, it is summed again as leBesideTails (le without those leaves,
    // but with their ties) plus the tails of those leaves, term by term.
    double leBesideTails = 0.0;
    std::vector<LeafTail> tails;
};

// The largest term met in a leaf or a row, where the next one is linked from.
struct ThreePoint {
    std::uint64_t a = 0, h = 0;
    double t = 0.0;
};

// A three-allele leaf of r1, r2 copies, counts held as doubles: the term at
// h + 2 over the term at h (up), or at h - 2 over h.
double leafRatio(double r1, double r2, double h, bool up) {
    return up ? ((r1 - h) * (r2 - h)) / ((h + 1.0) * (h + 2.0)) : (h * (h - 1.0)) / ((r1 - h + 2.0) * (r2 - h + 2.0));
}

// The mass of leaf a + 1 (up) or a - 1 over that of leaf a, in a row with h0
// copies of allele 0 heterozygous; r1, r2 are leaf a's.
double leafMassRatio(double h0, double a, double r1, double r2, bool up) {
    return up ? (h0 - a) * r1 / ((a + 1.0) * (r2 + 1.0)) : a * r2 / ((h0 - a + 1.0) * (r1 + 1.0));
}

// Whether the rest of a decreasing sequence is negligible: its next term is
// next, and every later ratio is at most q < 1, so the rest is at most
// next * min(left, 1 / (1 - q)) for left terms to come.
bool restBelow(double next, double q, double left, double negligible = kNegligible) {
    return next * left < negligible || next < negligible * (1.0 - q);
}

// One leaf (row x with h0 copies of allele 0 heterozygous, a of them with
// allele 1), from the term t at h; returns the leaf's (pruned) mass and
// leaves its largest term in best. Counts are held as doubles here (exact
// below 2^53, which the table limit keeps them far under): converting a
// 64-bit unsigned count per term would cost more than the term.
double walkThreeLeaf(ThreeSums& s, const ThreeCounts& c, std::uint64_t h0, std::uint64_t a, std::uint64_t hStart,
                     double tStart, ThreePoint& best) {
    const std::uint64_t r1 = c.c1 - a;
    const std::uint64_t r2 = c.c2 - (h0 - a);
    const std::uint64_t top = std::min(r1, r2);
    const double fr1 = static_cast<double>(r1);
    const double fr2 = static_cast<double>(r2);
    const double fStart = static_cast<double>(hStart);
    // h <= hCut counts as a deficit, h >= hCut as an excess (in the leaf).
    const double hCut = c.hObs >= h0 ? static_cast<double>(c.hObs - h0) : -1.0;
    // Local sums: the compiler keeps these in registers, which it may not do
    // for conditionally updated fields behind a reference.
    double total = 0.0, deficit = 0.0, excess = 0.0, le = 0.0, tie = 0.0;
    auto add = [&](double h, double t) {
        total += t;
        deficit += h <= hCut ? t : 0.0;
        excess += h >= hCut ? t : 0.0;
        if (t <= kTieUpper) {
            le += t;
            tie += t >= kTieLower ? t : 0.0;
        }
    };
    add(fStart, tStart);
    double bestT = tStart;
    double bestH = fStart;
    double t = tStart;
    double h = fStart;
    for (double left = static_cast<double>((top - hStart) / 2); left > 0.0;) {
        const double q = leafRatio(fr1, fr2, h, true);
        t *= q;
        h += 2.0;
        left -= 1.0;
        add(h, t);
        if (t > bestT) {
            bestT = t;
            bestH = h;
        }
        if (q < 1.0 && restBelow(t, q, left)) break;
    }
    t = tStart;
    h = fStart;
    for (double left = static_cast<double>(hStart / 2); left > 0.0;) {
        const double q = leafRatio(fr1, fr2, h, false);
        t *= q;
        h -= 2.0;
        left -= 1.0;
        add(h, t);
        if (t > bestT) {
            bestT = t;
            bestH = h;
        }
        if (q < 1.0 && restBelow(t, q, left)) break;
    }
    best = {a, static_cast<std::uint64_t>(bestH), bestT};
    s.total += total;
    s.deficit += deficit;
    s.excess += excess;
    s.le += le;
    s.tie += tie;
    return total;
}

// Row x, from the table (a, h) of term t in it; returns the row's mass and
// leaves its largest term in best.
double walkThreeRow(ThreeSums& s, const ThreeCounts& c, std::uint64_t x, ThreePoint start, ThreePoint& best) {
    const std::uint64_t h0 = c.c0 - 2 * x;
    const std::uint64_t aMin = h0 > c.c2 ? h0 - c.c2 : 0;
    const std::uint64_t aMax = std::min(h0, c.c1);
    const double fh0 = static_cast<double>(h0);
    ThreePoint first;
    const double firstMass = walkThreeLeaf(s, c, h0, start.a, start.h, start.t, first);
    best = first;
    double rowMass = firstMass;
    for (int dir = 0; dir < 2; ++dir) {
        const bool up = dir == 0;
        ThreePoint from = first;
        double mass = firstMass;
        while (up ? from.a < aMax : from.a > aMin) {
            const std::uint64_t a = from.a;
            const std::uint64_t h = from.h;
            const double fa = static_cast<double>(a);
            const double fh = static_cast<double>(h);
            const std::uint64_t r1 = c.c1 - a;
            const std::uint64_t r2 = c.c2 - (h0 - a);
            const double fr1 = static_cast<double>(r1);
            const double fr2 = static_cast<double>(r2);
            // Mass of the next leaf, and whether the masses now decrease.
            const double rho = leafMassRatio(fh0, fa, fr1, fr2, up);
            const double next = mass * rho;
            const double left = static_cast<double>(up ? aMax - a : a - aMin);
            if (rho < 1.0 && restBelow(next, rho, left)) break;
            // One copy of allele 0 changes partner; the leaf gains or loses a
            // heterozygote so that its homozygote counts allow it.
            ThreePoint to;
            to.a = up ? a + 1 : a - 1;
            if (up) {
                if (r1 - h >= 2) {  // 1/1 loses one: h + 1
                    to.h = h + 1;
                    to.t = from.t * ((fh0 - fa) * (fr1 - fh)) / ((fa + 1.0) * (fh + 1.0));
                } else {  // 2/2 gains one: h - 1
                    to.h = h - 1;
                    to.t = from.t * ((fh0 - fa) * fh) / ((fa + 1.0) * (fr2 - fh + 2.0));
                }
            } else {
                if (r2 - h >= 2) {  // 2/2 loses one: h + 1
                    to.h = h + 1;
                    to.t = from.t * (fa * (fr2 - fh)) / ((fh0 - fa + 1.0) * (fh + 1.0));
                } else {  // 1/1 gains one: h - 1
                    to.h = h - 1;
                    to.t = from.t * (fa * fh) / ((fh0 - fa + 1.0) * (fr1 - fh + 2.0));
                }
            }
            mass = walkThreeLeaf(s, c, h0, to.a, to.h, to.t, from);
            rowMass += mass;
            if (from.t > best.t) best = from;
        }
    }
    return rowMass;
}

// The table from (a, h) of row x moved to row x + 1 (one more 0/0) or x - 1.
ThreePoint linkThreeRow(const ThreeCounts& c, std::uint64_t x, const ThreePoint& p, bool up) {
    const std::uint64_t h0 = c.c0 - 2 * x;
    const std::uint64_t a = p.a;
    const std::uint64_t h = p.h;
    const std::uint64_t g02 = h0 - a;
    const std::uint64_t r1 = c.c1 - a;
    const std::uint64_t r2 = c.c2 - g02;
    const double fx = static_cast<double>(x);
    const double fa = static_cast<double>(a);
    const double fh = static_cast<double>(h);
    const double f02 = static_cast<double>(g02);
    ThreePoint to = p;
    if (up) {
        // Two copies of allele 0 leave their partners for a 0/0; the
        // partners pair up.
        if (g02 >= 2) {  // 0/2 -2, 2/2 +1
            to.t = p.t * (f02 * (f02 - 1.0)) / (2.0 * (fx + 1.0) * (static_cast<double>(r2 - h) + 2.0));
        } else if (a >= 2) {  // 0/1 -2, 1/1 +1
            to.a = a - 2;
            to.t = p.t * (fa * (fa - 1.0)) / (2.0 * (fx + 1.0) * (static_cast<double>(r1 - h) + 2.0));
        } else {  // 0/1 -1, 0/2 -1, 1/2 +1
            to.a = a - 1;
            to.h = h + 1;
            to.t = p.t * (fa * f02) / (2.0 * (fx + 1.0) * (fh + 1.0));
        }
    } else {
        // A 0/0 splits; its copies take partners from the leaf.
        if (r2 - h >= 2) {  // 0/2 +2, 2/2 -1
            to.t = p.t * (2.0 * fx * static_cast<double>(r2 - h)) / ((f02 + 1.0) * (f02 + 2.0));
        } else if (r1 - h >= 2) {  // 0/1 +2, 1/1 -1
            to.a = a + 2;
            to.t = p.t * (2.0 * fx * static_cast<double>(r1 - h)) / ((fa + 1.0) * (fa + 2.0));
        } else {  // 0/1 +1, 0/2 +1, 1/2 -1
            to.a = a + 1;
            to.h = h - 1;
            to.t = p.t * (2.0 * fx * fh) / ((fa + 1.0) * (f02 + 1.0));
        }
    }
    return to;
}

// Rows from the observed table's outwards, each started from the largest
// term of the row before it, until the rest of the rows is negligible:
// walkRow(x, start, best) sums row x and returns its mass; negligible() is
// what the rest may be.
template <typename WalkRow, typename Negligible>
void walkThreeRows(const ThreeCounts& c, std::uint64_t n, std::uint64_t xObs, ThreePoint observed, WalkRow walkRow,
                   Negligible negligible) {
    const std::uint64_t xMax = c.c0 / 2;
    const std::uint64_t rest = 2 * n - c.c0;  // copies of the other two alleles
    ThreePoint firstBest;
    const double firstMass = walkRow(xObs, observed, firstBest);
    for (int dir = 0; dir < 2; ++dir) {
        const bool up = dir == 0;
        ThreePoint from = firstBest;
        double mass = firstMass;
        for (std::uint64_t x = xObs; up ? x < xMax : x > 0; x = up ? x + 1 : x - 1) {
            const std::uint64_t h0 = c.c0 - 2 * x;
            const double rho = up ? ratioDown(c.c0, rest, h0) : ratioUp(c.c0, rest, h0);
            const double left = static_cast<double>(up ? xMax - x : x);
            if (rho < 1.0 && restBelow(mass * rho, rho, left, negligible())) break;
            const ThreePoint start = linkThreeRow(c, x, from, up);
            mass = walkRow(up ? x + 1 : x - 1, start, from);
        }
    }
}

HweExactResult threeAlleleResult(const ThreeSums& s) {
    HweExactResult r;
    r.pExact = std::min(1.0, s.le / s.total);
    r.mlog10PExact = std::max(0.0, (std::log(s.total) - std::log(s.le)) / kLn10);
    r.pMidp = std::min(1.0, (s.le - 0.5 * s.tie) / s.total);
    r.pDeficit = std::min(1.0, s.deficit / s.total);
    r.pExcess = std::min(1.0, s.excess / s.total);
    return r;
}

HweExactResult threeAlleleWalk(const ThreeCounts& c, std::uint64_t n, std::uint64_t xObs, std::uint64_t aObs,
                               std::uint64_t hetObs12) {
    ThreeSums s;
    walkThreeRows(
        c, n, xObs, {aObs, hetObs12, 1.0},
        [&](std::uint64_t x, ThreePoint start, ThreePoint& best) { return walkThreeRow(s, c, x, start, best); },
        [] { return kNegligible; });
    return threeAlleleResult(s);
}

// ------------------------------- three alleles: leaf sums by recurrence
//
// The walk above visits every table that matters: about (row count) x (leaf
// count) x (leaf length), 10^5 to 10^6 tables at a few hundred individuals.
// Here each leaf other than a row's first costs O(1) for every sum but the
// probability-ordered ones, which need only the tables more probable than
// the observed one:
//
// - A leaf's mass follows from its neighbour's by the ratio rho above.
// - Its most probable table follows from its neighbour's by one copy moved
//   and a step or two uphill (the mode moves slowly with a).
// - le, tie: when the leaf's mode is below the observed table (less the
//   tolerance), every term of the leaf is at most as probable: le takes the
//   mass. Otherwise only the terms more probable than the observed one are
//   walked, from the mode outwards, and le takes the mass less them (or, when
//   they are most of the mass, the tails beyond them are summed instead, so
//   that no sum loses precision to a difference).
// - deficit, excess: in row x every table has h0 heterozygotes with allele 0,
//   so a table has at most the observed number exactly when its leaf count h
//   is at most the row's cut c = hObs - h0. Write G(a) for the sum of the
//   terms of leaf a with h <= c and U(a) for the rest. Relabelling one gene
//   copy of allele 1 as allele 2 in a random pairing gives a random pairing
//   of the next leaf's counts; in terms of t this is, with
//   k = (h0 - a) / ((a + 1)(r2 + 1)) and b the term of leaf a at h = c (when
//   c has the parity of r1) or at h = c + 1 (when not):
//     c ~ r1:  G(a + 1) = k (r1 G(a) - (r1 - c) b),  U(a + 1) = k (r1 U(a) + (r1 - c) b)
//     else:    G(a + 1) = k (r1 G(a) + (c + 1) b),   U(a + 1) = k (r1 U(a) - (c + 1) b)
//   (and G + U = mass, as rho says). The smaller of G and U is carried from
//   leaf to leaf, the larger is the mass less it; when a difference would
//   cancel more than one bit the smaller side is summed directly instead,
//   which is then cheap: its terms fall away fast. The boundary term b is
//   itself carried from leaf to leaf by one factor, as a mantissa and a
//   binary exponent so that it never underflows; where it reappears past a
//   leaf's end it is computed from factorials.
//
// Pruning is the walk's: by leaf and row masses, at 2^-60 of the observed
// table, which every sum holds.

// Rounding error bounds, relative: of a sum of leaf terms; of one
// arithmetic step; of a boundary term carried or computed from factorials.
// A side whose bound passes kSideError of its value is summed afresh.
constexpr double kSummedError = 0x1p-46;
constexpr double kStepError = 0x1p-51;
constexpr double kBoundaryError = 0x1p-43;
constexpr double kSideError = 0x1p-40;
// Or, for a side too small to matter, of the sum it joins so far.
constexpr double kSideShare = 0x1p-56;

// What may be left out of the sums: 2^-60 of the observed table (which every
// sum holds), or 2^-50 of the smallest sum so far (sums only grow, so that is
// at most 2^-50 of what it will be), but never as much as a quarter of the
// observed table, so that no term as probable as it is ever left out. le
// counts here as leBesideTails, which is at most what le will be however it
// is summed.
double pruneBelow(const ThreeSums& s) {
    return std::max(kNegligible, std::min(0.25, 0x1p-50 * std::min({s.leBesideTails, s.deficit, s.excess})));
}

// A positive value as mant * 2^exp: far tails of a leaf stay representable.
struct ScaledTerm {
    double mant = 0.0;
    int exp = 0;

    void scale(double factor) {
        mant *= factor;
        if (mant != 0.0 && mant < 0x1p-400) {
            mant *= 0x1p400;
            exp -= 400;
        } else if (mant > 0x1p400) {
            mant *= 0x1p-400;
            exp += 400;
        }
    }
    double value() const { return exp == 0 ? mant : std::ldexp(mant, exp); }
};

struct FastRow {
    std::uint64_t h0 = 0;
    bool cutBelow = false;  // hObs < h0: every table of the row has more heterozygotes
    std::uint64_t cut = 0;  // else the largest leaf count h of a table with at most hObs
    double lnPrefixBase = 0.0;  // ln of 2^h0 / x!, less the observed table's log weight
};

struct FastLeaf {
    std::uint64_t a = 0, r1 = 0, r2 = 0, top = 0;
    double mass = 0.0;
    std::uint64_t hMode = 0;
    double tMode = 0.0;
    // The leaf is past the row's largest mass and less probable than the
    // observed table, and so is every leaf after it: its mode is not
    // followed (tMode is the mass, a bound on it; hMode unset).
    bool below = false;
    bool inRange = false;  // the boundary count hb (cut or cut + 1) is a table of the leaf
    ScaledTerm b;          // then its term
    double lower = 0.0;  // sum of the terms with h <= cut
    double upper = 0.0;  // the others
    // Bounds on the absolute rounding error of lower and upper.
    double lowerError = 0.0;
    double upperError = 0.0;
};

std::uint64_t boundaryOf(const FastRow& row, std::uint64_t r1) {
    return (row.cut & 1) == (r1 & 1) ? row.cut : row.cut + 1;
}

FastLeaf leafShape(const ThreeCounts& c, const FastRow& row, std::uint64_t a) {
    FastLeaf leaf;
    leaf.a = a;
    leaf.r1 = c.c1 - a;
    leaf.r2 = c.c2 - (row.h0 - a);
    leaf.top = std::min(leaf.r1, leaf.r2);
    leaf.inRange = !row.cutBelow && boundaryOf(row, leaf.r1) <= leaf.top;
    return leaf;
}

// The boundary term from factorials, relative to the observed table.
ScaledTerm boundaryTerm(const FastRow& row, const FastLeaf& leaf) {
    const std::uint64_t h = boundaryOf(row, leaf.r1);
    const double lnT = row.lnPrefixBase + static_cast<double>(h) * kLn2 - lnFactorial(leaf.a) -
                       lnFactorial(row.h0 - leaf.a) - lnFactorial((leaf.r1 - h) / 2) - lnFactorial((leaf.r2 - h) / 2) -
                       lnFactorial(h);
    const double e = std::floor(lnT / kLn2);
    ScaledTerm t;
    t.exp = static_cast<int>(e);
    t.mant = std::exp(lnT - e * kLn2);
    return t;
}

// Sums the terms of a leaf of r1, r2 copies (top = min(r1, r2)) from (h, t)
// on in one direction, t included, until the rest is negligible.
double sideSum(std::uint64_t r1, std::uint64_t r2, std::uint64_t top, std::uint64_t h, double t, bool up,
               double negligible) {
    const double fr1 = static_cast<double>(r1);
    const double fr2 = static_cast<double>(r2);
    const std::uint64_t parity = r1 & 1;
    double sum = t;
    double fh = static_cast<double>(h);
    for (double left = static_cast<double>(up ? (top - h) / 2 : (h - parity) / 2); left > 0.0;) {
        const double q = leafRatio(fr1, fr2, fh, up);
        t *= q;
        fh += up ? 2.0 : -2.0;
        left -= 1.0;
        sum += t;
        if (q < 1.0 && restBelow(t, q, left, negligible)) break;
    }
    return sum;
}

double sideSum(const FastLeaf& leaf, std::uint64_t h, double t, bool up, double negligible) {
    return sideSum(leaf.r1, leaf.r2, leaf.top, h, t, up, negligible);
}

// G (lower) or U of a leaf summed directly, from its boundary term.
double sideOf(const FastRow& row, const FastLeaf& leaf, bool lowerSide, double negligible) {
    const double fr1 = static_cast<double>(leaf.r1);
    const double fr2 = static_cast<double>(leaf.r2);
    const std::uint64_t hb = boundaryOf(row, leaf.r1);
    const double b = leaf.b.value();
    const bool onCut = hb == row.cut;
    // Lower side: from the largest h <= cut; upper: from the smallest above.
    if (lowerSide) {
        if (onCut) return sideSum(leaf, hb, b, false, negligible);
        if (hb < 2) return 0.0;
        const double fh = static_cast<double>(hb);
        return sideSum(leaf, hb - 2, b * (fh * (fh - 1.0)) / ((fr1 - fh + 2.0) * (fr2 - fh + 2.0)), false, negligible);
    }
    if (!onCut) return sideSum(leaf, hb, b, true, negligible);
    if (hb + 2 > leaf.top) return 0.0;
    const double fh = static_cast<double>(hb);
    return sideSum(leaf, hb + 2, b * ((fr1 - fh) * (fr2 - fh)) / ((fh + 1.0) * (fh + 2.0)), true, negligible);
}

void accountSides(ThreeSums& s, const FastRow& row, const FastLeaf& leaf) {
    s.total += leaf.mass;
    if (row.cutBelow) {
        s.excess += leaf.mass;
        return;
    }
    s.deficit += leaf.lower;
    s.excess += leaf.upper;
    // The tables exactly at the observed number count on both sides.
    if (leaf.inRange && boundaryOf(row, leaf.r1) == row.cut) s.excess += leaf.b.value();
}

// A row's first leaf, every term walked from (hStart, tStart).
FastLeaf fullFastLeaf(ThreeSums& s, const ThreeCounts& c, const FastRow& row, std::uint64_t a, std::uint64_t hStart,
                      double tStart) {
    FastLeaf leaf = leafShape(c, row, a);
    const double fr1 = static_cast<double>(leaf.r1);
    const double fr2 = static_cast<double>(leaf.r2);
    const std::uint64_t hb = row.cutBelow ? 0 : boundaryOf(row, leaf.r1);
    double total = 0.0, le = 0.0, tie = 0.0, lower = 0.0, upper = 0.0;
    bool met = false;  // the walk met the boundary term
    auto add = [&](std::uint64_t h, double t) {
        total += t;
        if (!row.cutBelow && h <= row.cut) {
            lower += t;
        } else {
            upper += t;
        }
        if (t <= kTieUpper) {
            le += t;
            if (t >= kTieLower) tie += t;
        }
        if (t > leaf.tMode) {
            leaf.tMode = t;
            leaf.hMode = h;
        }
        if (leaf.inRange && h == hb) {
            leaf.b = {t, 0};
            met = true;
        }
    };
    add(hStart, tStart);
    const double negligible = pruneBelow(s);
    for (int dir = 0; dir < 2; ++dir) {
        const bool up = dir == 0;
        double t = tStart;
        double fh = static_cast<double>(hStart);
        std::uint64_t h = hStart;
        for (double left = static_cast<double>(up ? (leaf.top - hStart) / 2 : (hStart - (leaf.r1 & 1)) / 2); left > 0.0;) {
            const double q = leafRatio(fr1, fr2, fh, up);
            t *= q;
            fh += up ? 2.0 : -2.0;
            h = up ? h + 2 : h - 2;
            left -= 1.0;
            add(h, t);
            if (q < 1.0 && restBelow(t, q, left, negligible)) break;
        }
    }
    leaf.mass = total;
    leaf.lower = lower;
    leaf.upper = upper;
    leaf.lowerError = lower * kSummedError;
    leaf.upperError = upper * kSummedError;
    if (leaf.inRange && !met) {
        // Pruned away, so negligible now, but carried on to the leaves after.
        leaf.b = boundaryTerm(row, leaf);
    }
    s.le += le;
    s.leBesideTails += le;
    s.tie += tie;
    accountSides(s, row, leaf);
    return leaf;
}

// le and tie of a leaf from its mode: only the terms above the observed
// table's (less the tolerance) are walked.
void addOrdered(ThreeSums& s, const FastLeaf& leaf) {
    if (leaf.tMode < kTieLower) {
        s.le += leaf.mass;
        s.leBesideTails += leaf.mass;
        return;
    }
    const double fr1 = static_cast<double>(leaf.r1);
    const double fr2 = static_cast<double>(leaf.r2);
    const std::uint64_t parity = leaf.r1 & 1;
    double above = 0.0, tie = 0.0;
    auto classify = [&](double t) {
        if (t > kTieUpper) {
            above += t;
        } else {
            tie += t;
        }
    };
    classify(leaf.tMode);
    for (int dir = 0; dir < 2; ++dir) {
        const bool up = dir == 0;
        double t = leaf.tMode;
        std::uint64_t h = leaf.hMode;
        while (up ? h + 2 <= leaf.top : h >= parity + 2) {
            const double fh = static_cast<double>(h);
            t *= leafRatio(fr1, fr2, fh, up);
            h = up ? h + 2 : h - 2;
            if (t < kTieLower) {
                s.tails.push_back({leaf.r1, leaf.r2, leaf.top, h, t, up});
                break;
            }
            classify(t);
        }
    }
    s.tie += tie;
    s.le += leaf.mass - above;
    s.leBesideTails += tie;
}

// The leaf next to `from` (a + 1 when up) in the same row; rho is its mass
// over from's (leafMassRatio).
FastLeaf stepFastLeaf(ThreeSums& s, const ThreeCounts& c, const FastRow& row, const FastLeaf& from, bool up,
                      double rho) {
    const double fh0 = static_cast<double>(row.h0);
    const double fa = static_cast<double>(from.a);
    const double fr1 = static_cast<double>(from.r1);
    const double fr2 = static_cast<double>(from.r2);
    FastLeaf leaf = leafShape(c, row, up ? from.a + 1 : from.a - 1);
    const double nr1 = static_cast<double>(leaf.r1);
    const double nr2 = static_cast<double>(leaf.r2);
    leaf.mass = from.mass * rho;
    leaf.below = from.below || (rho < 1.0 && leaf.mass < kTieLower);

    // The mode: one copy of allele 0 changes partner, then uphill.
    if (leaf.below) {
        leaf.tMode = leaf.mass;
    } else {
        const std::uint64_t h = from.hMode;
        const double fh = static_cast<double>(h);
        double t = from.tMode;
        std::uint64_t nh = 0;
        if (up) {
            if (from.r1 - h >= 2) {
                nh = h + 1;
                t *= ((fh0 - fa) * (fr1 - fh)) / ((fa + 1.0) * (fh + 1.0));
            } else {
                nh = h - 1;
                t *= ((fh0 - fa) * fh) / ((fa + 1.0) * (fr2 - fh + 2.0));
            }
        } else {
            if (from.r2 - h >= 2) {
                nh = h + 1;
                t *= (fa * (fr2 - fh)) / ((fh0 - fa + 1.0) * (fh + 1.0));
            } else {
                nh = h - 1;
                t *= (fa * fh) / ((fh0 - fa + 1.0) * (fr1 - fh + 2.0));
            }
        }
        const std::uint64_t parity = leaf.r1 & 1;
        for (;;) {
            const double g = static_cast<double>(nh);
            if (nh + 2 <= leaf.top) {
                const double q = leafRatio(nr1, nr2, g, true);
                if (q > 1.0) {
                    t *= q;
                    nh += 2;
                    continue;
                }
            }
            if (nh >= parity + 2) {
                const double q = leafRatio(nr1, nr2, g, false);
                if (q > 1.0) {
                    t *= q;
                    nh -= 2;
                    continue;
                }
            }
            break;
        }
        leaf.hMode = nh;
        leaf.tMode = t;
    }

    if (!row.cutBelow) {
        if (!leaf.inRange) {
            leaf.lower = leaf.mass;
            leaf.upper = 0.0;
        } else {
            // The boundary term, moved along or computed afresh.
            const std::uint64_t hb = boundaryOf(row, from.r1);
            const double fc = static_cast<double>(row.cut);
            if (from.inRange) {
                leaf.b = from.b;
                if (up) {
                    leaf.b.scale(hb == row.cut ? ((fh0 - fa) * (fr1 - fc)) / ((fa + 1.0) * (fc + 1.0))
                                               : ((fh0 - fa) * (fc + 1.0)) / ((fa + 1.0) * (fr2 - fc + 1.0)));
                } else {
                    leaf.b.scale(hb == row.cut ? (fa * (fr2 - fc)) / ((fh0 - fa + 1.0) * (fc + 1.0))
                                               : (fa * (fc + 1.0)) / ((fh0 - fa + 1.0) * (fr1 + 1.0 - fc)));
                }
            } else {
                leaf.b = boundaryTerm(row, leaf);
            }
            // The smaller side by its recurrence, with a bound on its
            // rounding error; summed afresh once the bound grows too large.
            const bool smallIsLower = from.lower <= from.upper;
            const double fromSmall = smallIsLower ? from.lower : from.upper;
            const double fromError = smallIsLower ? from.lowerError : from.upperError;
            double small = 0.0;
            double error = 0.0;
            if (up) {
                const double k = (fh0 - fa) / ((fa + 1.0) * (fr2 + 1.0));
                const bool onCut = hb == row.cut;
                const double fromB = from.inRange ? from.b.value() : 0.0;
                const double first = fr1 * fromSmall;
                const double coef = (onCut ? fr1 - fc : fc + 1.0) * fromB;
                const bool subtract = onCut == smallIsLower;
                small = k * (subtract ? first - coef : first + coef);
                error = k * (fr1 * fromError + kStepError * first + kBoundaryError * coef);
            } else {
                // From leaf a to b = a - 1: G(a) = kb (r1b G(b) -+ coef b_b).
                const double kb = (fh0 - fa + 1.0) / (fa * fr2);
                const bool onCut = boundaryOf(row, leaf.r1) == row.cut;
                const double bb = leaf.b.value();
                const double first = fromSmall / kb;
                const double coef = (onCut ? nr1 - fc : fc + 1.0) * bb;
                // G(b) adds the term on the cut, U(b) subtracts it; the
                // other case the other way round.
                const bool subtract = onCut != smallIsLower;
                small = (subtract ? first - coef : first + coef) / nr1;
                error = (fromError / kb + kStepError * first + kBoundaryError * coef) / nr1;
            }
            const double joins = smallIsLower ? s.deficit : s.excess;
            if (!(small > 0.0 && error <= std::max(kSideError * small, kSideShare * joins))) {
                small = sideOf(row, leaf, smallIsLower, pruneBelow(s));
                error = small * kSummedError;
            }
            small = std::min(small, leaf.mass);
            // The larger side is the mass less the smaller, never the other way.
            const double bigError = error + kSummedError * leaf.mass;
            leaf.lower = smallIsLower ? small : leaf.mass - small;
            leaf.upper = smallIsLower ? leaf.mass - small : small;
            leaf.lowerError = smallIsLower ? error : bigError;
            leaf.upperError = smallIsLower ? bigError : error;
        }
    }
    addOrdered(s, leaf);
    accountSides(s, row, leaf);
    return leaf;
}

// Row x from the table (a, h) of term t in it; returns the row's mass and
// leaves its largest term in best.
double fastThreeRow(ThreeSums& s, const ThreeCounts& c, std::uint64_t x, double lnObs, ThreePoint start,
                    ThreePoint& best) {
    FastRow row;
    row.h0 = c.c0 - 2 * x;
    row.cutBelow = c.hObs < row.h0;
    row.cut = row.cutBelow ? 0 : c.hObs - row.h0;
    row.lnPrefixBase = static_cast<double>(row.h0) * kLn2 - lnFactorial(x) - lnObs;
    const std::uint64_t aMin = row.h0 > c.c2 ? row.h0 - c.c2 : 0;
    const std::uint64_t aMax = std::min(row.h0, c.c1);
    const FastLeaf first = fullFastLeaf(s, c, row, start.a, start.h, start.t);
    best = {first.a, first.hMode, first.tMode};
    double rowMass = first.mass;
    for (int dir = 0; dir < 2; ++dir) {
        const bool up = dir == 0;
        FastLeaf from = first;
        while (up ? from.a < aMax : from.a > aMin) {
            const double fa = static_cast<double>(from.a);
            const double fh0 = static_cast<double>(row.h0);
            const double fr1 = static_cast<double>(from.r1);
            const double fr2 = static_cast<double>(from.r2);
            const double rho = leafMassRatio(fh0, fa, fr1, fr2, up);
            const double left = static_cast<double>(up ? aMax - from.a : from.a - aMin);
            if (rho < 1.0 && restBelow(from.mass * rho, rho, left, pruneBelow(s))) break;
            from = stepFastLeaf(s, c, row, from, up, rho);
            rowMass += from.mass;
            if (!from.below && from.tMode > best.t) best = {from.a, from.hMode, from.tMode};
        }
    }
    return rowMass;
}

ThreeSums threeAlleleSums(const ThreeCounts& c, std::uint64_t n, std::uint64_t xObs, std::uint64_t aObs,
                          std::uint64_t hetObs12, double lnObs) {
    ThreeSums s;
    walkThreeRows(
        c, n, xObs, {aObs, hetObs12, 1.0},
        [&](std::uint64_t x, ThreePoint start, ThreePoint& best) { return fastThreeRow(s, c, x, lnObs, start, best); },
        [&] { return pruneBelow(s); });
    return s;
}

// le as mass less the terms above keeps an absolute error of a few ulps of
// the total: fine for p down to 2^-7, where its relative error is 1e-12;
// below that the leaves' tails are summed term by term.
HweExactResult threeAlleleFast(const ThreeCounts& c, std::uint64_t n, std::uint64_t xObs, std::uint64_t aObs,
                               std::uint64_t hetObs12, double lnObs) {
    ThreeSums s = threeAlleleSums(c, n, xObs, aObs, hetObs12, lnObs);
    if (s.le < 0x1p-7 * s.total) {
        const double negligible = pruneBelow(s);
        double le = s.leBesideTails;
        for (const LeafTail& tail : s.tails) {
            le += sideSum(tail.r1, tail.r2, tail.top, tail.h, tail.t, tail.up, negligible);
        }
        s.le = le;
    }
    return threeAlleleResult(s);
}

// ------------------------------------------------------------- Markov chain

std::uint64_t splitMix64(std::uint64_t& x) {
    std::uint64_t z = (x += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
}

// xoshiro256**: small, fast, and good enough for a chain of a few million
// steps. Seeded from (seed, streamKey) only.
struct Xoshiro256 {
    __extension__ using Wide = unsigned __int128;

    std::array<std::uint64_t, 4> s{};

    Xoshiro256(std::uint64_t seed, std::uint64_t streamKey) {
        std::uint64_t x = seed;
        std::uint64_t y = splitMix64(x) ^ streamKey;
        for (auto& w : s) w = splitMix64(y);
    }

    static std::uint64_t rotl(std::uint64_t v, int k) { return (v << k) | (v >> (64 - k)); }

    std::uint64_t next() {
        const std::uint64_t result = rotl(s[1] * 5, 7) * 9;
        const std::uint64_t t = s[1] << 17;
        s[2] ^= s[0];
        s[3] ^= s[1];
        s[1] ^= s[2];
        s[0] ^= s[3];
        s[2] ^= t;
        s[3] = rotl(s[3], 45);
        return result;
    }

    // Uniform on [0, bound), bound >= 1, without modulo bias (multiply-high
    // with rejection of the short last interval).
    std::uint64_t below(std::uint64_t bound) {
        Wide product = Wide{next()} * bound;
        auto lo = static_cast<std::uint64_t>(product);
        if (lo < bound) {
            const std::uint64_t threshold = (0 - bound) % bound;
            while (lo < threshold) {
                product = Wide{next()} * bound;
                lo = static_cast<std::uint64_t>(product);
            }
        }
        return static_cast<std::uint64_t>(product >> 64);
    }
};

// The chain moves on genotype tables with the allele counts fixed: pick two
// distinct individuals at random, one gene copy of each at random, and swap
// the two copies. On the list of 2n gene copies this is a random
// transposition, a symmetric move whose stationary law is uniform over
// arrangements; the law it induces on tables is exactly the conditional
// Hardy-Weinberg law above, so every move is accepted. Only the counts of the
// four genotypes involved change, so a step costs O(1) whatever n.
HweExactResult monteCarloTest(const GenotypeMatrix& g, const std::array<int, kHweAlleles>& present, int k,
                              std::uint64_t n, std::uint64_t hObs, const HweExactOptions& options,
                              std::uint64_t streamKey) {
    struct Cell {
        int a;
        int b;
        bool het;
    };
    std::array<Cell, 15> cells{};
    std::array<std::uint64_t, 15> count{};
    std::array<std::array<int, kHweAlleles>, kHweAlleles> cellOf{};
    int nCells = 0;
    for (int x = 0; x < k; ++x) {
        for (int y = x; y < k; ++y) {
            cellOf[x][y] = cellOf[y][x] = nCells;
            cells[nCells] = {x, y, x != y};
            count[nCells] = cellCount(g, present[x], present[y]);
            ++nCells;
        }
    }

    Xoshiro256 rng(options.seed, streamKey);
    // The weight of the current table over the observed one is
    // exp(lnBase) * rel: rel takes each step's factor, and is folded into
    // lnBase once it leaves [2^-500, 2^500]. A state is compared with the
    // observed table through rel against the bounds exp(ln(1 +- tolerance) -
    // lnBase), so a step costs no logarithm.
    const double lnUpper = std::log1p(kHweTieTolerance);
    const double lnLower = std::log1p(-kHweTieTolerance);
    double lnBase = 0.0;
    double rel = 1.0;
    double relUpper = std::exp(lnUpper);
    double relLower = std::exp(lnLower);
    auto rebase = [&] {
        lnBase += std::log(rel);
        rel = 1.0;
        relUpper = std::exp(lnUpper - lnBase);
        relLower = std::exp(lnLower - lnBase);
    };
    std::uint64_t het = hObs;
    // An individual of the cell the u-th individual falls in, counting
    // without one of cell `taken`: the number of cumulative counts u has
    // passed, without a branch on each.
    auto pick = [&](std::uint64_t individuals, int taken) __attribute__((always_inline)) {
        const std::uint64_t u = rng.below(individuals);
        std::uint64_t cumulative = 0;
        int cell = 0;
        for (int c = 0; c < nCells - 1; ++c) {
            cumulative += count[c] - (c == taken ? 1 : 0);
            cell += u >= cumulative ? 1 : 0;
        }
        return cell;
    };
    // 2^change for a change of -2 ... 2 heterozygotes.
    constexpr std::array<double, 5> kPowerOf2 = {0.25, 0.5, 1.0, 2.0, 4.0};
    // Inlined into both loops below: a call per step costs as much as the
    // step.
    auto step = [&]() __attribute__((always_inline)) {
        const int c1 = pick(n, -1);
        const int c2 = pick(n - 1, c1);
        const std::uint64_t bits = rng.next();
        const int x1 = (bits & 1) ? cells[c1].a : cells[c1].b;
        const int y1 = (bits & 1) ? cells[c1].b : cells[c1].a;
        const int x2 = (bits & 2) ? cells[c2].a : cells[c2].b;
        const int y2 = (bits & 2) ? cells[c2].b : cells[c2].a;
        const int d1 = cellOf[x2][y1];
        const int d2 = cellOf[x1][y2];
        // W = 2^H / prod g!: removing one individual from a cell of count c
        // multiplies W by c (and 1/2 if heterozygous), adding one divides by
        // the new count (and doubles if heterozygous). A swap that gives back
        // the same two genotypes comes to a factor of exactly 1.
        const std::uint64_t from1 = count[c1]--;
        const std::uint64_t from2 = count[c2]--;
        const std::uint64_t to1 = ++count[d1];
        const std::uint64_t to2 = ++count[d2];
        const int hetChange = int{cells[d1].het} + int{cells[d2].het} - int{cells[c1].het} - int{cells[c2].het};
        rel *= (static_cast<double>(from1) * static_cast<double>(from2)) /
               (static_cast<double>(to1) * static_cast<double>(to2)) * kPowerOf2[hetChange + 2];
        if (rel > 0x1p500 || rel < 0x1p-500) rebase();
        het = static_cast<std::uint64_t>(static_cast<std::int64_t>(het) + hetChange);
    };

    for (std::uint64_t s = 0; s < options.mcBurnIn; ++s) step();

    // pSe by batch means: the chain's states are correlated, so the binomial
    // sqrt(p (1 - p) / steps) would understate the error; the spread of the
    // means of kBatches consecutive batches does not, once a batch is much
    // longer than the chain's memory.
    constexpr std::uint64_t kBatches = 100;
    const std::uint64_t steps = std::max<std::uint64_t>(1, options.mcSteps);
    const std::uint64_t batches = std::min(kBatches, steps);
    std::uint64_t le = 0, tie = 0, deficit = 0, excess = 0;
    std::array<double, kBatches> batchMean{};
    for (std::uint64_t b = 0; b < batches; ++b) {
        const std::uint64_t size = steps / batches + (b < steps % batches ? 1 : 0);
        std::uint64_t batchLe = 0;
        for (std::uint64_t s = 0; s < size; ++s) {
            step();
            const bool atMost = rel <= relUpper;
            batchLe += atMost ? 1 : 0;
            tie += atMost && rel >= relLower ? 1 : 0;
            deficit += het <= hObs ? 1 : 0;
            excess += het >= hObs ? 1 : 0;
        }
        le += batchLe;
        batchMean[b] = static_cast<double>(batchLe) / static_cast<double>(size);
    }

    const double total = static_cast<double>(steps);
    HweExactResult r;
    r.method = HweMethod::kMonteCarlo;
    r.pExact = static_cast<double>(le) / total;
    r.pMidp = (static_cast<double>(le) - 0.5 * static_cast<double>(tie)) / total;
    r.pDeficit = static_cast<double>(deficit) / total;
    r.pExcess = static_cast<double>(excess) / total;
    if (batches > 1) {
        double sq = 0.0;
        for (std::uint64_t b = 0; b < batches; ++b) sq += (batchMean[b] - r.pExact) * (batchMean[b] - r.pExact);
        r.pSe = std::sqrt(sq / static_cast<double>(batches - 1) / static_cast<double>(batches));
    } else {
        r.pSe = std::sqrt(r.pExact * (1.0 - r.pExact) / total);
    }
    r.mlog10PExact = std::max(0.0, std::log10(total + 1.0) - std::log10(static_cast<double>(le) + 1.0));
    return r;
}

}  // namespace

HweExactResult hweExactTest(const GenotypeMatrix& g, const HweExactOptions& options, std::uint64_t streamKey) {
    std::uint64_t n = 0;
    for (int i = 0; i < kHweAlleles; ++i) {
        for (int j = i; j < kHweAlleles; ++j) {
            if (g[i][j] > kHweMaxIndividuals - n) {
                throw std::invalid_argument("Hardy-Weinberg exact test: the genotype counts add up to more than 2^62 "
                                            "individuals at one site");
            }
            n += g[i][j];
        }
    }
    AlleleCounts copies{};
    std::uint64_t hObs = 0;
    for (int i = 0; i < kHweAlleles; ++i) {
        copies[i] += 2 * g[i][i];
        for (int j = i + 1; j < kHweAlleles; ++j) {
            copies[i] += g[i][j];
            copies[j] += g[i][j];
            hObs += g[i][j];
        }
    }
    std::array<int, kHweAlleles> present{};
    int k = 0;
    for (int i = 0; i < kHweAlleles; ++i) {
        if (copies[i] > 0) present[k++] = i;
    }
    if (k <= 1) return {};
    if (k == 2) return twoAlleleTest(copies[present[0]], copies[present[1]], cellCount(g, present[0], present[1]));

    // Ascending copy counts (insertion sort: k <= 5, ties keep state order).
    for (int x = 1; x < k; ++x) {
        for (int y = x; y > 0 && copies[present[y]] < copies[present[y - 1]]; --y) {
            std::swap(present[y], present[y - 1]);
        }
    }
    AlleleCounts sorted{};
    for (int x = 0; x < k; ++x) sorted[x] = copies[present[x]];

    std::uint64_t tables = 0;
    const bool fits = k == 3 ? countThreeTables(sorted, options.exactLimit, tables)
                             : countTables(k, sorted, 0, 1, options.exactLimit, tables);
    if (!fits) {
        return monteCarloTest(g, present, k, n, hObs, options, streamKey);
    }

    double lnObs = 0.0;
    for (int x = 0; x < k; ++x) {
        for (int y = x; y < k; ++y) {
            const std::uint64_t c = cellCount(g, present[x], present[y]);
            lnObs += (x != y ? static_cast<double>(c) * kLn2 : 0.0) - lnFactorial(c);
        }
    }
    if (k == 3) {
        // The ratio-linked walk holds every table on the observed table's
        // scale: fine while no table, nor the sum of all, exceeds it by more
        // than 2^900 (the sum of all weights is (2n)! / (n! prod n_i!)).
        double lnTotal = lnFactorial(2 * n) - lnFactorial(n);
        for (int x = 0; x < k; ++x) lnTotal -= lnFactorial(sorted[x]);
        if (lnTotal - lnObs < kLinearRange) {
            const ThreeCounts c{sorted[0], sorted[1], sorted[2], hObs};
            const std::uint64_t xObs = cellCount(g, present[0], present[0]);
            const std::uint64_t aObs = cellCount(g, present[0], present[1]);
            const std::uint64_t hObs12 = cellCount(g, present[1], present[2]);
            return options.walkEveryTable ? threeAlleleWalk(c, n, xObs, aObs, hObs12)
                                          : threeAlleleFast(c, n, xObs, aObs, hObs12, lnObs);
        }
    }

    EnumSums s;
    s.k = k;
    s.hObs = hObs;
    s.lnObs = lnObs;
    s.scale = s.lnObs;
    enumerateTables(s, sorted, 0, 1, 0.0, 0);
    return enumerationResult(s);
}

GenotypeMatrix genotypeMatrixOf(const std::array<std::uint32_t, 16>& symbolCounts) {
    GenotypeMatrix m{};
    for (int k = 1; k <= kSymbolCount; ++k) {
        const int a = kGenotypeCodes[k].allele1 - 1;
        const int b = kGenotypeCodes[k].allele2 - 1;
        m[std::min(a, b)][std::max(a, b)] += symbolCounts[k];
    }
    return m;
}

double chiSquare1UpperTail(double x) {
    if (std::isnan(x)) return x;
    if (x <= 0.0) return 1.0;
    return std::erfc(std::sqrt(0.5 * x));
}

FisherCombination fisherCombine(std::span<const double> lnP) {
    FisherCombination r;
    r.nTested = static_cast<int>(lnP.size());
    if (lnP.empty()) return r;
    // y = X / 2 = -sum ln p; the upper tail of chi-square with 2k df at X is
    // exp(-y) sum_{i<k} y^i / i!, summed here as logs against its largest
    // term (i = min(k - 1, floor y): the terms grow while i < y).
    double y = 0.0;
    for (double v : lnP) {
        if (std::isnan(v)) return r;
        y -= std::min(v, 0.0);
    }
    if (std::isinf(y)) {
        r.p = 0.0;
        r.mlog10P = std::numeric_limits<double>::infinity();
        return r;
    }
    if (y == 0.0) {
        r.p = 1.0;
        r.mlog10P = 0.0;
        return r;
    }
    const double lnY = std::log(y);
    const std::uint64_t k = lnP.size();
    const std::uint64_t iMax = std::min<std::uint64_t>(k - 1, static_cast<std::uint64_t>(std::min(y, 1e18)));
    const double lnTermMax = static_cast<double>(iMax) * lnY - lnFactorial(iMax);
    double sum = 0.0;
    for (std::uint64_t i = 0; i < k; ++i) {
        sum += std::exp(static_cast<double>(i) * lnY - lnFactorial(i) - lnTermMax);
    }
    const double lnQ = std::min(0.0, -y + lnTermMax + std::log(sum));
    r.p = std::exp(lnQ);
    r.mlog10P = std::max(0.0, -lnQ / kLn10);
    return r;
}

}  // namespace nuvex
