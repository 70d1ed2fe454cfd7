// Three alleles: the leaf sums carried by recurrence along the ratio-linked
// walk of three_alleles.h.

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>

#include "stats/exact/three_alleles.h"

namespace nuvex::exact {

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

HweExactResult threeAlleleResult(const ThreeSums& s) {
    HweExactResult r;
    r.pExact = std::min(1.0, s.le / s.total);
    r.mlog10PExact = std::max(0.0, (std::log(s.total) - std::log(s.le)) / kLn10);
    r.pMidp = std::min(1.0, (s.le - 0.5 * s.tie) / s.total);
    r.pDeficit = std::min(1.0, s.deficit / s.total);
    r.pExcess = std::min(1.0, s.excess / s.total);
    return r;
}

namespace {

// A walk over every table that matters (the tests keep one) visits about
// (row count) x (leaf count) x (leaf length) tables, 10^5 to 10^6 at a few
// hundred individuals.
// Here each leaf other than a row's first costs O(1) for every sum but the
// probability-ordered ones, which need only the tables more probable than
// the observed one:
//
// - A leaf's mass follows from its neighbour's by the ratio rho (three_alleles.h).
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
    bool cutBelow = false;      // hObs < h0: every table of the row has more heterozygotes
    std::uint64_t cut = 0;      // else the largest leaf count h of a table with at most hObs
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
    double lower = 0.0;    // sum of the terms with h <= cut
    double upper = 0.0;    // the others
    // Bounds on the absolute rounding error of lower and upper.
    double lowerError = 0.0;
    double upperError = 0.0;
};

std::uint64_t boundaryOf(const FastRow& row, std::uint64_t r1) { return (row.cut & 1) == (r1 & 1) ? row.cut : row.cut + 1; }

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
    const double lnT = row.lnPrefixBase + static_cast<double>(h) * kLn2 - lnFactorial(leaf.a) - lnFactorial(row.h0 - leaf.a) -
                       lnFactorial((leaf.r1 - h) / 2) - lnFactorial((leaf.r2 - h) / 2) - lnFactorial(h);
    const double e = std::floor(lnT / kLn2);
    ScaledTerm t;
    t.exp = static_cast<int>(e);
    t.mant = std::exp(lnT - e * kLn2);
    return t;
}

