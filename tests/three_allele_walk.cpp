#include "three_allele_walk.h"

#include <algorithm>

#include "stats/exact/tables.h"
#include "stats/exact/three_alleles.h"

namespace nuvex::testing {

namespace {

using namespace nuvex::exact;

// One leaf (row x with h0 copies of allele 0 heterozygous, a of them with
// allele 1), from the term t at h; returns the leaf's (pruned) mass and
// leaves its largest term in best. Counts are held as doubles here (exact
// below 2^53, which the table limit keeps them far under): converting a
// 64-bit unsigned count per term would cost more than the term.
double walkThreeLeaf(ThreeSums& s, const ThreeCounts& c, std::uint64_t h0, std::uint64_t a, std::uint64_t hStart, double tStart,
                     ThreePoint& best) {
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

}  // namespace

std::optional<HweExactResult> threeAlleleFullWalk(const GenotypeMatrix& g, std::uint64_t exactLimit) {
    const ObservedTable t = observedTableOf(g);
    if (t.k != 3) return std::nullopt;
    std::uint64_t tables = 0;
    if (!countThreeTables(t.sorted, exactLimit, tables)) return std::nullopt;
    const std::optional<ThreeAlleleTable> three = linearThreeAlleleTable(g, t, lnObservedWeight(g, t));
    if (!three) return std::nullopt;
    const ThreeCounts& c = three->c;
    ThreeSums s;
    walkThreeRows(
        c, three->n, three->xObs, {three->aObs, three->hObs12, 1.0},
        [&](std::uint64_t x, ThreePoint start, ThreePoint& best) { return walkThreeRow(s, c, x, start, best); },
        [] { return kNegligible; });
    return threeAlleleResult(s);
}

}  // namespace nuvex::testing
