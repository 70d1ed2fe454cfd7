// Three to five alleles: complete enumeration of the tables with the observed
// allele counts.

#include <algorithm>
#include <cmath>

#include "stats/exact/tables.h"

namespace nuvex::exact {

namespace {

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

}  // namespace

// Complete enumeration. Alleles are sorted by copy count; the first k - 2
// ("internal") each choose their heterozygote counts with every later allele
// and then hold the rest as homozygotes; the last two, the commonest, form a
// two-allele table walked with the two-allele ratios from its own mode.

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

namespace {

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
    // Whether some table is more probable than the observed one: if none,
    // p is 1 exactly, which le and total, summed on different scales, miss
    // by a rounding.
    bool moreProbable = false;
};

void addTerm(EnumSums& s, std::uint64_t het, double tObs, double tScale) {
    s.total += tScale;
    if (het <= s.hObs) s.deficit += tScale;
    if (het >= s.hObs) s.excess += tScale;
    if (tObs <= kTieUpper) {
        s.le += tObs;
        if (tObs >= kTieLower) s.tie += tObs;
    } else {
        s.moreProbable = true;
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
        enumerateTables(s, next, i, j + 1, lnPrefix + static_cast<double>(g) * kLn2 - lnFactorial(g), hetPrefix + g);
    }
}

HweExactResult enumerationResult(const EnumSums& s) {
    const double lnTotal = std::log(s.total) + s.scale;
    const double lnP = s.moreProbable ? std::log(s.le) + s.lnObs - lnTotal : 0.0;
    HweExactResult r;
    r.pExact = std::min(1.0, std::exp(lnP));
    r.mlog10PExact = std::max(0.0, -lnP / kLn10);
    r.pMidp = std::min(1.0, std::exp(std::log(s.le - 0.5 * s.tie) + s.lnObs - lnTotal));
    r.pDeficit = std::min(1.0, s.deficit / s.total);
    r.pExcess = std::min(1.0, s.excess / s.total);
    return r;
}

}  // namespace

HweExactResult enumerationTest(const ObservedTable& t, double lnObs) {
    EnumSums s;
    s.k = t.k;
    s.hObs = t.hObs;
    s.lnObs = lnObs;
    s.scale = s.lnObs;
    enumerateTables(s, t.sorted, 0, 1, 0.0, 0);
    return enumerationResult(s);
}

}  // namespace nuvex::exact