// Sums the terms of a leaf of r1, r2 copies (top = min(r1, r2)) from (h, t)
// on in one direction, t included, until the rest is negligible.
double sideSum(std::uint64_t r1, std::uint64_t r2, std::uint64_t top, std::uint64_t h, double t, bool up, double negligible) {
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

// The most probable table of the leaf next to `from` (a + 1 when up): one
// copy of allele 0 changes partner from from's mode, then the walk goes
// uphill to the new mode. Returns (h, t) at that mode.
std::pair<std::uint64_t, double> nextLeafMode(const FastRow& row, const FastLeaf& from, const FastLeaf& leaf, bool up) {
    const double fh0 = static_cast<double>(row.h0);
    const double fa = static_cast<double>(from.a);
    const double fr1 = static_cast<double>(from.r1);
    const double fr2 = static_cast<double>(from.r2);
    const double nr1 = static_cast<double>(leaf.r1);
    const double nr2 = static_cast<double>(leaf.r2);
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
    return {nh, t};
}

// The boundary term of the leaf next to `from`, from's moved along by one
// factor where from had one, else computed afresh.
void setBoundaryTerm(const FastRow& row, const FastLeaf& from, FastLeaf& leaf, bool up) {
    if (!from.inRange) {
        leaf.b = boundaryTerm(row, leaf);
        return;
    }
    const double fh0 = static_cast<double>(row.h0);
    const double fa = static_cast<double>(from.a);
    const double fr1 = static_cast<double>(from.r1);
    const double fr2 = static_cast<double>(from.r2);
    const std::uint64_t hb = boundaryOf(row, from.r1);
    const double fc = static_cast<double>(row.cut);
    ScaledTerm& b = leaf.b;
    b = from.b;
    if (up) {
        b.scale(hb == row.cut ? ((fh0 - fa) * (fr1 - fc)) / ((fa + 1.0) * (fc + 1.0))
                              : ((fh0 - fa) * (fc + 1.0)) / ((fa + 1.0) * (fr2 - fc + 1.0)));
    } else {
        b.scale(hb == row.cut ? (fa * (fr2 - fc)) / ((fh0 - fa + 1.0) * (fc + 1.0))
                              : (fa * (fc + 1.0)) / ((fh0 - fa + 1.0) * (fr1 + 1.0 - fc)));
    }
}

// G and U of the leaf next to `from`, whose mass and boundary term are set:
// the smaller side by its recurrence from from's, with a bound on its
// rounding error, summed afresh once the bound grows too large; the larger
// side is the mass less the smaller, never the other way.
void carrySides(const ThreeSums& s, const FastRow& row, const FastLeaf& from, FastLeaf& leaf, bool up) {
    const double fh0 = static_cast<double>(row.h0);
    const double fa = static_cast<double>(from.a);
    const double fr1 = static_cast<double>(from.r1);
    const double fr2 = static_cast<double>(from.r2);
    const double nr1 = static_cast<double>(leaf.r1);
    const double fc = static_cast<double>(row.cut);
    const bool smallIsLower = from.lower <= from.upper;
    const double fromSmall = smallIsLower ? from.lower : from.upper;
    const double fromError = smallIsLower ? from.lowerError : from.upperError;
    double small = 0.0;
    double error = 0.0;
    if (up) {
        const double k = (fh0 - fa) / ((fa + 1.0) * (fr2 + 1.0));
        const bool onCut = boundaryOf(row, from.r1) == row.cut;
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
    const double bigError = error + kSummedError * leaf.mass;
    leaf.lower = smallIsLower ? small : leaf.mass - small;
    leaf.upper = smallIsLower ? leaf.mass - small : small;
    leaf.lowerError = smallIsLower ? error : bigError;
    leaf.upperError = smallIsLower ? bigError : error;
}

// The leaf next to `from` (a + 1 when up) in the same row; rho is its mass
// over from's (leafMassRatio).
FastLeaf stepFastLeaf(ThreeSums& s, const ThreeCounts& c, const FastRow& row, const FastLeaf& from, bool up, double rho) {
    FastLeaf leaf = leafShape(c, row, up ? from.a + 1 : from.a - 1);
    leaf.mass = from.mass * rho;
    leaf.below = from.below || (rho < 1.0 && leaf.mass < kTieLower);
    if (leaf.below) {
        leaf.tMode = leaf.mass;
    } else {
        std::tie(leaf.hMode, leaf.tMode) = nextLeafMode(row, from, leaf, up);
    }
    if (!row.cutBelow) {
        if (!leaf.inRange) {
            leaf.lower = leaf.mass;
            leaf.upper = 0.0;
        } else {
            setBoundaryTerm(row, from, leaf, up);
            carrySides(s, row, from, leaf, up);
        }
    }
    addOrdered(s, leaf);
    accountSides(s, row, leaf);
    return leaf;
}

// Row x from the table (a, h) of term t in it; returns the row's mass and
// leaves its largest term in best.
double fastThreeRow(ThreeSums& s, const ThreeCounts& c, std::uint64_t x, double lnObs, ThreePoint start, ThreePoint& best) {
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

ThreeSums threeAlleleSums(const ThreeCounts& c, std::uint64_t n, std::uint64_t xObs, std::uint64_t aObs, std::uint64_t hetObs12,
                          double lnObs) {
    ThreeSums s;
    walkThreeRows(
        c, n, xObs, {aObs, hetObs12, 1.0},
        [&](std::uint64_t x, ThreePoint start, ThreePoint& best) { return fastThreeRow(s, c, x, lnObs, start, best); },
        [&] { return pruneBelow(s); });
    return s;
}

}  // namespace

// le as mass less the terms above keeps an absolute error of a few ulps of
// the total: fine for p down to 2^-7, where its relative error is 1e-12;
// below that the leaves' tails are summed term by term.
HweExactResult threeAlleleTest(const ThreeAlleleTable& t) {
    ThreeSums s = threeAlleleSums(t.c, t.n, t.xObs, t.aObs, t.hObs12, t.lnObs);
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

// The walks keep every term as one double relative to the observed table:
// allowed while the sum of all terms stays below 2^900, far from overflow
// even with rounding in the check.
constexpr double kLinearRange = 900.0 * kLn2;

std::optional<ThreeAlleleTable> linearThreeAlleleTable(const GenotypeMatrix& g, const ObservedTable& t, double lnObs) {
    if (t.k != 3) return std::nullopt;
    // The sum of all weights is (2n)! / (n! prod n_i!).
    double lnTotal = lnFactorial(2 * t.n) - lnFactorial(t.n);
    for (int x = 0; x < t.k; ++x) lnTotal -= lnFactorial(t.sorted[x]);
    if (!(lnTotal - lnObs < kLinearRange)) return std::nullopt;
    ThreeAlleleTable three;
    three.c = {t.sorted[0], t.sorted[1], t.sorted[2], t.hObs};
    three.n = t.n;
    three.xObs = cellCount(g, t.present[0], t.present[0]);
    three.aObs = cellCount(g, t.present[0], t.present[1]);
    three.hObs12 = cellCount(g, t.present[1], t.present[2]);
    three.lnObs = lnObs;
    return three;
}

}  // namespace nuvex::exact
