#pragma once
// Three alleles: the tables walked row by row and leaf by leaf, each term
// linked to a neighbour's by one rational factor. What the production sums
// (three_alleles.cpp) share with the walk over every table that the tests
// check them against.

#include <cstdint>
#include <optional>
#include <vector>

#include "stats/exact/tables.h"

namespace nuvex::exact {

// The common multi-allele case gets its own walk, with no logarithm or
// exponential per table group. Alleles 0 <= 1 <= 2 by copy count c0, c1, c2;
// a table is fixed by x homozygotes 0/0, a heterozygotes 0/1 (so h0 - a of
// 0/2, h0 = c0 - 2x) and h heterozygotes 1/2 in the two-allele "leaf" left
// over, with r1 = c1 - a and r2 = c2 - (h0 - a) copies. Every table is
// visited once, as t = W / W(observed), reached from a neighbouring table by
// one rational factor: the observed table is t = 1, its leaf is walked from
// it, the next leaf of the row (a +- 1) starts from the largest term of the
// previous leaf moved by one copy, the next row (x +- 1) from the largest
// term of the previous row. On one linear scale: linearThreeAlleleTable checks that no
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
inline double leafRatio(double r1, double r2, double h, bool up) {
    return up ? ((r1 - h) * (r2 - h)) / ((h + 1.0) * (h + 2.0)) : (h * (h - 1.0)) / ((r1 - h + 2.0) * (r2 - h + 2.0));
}

// The mass of leaf a + 1 (up) or a - 1 over that of leaf a, in a row with h0
// copies of allele 0 heterozygous; r1, r2 are leaf a's.
inline double leafMassRatio(double h0, double a, double r1, double r2, bool up) {
    return up ? (h0 - a) * r1 / ((a + 1.0) * (r2 + 1.0)) : a * r2 / ((h0 - a + 1.0) * (r1 + 1.0));
}

// Whether the rest of a decreasing sequence is negligible: its next term is
// next, and every later ratio is at most q < 1, so the rest is at most
// next * min(left, 1 / (1 - q)) for left terms to come.
inline bool restBelow(double next, double q, double left, double negligible = kNegligible) {
    return next * left < negligible || next < negligible * (1.0 - q);
}

// The table from (a, h) of row x moved to row x + 1 (one more 0/0) or x - 1.
ThreePoint linkThreeRow(const ThreeCounts& c, std::uint64_t x, const ThreePoint& p, bool up);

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

HweExactResult threeAlleleResult(const ThreeSums& s);

// A three-allele table as the walks take it: the counts sorted, the observed
// table as x homozygotes 0/0, a heterozygotes 0/1 and hObs12 heterozygotes
// 1/2, and its log weight.
struct ThreeAlleleTable {
    ThreeCounts c;
    std::uint64_t n = 0;
    std::uint64_t xObs = 0;
    std::uint64_t aObs = 0;
    std::uint64_t hObs12 = 0;
    double lnObs = 0.0;
};

// The table when it has three alleles and the walks may hold every table on
// the observed table's scale (see above), else nothing.
std::optional<ThreeAlleleTable> linearThreeAlleleTable(const GenotypeMatrix& g, const ObservedTable& t, double lnObs);

// The exact test by the leaf sums carried by recurrence.
HweExactResult threeAlleleTest(const ThreeAlleleTable& t);

}  // namespace nuvex::exact
