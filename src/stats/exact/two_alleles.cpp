// Two allele states: the exact test by the recurrence over the heterozygote
// count, walked out from the mode, in log space where the observed table lies
// far in a tail.

#include <algorithm>
#include <cmath>

#include "stats/exact/tables.h"

namespace nuvex::exact {

namespace {

// Below this ratio to the mode the observed table is in a tail whose
// probabilities may underflow a double: switch to log space.
constexpr double kFarRatio = 0x1p-200;

double minusLog10(double p) { return std::max(0.0, -std::log10(p)); }

// The sum of every table's term relative to the mode, walked out from the
// mode both ways until the terms no longer change it.
double totalFromMode(std::uint64_t n1, std::uint64_t n2, std::uint64_t mode) {
    const std::uint64_t parity = n1 & 1;
    const std::uint64_t top = n1;
    double total = 1.0;
    double t = 1.0;
    for (std::uint64_t h = mode; h + 2 <= top;) {
        t *= ratioUp(n1, n2, h);
        h += 2;
        total += t;
        if (t < total * kNegligible) break;
    }
    t = 1.0;
    for (std::uint64_t h = mode; h >= parity + 2; h -= 2) {
        t *= ratioDown(n1, n2, h);
        total += t;
        if (t < total * kNegligible) break;
    }
    return total;
}

// The terms on the observed table's own side of the mode, relative to it:
// beyond it (tail, the observed term included, and tie, the terms of tail
// within the tolerance of it), and between it and the mode those as probable
// as it (inward).
struct ObservedSide {
    double tail = 1.0;
    double tie = 1.0;
    double inward = 0.0;
};

// Outward every term is below the observed one; inward the terms grow
// towards the mode, and those within the tolerance of the observed one are
// as probable.
ObservedSide observedSide(std::uint64_t n1, std::uint64_t n2, std::uint64_t mode, std::uint64_t hObs) {
    const std::uint64_t parity = n1 & 1;
    const std::uint64_t top = n1;
    const bool above = hObs > mode;
    double tail = 1.0;
    double tie = 1.0;
    double v = 1.0;
    std::uint64_t h = hObs;
    while (above ? h + 2 <= top : h >= parity + 2) {
        v *= above ? ratioUp(n1, n2, h) : ratioDown(n1, n2, h);
        h = above ? h + 2 : h - 2;
        tail += v;
        if (v >= kTieLower) tie += v;
        if (v < kNegligible) break;
    }
    double inward = 0.0;
    v = 1.0;
    h = hObs;
    while (above ? h >= mode + 2 : h + 2 <= mode) {
        v *= above ? ratioDown(n1, n2, h) : ratioUp(n1, n2, h);
        h = above ? h - 2 : h + 2;
        if (v > kTieUpper) break;
        inward += v;
    }
    return {tail, tie, inward};
}

// The terms on the other side of the mode at most as probable as the
// observed table, relative to it, and those of them within the tolerance.
struct OtherSide {
    double other = 0.0;
    double otherTie = 0.0;
};

// The other side of the mode: the term nearest the mode that is at most as
// probable as the observed one, found by bisection (log weights are monotone
// on each side), then the walk outward from it. lnRel gives a term's log
// relative to the mode, lnObs the observed one's.
template <class LnRel>
OtherSide otherSide(std::uint64_t n1, std::uint64_t n2, std::uint64_t mode, std::uint64_t hObs, const LnRel& lnRel,
                    double lnObs) {
    const std::uint64_t parity = n1 & 1;
    const std::uint64_t top = n1;
    const bool above = hObs > mode;
    const double lnThreshold = lnObs + std::log1p(kHweTieTolerance);
    const bool haveOtherSide = above ? mode >= parity + 2 : mode + 2 <= top;
    if (!haveOtherSide) return {};
    // Candidates indexed from the far end: h = end -/+ 2 idx, idx in [0, last].
    const std::uint64_t end = above ? parity : top;
    const std::uint64_t last = above ? (mode - 2 - parity) / 2 : (top - mode - 2) / 2;
    auto at = [&](std::uint64_t idx) { return above ? end + 2 * idx : end - 2 * idx; };
    if (!(lnRel(end) <= lnThreshold)) return {};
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
    double other = 0.0;
    double otherTie = 0.0;
    for (;;) {
        if (v <= kTieUpper) {
            other += v;
            if (v >= kTieLower) otherTie += v;
        }
        if (v < kNegligible || (above ? h < parity + 2 : h + 2 > top)) break;
        v *= above ? ratioDown(n1, n2, h) : ratioUp(n1, n2, h);
        h = above ? h - 2 : h + 2;
    }
    return {other, otherTie};
}

// The observed table lies so far in a tail (below kFarRatio of the mode) that
// its probability may underflow: sums of the terms at most as probable are
// taken relative to the observed table itself, and joined to the normaliser
// (relative to the mode) in log space.
HweExactResult twoAlleleFar(std::uint64_t n1, std::uint64_t n2, std::uint64_t mode, std::uint64_t hObs) {
    const double lnMode = lnWeightTwo(n1, n2, mode);
    auto lnRel = [&](std::uint64_t h) { return lnWeightTwo(n1, n2, h) - lnMode; };
    const double total = totalFromMode(n1, n2, mode);
    const bool above = hObs > mode;
    const double lnObs = lnRel(hObs);
    const auto [tail, tie, inward] = observedSide(n1, n2, mode, hObs);
    const auto [other, otherTie] = otherSide(n1, n2, mode, hObs, lnRel, lnObs);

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

}  // namespace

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

}  // namespace nuvex::exact
