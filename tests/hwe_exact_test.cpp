#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/genotype_code.h"
#include "stats/exact/hwe_exact.h"
#include "three_allele_walk.h"

namespace nuvex {
namespace {

// Two tables of equal probability can get log weights that differ in the last digits, since each
// is a different sum of lgammal terms. The margin makes the references still count them as tied.
constexpr double kTol = 1e-7;  // the relative tie rule of the tests

// ----------------------------------------------------------------------------
// Brute force, independent of the library: every genotype table with the given
// allele counts, filled cell by cell, and its exact probability as the integer
// number of ordered arrangements of the 2n gene copies giving it,
//   n! / prod g! * 2^H,
// out of (2n)! / prod n_i! (checked). Exact in 64 bits for n <= 12.

struct BruteTable {
    // Indexed by allele state, 0 to 4, and filled on and above the diagonal, so it can be passed
    // to hweExactTest as it stands.
    GenotypeMatrix g{};
    std::uint64_t weight = 0;
    // Number of heterozygous individuals H. It is the power of 2 in the weight and the quantity
    // that the deficit and excess p values compare.
    std::uint64_t het = 0;
};

// The tables stay in the order the recursion met them. observedPicks and the chain cases choose
// observed tables by position in that order, so changing the order changes which tables get
// tested.
struct BruteForce {
    std::vector<BruteTable> tables;
    std::uint64_t total = 0;
};

// Gives 1 for 0 and 1. The largest argument whose result fits in 64 bits is 20; the callers here
// stay at 12 or below.
std::uint64_t factorial(std::uint64_t n) {
    std::uint64_t f = 1;
    for (std::uint64_t i = 2; i <= n; ++i) f *= i;
    return f;
}

// copies[i] is the number of gene copies of the state alleles[i], and the copies must add up to an
// even number. With copies {2, 2} the recursion finds g = (0, 2, 0) with weight 2!/2! * 4 = 4 and
// g = (1, 0, 1) with weight 2, in all 6 = 4!/(2! 2!). These are the 2/3 and 1/3 of the
// hand-checked cases below.
BruteForce bruteForce(const std::vector<int>& alleles, const std::vector<std::uint64_t>& copies) {
    const int k = static_cast<int>(alleles.size());
    // Cells run row by row on compact indexes 0 to k - 1, not on allele states. The recursion
    // depends on this order: once the cell (a, k - 1) is filled, no later cell can use allele a.
    std::vector<std::pair<int, int>> cells;
    for (int a = 0; a < k; ++a) {
        for (int b = a; b < k; ++b) cells.push_back({a, b});
    }
    const std::uint64_t n = std::accumulate(copies.begin(), copies.end(), std::uint64_t{0}) / 2;
    BruteForce out;
    std::vector<std::uint64_t> rem = copies;
    std::vector<std::uint64_t> g(cells.size(), 0);
    // A lambda cannot name itself, so it receives itself as an argument. The return type has to be
    // spelled out because the body calls self before a type could be deduced.
    auto recurse = [&](auto&& self, std::size_t c) -> void {
        if (c == cells.size()) {
            BruteTable t;
            std::uint64_t w = factorial(n);
            for (std::size_t i = 0; i < cells.size(); ++i) {
                const auto [a, b] = cells[i];
                // Each division leaves no remainder, because the cells divided so far sum to at
                // most n and the product of their factorials divides n!.
                w /= factorial(g[i]);
                // The states may come in any order, so the pair is sorted to land on or above the
                // diagonal. hweExactTest ignores what lies below it.
                t.g[std::min(alleles[a], alleles[b])][std::max(alleles[a], alleles[b])] = g[i];
                if (a != b) t.het += g[i];
            }
            // Each heterozygote can carry its two alleles in two orders, which gives a factor of 2
            // per heterozygous individual.
            t.weight = w << t.het;
            out.tables.push_back(t);
            return;
        }
        const auto [a, b] = cells[c];
        // A homozygote uses two copies of its allele, so 5 remaining copies allow at most 2 of
        // them. A heterozygote uses one copy of each and is held by the scarcer allele.
        const std::uint64_t most = a == b ? rem[a] / 2 : std::min(rem[a], rem[b]);
        for (std::uint64_t v = 0; v <= most; ++v) {
            g[c] = v;
            rem[a] -= a == b ? 2 * v : v;
            // On the diagonal a and b are the same entry of rem, and the line above has already
            // taken both copies. Subtracting here as well would count them twice.
            rem[b] -= a == b ? 0 : v;
            // (a, k - 1) is the last cell holding allele a: it must be used up.
            if (b != k - 1 || rem[a] == 0) self(self, c + 1);
            // Undoes the two subtractions exactly, so the next v starts from the same remaining
            // copies.
            rem[a] += a == b ? 2 * v : v;
            rem[b] += a == b ? 0 : v;
        }
        g[c] = 0;
    };
    recurse(recurse, 0);
    for (const BruteTable& t : out.tables) out.total += t.weight;
    return out;
}

// Reference values in long double, so that their own rounding stays well below the tolerances of
// the comparisons.
struct Expected {
    long double pExact = 0, pMidp = 0, pDeficit = 0, pExcess = 0;
    long double pObs = 0;     // the observed table
    long double pHetObs = 0;  // its heterozygote count
};

// The observed table counts itself in le and in tie, so pExact is at least its own probability and
// pMidp takes off half of it. With the weights 4 (H = 2) and 2 (H = 0) and the first observed, le
// = 6 and tie = 4 out of 6: pExact = 1, pMidp = 4/6, pDeficit = 1 and pExcess = 4/6.
Expected expectedFor(const BruteForce& bf, const BruteTable& obs) {
    Expected e;
    const long double wObs = static_cast<long double>(obs.weight);
    long double le = 0, tie = 0, lo = 0, hi = 0, sameHet = 0;
    for (const BruteTable& t : bf.tables) {
        // Tables with the observed heterozygote count enter both lo and hi. Their share is kept so
        // the caller can check that deficit and excess add up to 1 plus this share.
        if (t.het == obs.het) sameHet += static_cast<long double>(t.weight);
        const long double w = static_cast<long double>(t.weight);
        if (w <= wObs * (1 + kTol)) le += w;
        if (std::fabs(w - wObs) <= kTol * wObs) tie += w;
        if (t.het <= obs.het) lo += w;
        if (t.het >= obs.het) hi += w;
    }
    const long double total = static_cast<long double>(bf.total);
    e.pExact = le / total;
    e.pMidp = (le - tie / 2) / total;
    e.pDeficit = lo / total;
    e.pExcess = hi / total;
    e.pObs = wObs / total;
    e.pHetObs = sameHet / total;
    return e;
}

// The relative part governs ordinary p values. The small absolute part keeps the test from asking
// for nine digits of a p value that is itself near rounding error.
void expectClose(double got, long double want, const char* what) {
    EXPECT_NEAR(got, static_cast<double>(want), 1e-9 * static_cast<double>(want) + 1e-14) << what;
}

// Fits enumerated results alone: it demands the exact method and a standard error of exactly zero,
// which a chain result does not have.
void expectMatches(const HweExactResult& r, const Expected& e) {
    expectClose(r.pExact, e.pExact, "pExact");
    expectClose(r.pMidp, e.pMidp, "pMidp");
    expectClose(r.pDeficit, e.pDeficit, "pDeficit");
    expectClose(r.pExcess, e.pExcess, "pExcess");
    EXPECT_NEAR(r.mlog10PExact, -std::log10(static_cast<double>(e.pExact)), 1e-9);
    EXPECT_EQ(r.method, HweMethod::kExact);
    EXPECT_EQ(r.pSe, 0.0);
}

// Every partition of total into exactly parts positive parts, largest first.
void partitions(std::uint64_t total, int parts, std::uint64_t largest, std::vector<std::uint64_t>& prefix,
                std::vector<std::vector<std::uint64_t>>& out) {
    if (parts == 0) {
        // A prefix with the right number of parts counts only if nothing is left over; otherwise
        // it is dropped here.
        if (total == 0) out.push_back(prefix);
        return;
    }
    // When nothing is left but parts remain, v starts at 0 and the loop body never runs. Otherwise
    // it stops after v = 1, so the unsigned v does not wrap below zero.
    for (std::uint64_t v = std::min(largest, total); v >= 1; --v) {
        // With parts still to place and none above v, the sum can reach at most v * parts, and
        // smaller v only make that worse. For total 10 in 3 parts the loop stops at v = 3, since 9
        // < 10.
        if (v * static_cast<std::uint64_t>(parts) < total) break;
        prefix.push_back(v);
        partitions(total - v, parts - 1, v, prefix, out);
        prefix.pop_back();
    }
}

std::vector<std::vector<std::uint64_t>> partitionsOf(std::uint64_t total, int parts) {
    std::vector<std::vector<std::uint64_t>> out;
    std::vector<std::uint64_t> prefix;
    partitions(total, parts, total, prefix, out);
    return out;
}

// A few observed tables spread over the enumeration order, plus the most and
// the least probable one.
std::vector<std::size_t> observedPicks(const BruteForce& bf) {
    // Up to six tables are all used. Beyond that, six evenly spaced positions include the first
    // and the last: for m = 11 they are 0, 2, 4, 6, 8 and 10. The extremes added afterwards may
    // repeat one of them, which only costs a second check.
    const std::size_t m = bf.tables.size();
    std::vector<std::size_t> picks;
    if (m <= 6) {
        for (std::size_t i = 0; i < m; ++i) picks.push_back(i);
        return picks;
    }
    for (std::size_t i = 0; i < 6; ++i) picks.push_back(i * (m - 1) / 5);
    auto byWeight = [&](std::size_t a, std::size_t b) { return bf.tables[a].weight < bf.tables[b].weight; };
    std::vector<std::size_t> all(m);
    std::iota(all.begin(), all.end(), 0);
    picks.push_back(*std::min_element(all.begin(), all.end(), byWeight));
    picks.push_back(*std::max_element(all.begin(), all.end(), byWeight));
    return picks;
}

// ----------------------------------------------------------------------------

class BruteForceByAlleleCount : public ::testing::TestWithParam<int> {};

// Every allele-count pattern of k alleles for 2 ... 12 individuals, placed on
// random allele states (the gap state included), against the brute force.
TEST_P(BruteForceByAlleleCount, AllFourPValuesMatchEveryPattern) {
    const int k = GetParam();
    // A fixed seed for each k makes the placement repeatable from run to run with the same
    // standard library; std::shuffle may order things differently in another one.
    std::mt19937 rng(1234 + static_cast<unsigned>(k));
    const HweExactOptions options;
    int checked = 0;
    for (std::uint64_t n = 1; n <= 12; ++n) {
        // When 2n is smaller than k there is no way to give each allele a copy, so the list is
        // empty and that n adds nothing. For k = 5 the first patterns appear at n = 3.
        for (const auto& pattern : partitionsOf(2 * n, k)) {
            std::vector<int> states = {0, 1, 2, 3, 4};
            std::shuffle(states.begin(), states.end(), rng);
            // Cutting the shuffled list of all five states down to k leaves k distinct random
            // states.
            states.resize(static_cast<std::size_t>(k));
            std::vector<std::uint64_t> copies = pattern;
            // Patterns come largest part first. Without this shuffle the commonest allele would
            // sit on the first chosen state in every pattern.
            std::shuffle(copies.begin(), copies.end(), rng);
            const BruteForce bf = bruteForce(states, copies);
            ASSERT_FALSE(bf.tables.empty());
            // The weights add up to the multinomial (2n)! / prod n_i!.
            long double multinomial = 1;
            for (std::uint64_t i = 2; i <= 2 * n; ++i) multinomial *= static_cast<long double>(i);
            for (std::uint64_t c : copies) {
                for (std::uint64_t i = 2; i <= c; ++i) multinomial /= static_cast<long double>(i);
            }
            const double want = static_cast<double>(multinomial);
            // Checks the reference before it is used to judge the library: a table of real weight
            // that the recursion missed or listed twice would show up in this sum.
            ASSERT_NEAR(static_cast<double>(bf.total), want, 1e-6 * want);
            for (std::size_t pick : observedPicks(bf)) {
                const BruteTable& obs = bf.tables[pick];
                SCOPED_TRACE(::testing::Message() << "n=" << n << " table #" << pick << " of " << bf.tables.size());
                const HweExactResult r = hweExactTest(obs.g, options, 7);
                const Expected e = expectedFor(bf, obs);
                expectMatches(r, e);
                // Invariants the definitions imply.
                EXPECT_LE(r.pMidp, r.pExact);
                EXPECT_GE(r.pExact, static_cast<double>(e.pObs) * (1 - 1e-9));
                // Deficit covers H up to the observed count and excess covers H from it upwards.
                // Together they cover each table once and those with the observed H twice, hence 1
                // + pHetObs.
                EXPECT_NEAR(r.pDeficit + r.pExcess, 1.0 + static_cast<double>(e.pHetObs), 1e-12);
                for (double p : {r.pExact, r.pMidp, r.pDeficit, r.pExcess}) {
                    EXPECT_GE(p, 0.0);
                    EXPECT_LE(p, 1.0);
                }
                ++checked;
            }
        }
    }
    // Keeps the test from passing with empty loops, for instance if partitionsOf or bruteForce
    // returned nothing.
    EXPECT_GT(checked, 20);
}

INSTANTIATE_TEST_SUITE_P(TwoToFive, BruteForceByAlleleCount, ::testing::Values(2, 3, 4, 5),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Alleles"; });

// The switch from enumeration to the chain happens exactly when the number of
// tables exceeds the limit.
TEST(ExactLimit, EnumeratesUpToTheLimitAndNoFurther) {
    const std::vector<int> states = {0, 2, 4};
    const BruteForce bf = bruteForce(states, {7, 9, 6});
    const BruteTable& obs = bf.tables[bf.tables.size() / 3];
    HweExactOptions options;
    // The chain settings matter for the second call alone; a short run is enough because just the
    // chosen method is looked at.
    options.mcSteps = 2000;
    options.mcBurnIn = 100;
    // A limit equal to the number of tables must still enumerate, and one less must not. An
    // off-by-one in the library's comparison fails one of the two checks.
    options.exactLimit = bf.tables.size();
    EXPECT_EQ(hweExactTest(obs.g, options, 1).method, HweMethod::kExact);
    options.exactLimit = bf.tables.size() - 1;
    EXPECT_EQ(hweExactTest(obs.g, options, 1).method, HweMethod::kMonteCarlo);
}

// ----------------------------------------------------------------------------
// The chain, forced by exactLimit = 0, against the enumeration.

struct ChainCase {
    // states[i] goes with copies[i]. The copies must have an even sum of at most 24, so that
    // bruteForce keeps to 12 individuals.
    std::vector<int> states;
    std::vector<std::uint64_t> copies;
    double pick;  // position of the observed table in the enumeration order
};

TEST(MonteCarlo, WithinFourStandardErrorsOfTheEnumeration) {
    const std::vector<ChainCase> cases = {
        {{0, 1, 2}, {10, 8, 6}, 0.3},
        {{0, 1, 2}, {12, 7, 5}, 0.8},
        {{1, 2, 3, 4}, {6, 6, 6, 6}, 0.5},
        {{0, 1, 3, 4}, {10, 6, 4, 2}, 0.2},
        {{0, 1, 2, 3, 4}, {6, 5, 5, 4, 4}, 0.6},
        {{0, 1, 2, 3, 4}, {12, 4, 4, 2, 2}, 0.4},
    };
    HweExactOptions options;
    options.exactLimit = 0;
    options.mcSteps = 200'000;
    options.mcBurnIn = 5'000;
    int inRange = 0;
    for (std::size_t c = 0; c < cases.size(); ++c) {
        const BruteForce bf = bruteForce(cases[c].states, cases[c].copies);
        // Pick an observed table with pExact well inside (0, 1), so the
        // standard error is meaningful.
        std::size_t at = static_cast<std::size_t>(cases[c].pick * static_cast<double>(bf.tables.size() - 1));
        Expected e = expectedFor(bf, bf.tables[at]);
        // Moves on through the tables, wrapping at the end, until the exact p lies between 0.02
        // and 0.9. A new case must have at least one such table, or this loop does not end.
        while (e.pExact > 0.9 || e.pExact < 0.02) {
            at = (at + 1) % bf.tables.size();
            e = expectedFor(bf, bf.tables[at]);
        }
        SCOPED_TRACE(::testing::Message() << "case " << c << ", exact p " << static_cast<double>(e.pExact));
        // Each case gets its own key, and so its own random stream; the run stays repeatable
        // because the keys are fixed.
        const HweExactResult r = hweExactTest(bf.tables[at].g, options, 100 + c);
        ASSERT_EQ(r.method, HweMethod::kMonteCarlo);
        EXPECT_GT(r.pSe, 0.0);
        // An upper bound on the error itself. Without it, a chain reporting a huge standard error
        // would pass the next check whatever its estimate.
        EXPECT_LT(r.pSe, 0.02);
        EXPECT_NEAR(r.pExact, static_cast<double>(e.pExact), 4 * r.pSe);
        // The other three have no standard error of their own; the chain's
        // error on them is of the same order.
        EXPECT_NEAR(r.pMidp, static_cast<double>(e.pMidp), 6 * r.pSe + 0.005);
        EXPECT_NEAR(r.pDeficit, static_cast<double>(e.pDeficit), 0.03);
        EXPECT_NEAR(r.pExcess, static_cast<double>(e.pExcess), 0.03);
        // Holds for the estimates as well as for the true values, since the mid-p takes a part
        // away from the same total.
        EXPECT_LE(r.pMidp, r.pExact);
        // The conservative -log10 of (r + 1) / (steps + 1).
        const double counted = r.pExact * 200'000.0;
        EXPECT_NEAR(r.mlog10PExact, -std::log10((counted + 1) / 200'001.0), 1e-9);
        // Being within two standard errors is counted rather than demanded, because a correct
        // chain may miss that band in a single case.
        if (std::fabs(r.pExact - static_cast<double>(e.pExact)) <= 2 * r.pSe) ++inRange;
    }
    // Most estimates lie within two standard errors, or the error is too small.
    EXPECT_GE(inRange, 3);
}

TEST(MonteCarlo, ATableTheChainNeverMatchesGivesAFiniteBound) {
    // All homozygous, three alleles: far beyond what a short chain ever
    // revisits. At 40 individuals the chain's tables stay within e^30 of the
    // observed one; at 3,000 they pass it by far more than a double holds,
    // so the chain carries its weights on a moved scale.
    struct Case {
        std::uint64_t g00, g11, g22;
    };
    for (const Case& c : {Case{15, 15, 10}, Case{1200, 1000, 800}}) {
        SCOPED_TRACE(::testing::Message() << "individuals " << c.g00 + c.g11 + c.g22);
        GenotypeMatrix g{};
        g[0][0] = c.g00;
        g[1][1] = c.g11;
        g[2][2] = c.g22;
        HweExactOptions options;
        options.exactLimit = 0;
        options.mcSteps = 1000;
        options.mcBurnIn = 1000;
        const HweExactResult r = hweExactTest(g, options, 3);
        EXPECT_EQ(r.method, HweMethod::kMonteCarlo);
        // No counted step met a table as improbable as the observed one, so the share is exactly 0
        // rather than merely small.
        EXPECT_EQ(r.pExact, 0.0);
        EXPECT_EQ(r.pMidp, 0.0);
        // The observed table has no heterozygotes, so only another table without any would count
        // towards the deficit. In the same way each step has H >= 0 and counts towards the excess,
        // which is exactly 1.
        EXPECT_EQ(r.pDeficit, 0.0);
        EXPECT_EQ(r.pExcess, 1.0);
        // With r = 0 the bound is (0 + 1) / (1000 + 1), so -log10 comes to about 3.0004. The added
        // ones are what keep it finite.
        EXPECT_NEAR(r.mlog10PExact, std::log10(1001.0), 1e-12);
        EXPECT_TRUE(std::isnan(r.pSe)) << "no state at most as probable: the spread of the batches says nothing";
    }
    // The enumeration shows how far out the small one is.
    GenotypeMatrix g{};
    g[0][0] = 15;
    g[1][1] = 15;
    g[2][2] = 10;
    // The true value lies beyond 10 while the chain could report only about 3 from 1000 steps. The
    // bound understates the evidence and does not overstate it.
    EXPECT_GT(hweExactTest(g, HweExactOptions{}, 3).mlog10PExact, 10.0);
}

// Fewer counted steps than batches leave the standard error undefined; from
// as many steps as batches on, the batch means give it.
TEST(MonteCarlo, TooFewStepsForTheBatchesGiveNoStandardError) {
    GenotypeMatrix g{};
    g[0][0] = 4;
    g[0][1] = 5;
    g[1][1] = 3;
    g[0][2] = 4;
    g[1][2] = 3;
    g[2][2] = 2;
    HweExactOptions options;
    options.exactLimit = 0;
    options.mcBurnIn = 100;
    struct Case {
        std::uint64_t steps;
        bool defined;
    };
    for (const Case c : {Case{1, false}, Case{2, false}, Case{50, false}, Case{99, false}, Case{100, true}, Case{5000, true}}) {
        options.mcSteps = c.steps;
        const HweExactResult r = hweExactTest(g, options, 9);
        SCOPED_TRACE(::testing::Message() << c.steps << " steps, p " << r.pExact);
        ASSERT_EQ(r.method, HweMethod::kMonteCarlo);
        if (c.defined) {
            ASSERT_GT(r.pExact, 0.0);
            EXPECT_GE(r.pSe, 0.0);
            EXPECT_LT(r.pSe, 0.5);
        } else {
            EXPECT_TRUE(std::isnan(r.pSe));
        }
        // The bound stays, whatever the standard error.
        const double counted = std::round(r.pExact * static_cast<double>(c.steps));
        EXPECT_NEAR(r.mlog10PExact, -std::log10((counted + 1) / static_cast<double>(c.steps + 1)), 1e-12);
    }
}

// A table that no other table is more probable than has p = 1 exactly, and
// -log10 p = 0 exactly, by every method: the most probable table of small
// allele counts (found by brute force) for 2 to 5 alleles, and tables met in
// generated samples whose sums came to 1 - 2e-15.
TEST(MostProbableTable, GivesPOneAndLogZeroByEveryMethod) {
    std::vector<GenotypeMatrix> tables;
    const std::vector<std::pair<std::vector<int>, std::vector<std::uint64_t>>> counts = {
        {{0, 1}, {9, 11}},
        {{1, 3}, {4, 16}},
        {{0, 1, 2}, {8, 8, 8}},
        {{0, 2, 4}, {12, 7, 5}},
        {{0, 1, 2, 3}, {6, 6, 5, 5}},
        {{1, 2, 3, 4}, {10, 5, 3, 2}},
        {{0, 1, 2, 3, 4}, {5, 5, 4, 4, 4}},
        {{0, 1, 2, 3, 4}, {8, 4, 4, 3, 3}},
    };
    for (const auto& [states, copies] : counts) {
        const BruteForce bf = bruteForce(states, copies);
        const auto mode = std::max_element(bf.tables.begin(), bf.tables.end(),
                                           [](const BruteTable& a, const BruteTable& b) { return a.weight < b.weight; });
        tables.push_back(mode->g);
    }
    for (const char* observed : {"R:1,Y:1,M:1,W:1,S:1,K:1,1:2,2:3,3:4,4:2,-:2", "G:2,T:7,Y:1,K:7,3:1,4:2",
                                 "A:1,C:1,G:1,R:4,Y:2,M:4,W:1,S:4,K:2", "C:4,T:1,R:1,Y:6,M:2,W:1,S:3,K:1"}) {
        std::array<std::uint32_t, 16> symbols{};
        const std::string text = observed;
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = std::min(text.find(',', at), text.size());
            symbols[kSymbolIndexByByte[static_cast<unsigned char>(text[at])]] =
                static_cast<std::uint32_t>(std::stoul(text.substr(at + 2, end - at - 2)));
            at = end + 1;
        }
        tables.push_back(genotypeMatrixOf(symbols));
    }
    HweExactOptions chain;
    chain.exactLimit = 0;
    chain.mcSteps = 2000;
    chain.mcBurnIn = 100;
    for (std::size_t t = 0; t < tables.size(); ++t) {
        SCOPED_TRACE(::testing::Message() << "table " << t);
        for (const HweExactOptions& options : {HweExactOptions{}, chain}) {
            const HweExactResult r = hweExactTest(tables[t], options, 5);
            EXPECT_EQ(r.pExact, 1.0);
            EXPECT_EQ(r.mlog10PExact, 0.0);
            EXPECT_FALSE(std::signbit(r.mlog10PExact));
        }
    }
}

bool sameResult(const HweExactResult& a, const HweExactResult& b) {
    return a.pExact == b.pExact && a.pMidp == b.pMidp && a.pDeficit == b.pDeficit && a.pExcess == b.pExcess && a.pSe == b.pSe &&
           a.mlog10PExact == b.mlog10PExact && a.method == b.method;
}

TEST(MonteCarlo, SameKeySameResultWhateverTheThread) {
    GenotypeMatrix g{};
    g[0][0] = 5;
    g[0][1] = 6;
    g[1][1] = 2;
    g[0][2] = 4;
    g[1][2] = 1;
    g[2][2] = 3;
    g[2][4] = 2;
    g[4][4] = 1;
    HweExactOptions options;
    options.exactLimit = 0;
    options.mcSteps = 20'000;
    options.mcBurnIn = 500;
    constexpr int kKeys = 16;
    std::vector<HweExactResult> serial;
    // These results, computed one after another on one thread, are the reference for the threaded
    // run below.
    for (int key = 0; key < kKeys; ++key) serial.push_back(hweExactTest(g, options, hweStreamKey(key, 3)));
    EXPECT_TRUE(sameResult(serial[0], hweExactTest(g, options, hweStreamKey(0, 3))));
    // Different streams give different estimates.
    int differing = 0;
    for (int key = 1; key < kKeys; ++key) differing += serial[key].pExact != serial[0].pExact ? 1 : 0;
    // An estimate is a count divided by the steps, so two separate streams can land on the same
    // value by chance. Half of the keys is therefore enough.
    EXPECT_GE(differing, kKeys / 2);
    // Threads, in reverse order.
    std::vector<HweExactResult> threaded(kKeys);
    std::vector<std::thread> pool;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while the threads are already
        // running; the rest is shared by reference.
        pool.emplace_back([&, t] {
            // Thread 0 takes keys 15, 11, 7 and 3, thread 3 takes 12, 8, 4 and 0. Each slot of
            // threaded is written by exactly one thread and the vector is already at full size, so
            // no lock is needed.
            for (int key = kKeys - 1 - t; key >= 0; key -= 4) {
                threaded[key] = hweExactTest(g, options, hweStreamKey(key, 3));
            }
        });
    }
    // The results may be read only after all threads have joined.
    for (std::thread& th : pool) th.join();
    for (int key = 0; key < kKeys; ++key) EXPECT_TRUE(sameResult(serial[key], threaded[key])) << key;
    // The seed changes the stream too.
    options.seed ^= 1;
    EXPECT_FALSE(sameResult(serial[0], hweExactTest(g, options, hweStreamKey(0, 3))));
}

// ----------------------------------------------------------------------------
// Two alleles.

GenotypeMatrix twoAllele(std::uint64_t aa, std::uint64_t ab, std::uint64_t bb, int a = 0, int b = 1) {
    GenotypeMatrix g{};
    g[a][a] = aa;
    // aa belongs to state a and bb to state b even when a > b; just the heterozygote cell needs
    // sorting to stay above the diagonal.
    g[std::min(a, b)][std::max(a, b)] = ab;
    g[b][b] = bb;
    return g;
}

// One observed table with its four p values, in the order of the initialisers below.
struct HandCase {
    std::uint64_t aa, ab, bb;
    double pExact, pMidp, pDeficit, pExcess;
};

// By hand from P(H) = n! n1! n2! 2^H / ((2n)! g11! H! g22!):
// n = 2, n1 = n2 = 2: P(H=0) = 1/3, P(H=2) = 2/3.
// n = 4, n1 = n2 = 4: P(0) = 3/35, P(2) = 24/35, P(4) = 8/35.
// n = 3, n1 = 2, n2 = 4: P(0) = 3! 2! 4! / (6! 1! 2!) = 1/5, P(2) = 4/5.
TEST(TwoAlleles, HandCheckedSmallTables) {
    // For {1, 2, 1}, H = 2 is the most probable count, so pExact = 1, pMidp = 1 - 12/35, pDeficit
    // = (3 + 24)/35 and pExcess = (24 + 8)/35. For {0, 4, 0} only H = 0 is less probable: pExact =
    // (8 + 3)/35 and pMidp = 11/35 - 4/35.
    const std::vector<HandCase> cases = {
        {1, 0, 1, 1.0 / 3, 1.0 / 6, 1.0 / 3, 1.0},
        {0, 2, 0, 1.0, 2.0 / 3, 1.0, 2.0 / 3},
        {2, 0, 2, 3.0 / 35, 1.5 / 35, 3.0 / 35, 1.0},
        {1, 2, 1, 1.0, 1.0 - 12.0 / 35, 27.0 / 35, 32.0 / 35},
        {0, 4, 0, 11.0 / 35, 7.0 / 35, 1.0, 8.0 / 35},
        {1, 0, 2, 0.2, 0.1, 0.2, 1.0},
        {0, 2, 1, 1.0, 0.6, 1.0, 0.8},
    };
    for (const HandCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.aa << " " << c.ab << " " << c.bb);
        const HweExactResult r = hweExactTest(twoAllele(c.aa, c.ab, c.bb), {}, 0);
        EXPECT_NEAR(r.pExact, c.pExact, 1e-14);
        EXPECT_NEAR(r.pMidp, c.pMidp, 1e-14);
        EXPECT_NEAR(r.pDeficit, c.pDeficit, 1e-14);
        EXPECT_NEAR(r.pExcess, c.pExcess, 1e-14);
        EXPECT_NEAR(r.mlog10PExact, -std::log10(c.pExact), 1e-13);
    }
}

// Reference in log space with long double lgamma: every heterozygote count.
struct RefTwo {
    long double lnPExact = 0, pExact = 0, pMidp = 0, pDeficit = 0, pExcess = 0;
};

// hObs must be a reachable count: no larger than either allele count and of the same parity as
// both. Otherwise no term matches it and lnObs keeps its starting value of 0.
RefTwo refTwoAllele(std::uint64_t n1, std::uint64_t n2, std::uint64_t hObs) {
    const std::uint64_t top = std::min(n1, n2);
    std::vector<std::pair<std::uint64_t, long double>> ln;
    // Homozygotes use up copies in pairs, so H has the parity of n1. As n1 + n2 is even, n2 has
    // the same parity and both halvings below are exact.
    for (std::uint64_t h = n1 % 2; h <= top; h += 2) {
        // The factors n! n1! n2! / (2n)! are the same for each H and are left out. They cancel
        // when the sums are divided by the total.
        const long double w = static_cast<long double>(h) * std::log(2.0L) - std::lgammal(h + 1.0L) -
                              std::lgammal((n1 - h) / 2 + 1.0L) - std::lgammal((n2 - h) / 2 + 1.0L);
        ln.push_back({h, w});
    }
    long double lnObs = 0, lnMax = -INFINITY;
    for (const auto& [h, w] : ln) {
        if (h == hObs) lnObs = w;
        lnMax = std::max(lnMax, w);
    }
    long double total = 0, le = 0, tie = 0, lo = 0, hi = 0;  // le, tie relative to the observed table
    for (const auto& [h, w] : ln) {
        // Two scales are needed. Relative to the largest term, an observed table far out in the
        // tail could underflow to 0; relative to the observed table, le starts from at least 1.
        // Terms far above it may become infinite here, but the comparisons below leave those out.
        const long double rel = std::exp(w - lnObs);
        const long double t = std::exp(w - lnMax);
        total += t;
        if (rel <= 1 + kTol) le += rel;
        if (std::fabs(rel - 1) <= kTol) tie += rel;
        if (h <= hObs) lo += t;
        if (h >= hObs) hi += t;
    }
    RefTwo r;
    const long double lnTotal = lnMax + std::log(total);
    // Puts the two scales together: le is in units of the observed weight and the total in units
    // of the largest. The result stays a logarithm, so it is usable even where exp gives 0.
    r.lnPExact = std::log(le) + lnObs - lnTotal;
    r.pExact = std::exp(r.lnPExact);
    r.pMidp = std::exp(std::log(le - tie / 2) + lnObs - lnTotal);
    r.pDeficit = lo / total;
    r.pExcess = hi / total;
    return r;
}

// Builds the observed table from the allele counts, so hObs must have the parity of n1 and n2. The
// error of -log10 p is relative above 1 and absolute below it, and the 1e-300 lets values that
// underflow in double be compared.
void expectTwoAlleleMatches(std::uint64_t n1, std::uint64_t n2, std::uint64_t hObs, double relTol) {
    SCOPED_TRACE(::testing::Message() << "n1=" << n1 << " n2=" << n2 << " h=" << hObs);
    const RefTwo ref = refTwoAllele(n1, n2, hObs);
    const HweExactResult r = hweExactTest(twoAllele((n1 - hObs) / 2, hObs, (n2 - hObs) / 2), {}, 0);
    const double mlog10 = static_cast<double>(-ref.lnPExact / std::log(10.0L));
    EXPECT_NEAR(r.mlog10PExact, mlog10, relTol * std::max(1.0, mlog10));
    EXPECT_NEAR(r.pExact, static_cast<double>(ref.pExact), relTol * static_cast<double>(ref.pExact) + 1e-300);
    EXPECT_NEAR(r.pMidp, static_cast<double>(ref.pMidp), relTol * static_cast<double>(ref.pMidp) + 1e-300);
    EXPECT_NEAR(r.pDeficit, static_cast<double>(ref.pDeficit), relTol * static_cast<double>(ref.pDeficit) + 1e-300);
    EXPECT_NEAR(r.pExcess, static_cast<double>(ref.pExcess), relTol * static_cast<double>(ref.pExcess) + 1e-300);
}

// Every table of every small population, and every heterozygote count of a
// few larger ones, whose tails go far past the point where the walk switches
// to log space.
TEST(TwoAlleles, EveryTableAgainstTheLogSpaceSum) {
    for (std::uint64_t n = 1; n <= 40; ++n) {
        for (std::uint64_t n1 = 1; n1 <= n; ++n1) {
            for (std::uint64_t h = n1 % 2; h <= n1; h += 2) expectTwoAlleleMatches(n1, 2 * n - n1, h, 1e-10);
        }
    }
    for (const auto& [n, n1] :
         std::vector<std::pair<std::uint64_t, std::uint64_t>>{{200, 200}, {400, 81}, {1000, 1000}, {1000, 333}, {777, 30}}) {
        for (std::uint64_t h = n1 % 2; h <= n1; h += 2) expectTwoAlleleMatches(n1, 2 * n - n1, h, 1e-9);
    }
}

TEST(TwoAlleles, LargePopulationsWhereFactorialsOverflow) {
    // 100 000 individuals: near the expected heterozygote count, a few
    // standard errors out, and all the way out.
    const std::uint64_t n = 100'000;
    struct Case {
        std::uint64_t n1, h;
    };
    const std::vector<Case> cases = {
        {100'000, 50'000},
        {100'000, 50'100},
        {100'000, 49'500},
        {100'000, 48'000},
        {30'001, 25'501},
        {30'001, 26'001},
        {2'000, 1'980},
        {2'000, 2'000},
        {2'000, 1'800},
        {100'000, 0},
        {100'000, 100'000},
        {7, 1},
        {7, 7},
    };
    for (const Case& c : cases) expectTwoAlleleMatches(c.n1, 2 * n - c.n1, c.h, 1e-8);
}

TEST(TwoAlleles, PExactBelowTheSmallestDoubleKeepsAnAccurateLog) {
    // All 100 000 individuals homozygous at 1:1 allele frequencies: p near
    // 10^-15000, far below 1e-308.
    const HweExactResult r = hweExactTest(twoAllele(50'000, 0, 50'000), {}, 0);
    const RefTwo ref = refTwoAllele(100'000, 100'000, 0);
    const double want = static_cast<double>(-ref.lnPExact / std::log(10.0L));
    // Makes sure that the case really lies below the range of double; otherwise the zero expected
    // next would be the wrong demand.
    ASSERT_GT(want, 308.0);
    EXPECT_EQ(r.pExact, 0.0);
    // The logarithm has to come from log-space sums, since taking it from a pExact of 0 would give
    // infinity.
    EXPECT_TRUE(std::isfinite(r.mlog10PExact));
    EXPECT_NEAR(r.mlog10PExact, want, 1e-9 * want);
    // The observed H is 0, so the deficit consists of that one table's probability and underflows
    // like pExact, while the excess covers all tables.
    EXPECT_EQ(r.pDeficit, 0.0);
    EXPECT_EQ(r.pExcess, 1.0);
    // About 38 standard errors out: just below the smallest double.
    const HweExactResult r2 = hweExactTest(twoAllele(14'600, 20'800, 14'600), {}, 0);
    const RefTwo ref2 = refTwoAllele(50'000, 50'000, 20'800);
    const double want2 = static_cast<double>(-ref2.lnPExact / std::log(10.0L));
    ASSERT_GT(want2, 308.0);
    // Only the logarithm is compared here, because just below the smallest normal double a p value
    // may keep few digits or none.
    EXPECT_NEAR(r2.mlog10PExact, want2, 1e-9 * want2);
}

TEST(TwoAlleles, SwappingTheAllelesOrTheirStatesChangesNothing) {
    const std::vector<std::array<std::uint64_t, 3>> tables = {{3, 10, 7}, {40, 2, 1}, {0, 9, 0}, {12, 0, 30}, {250, 180, 70}};
    const std::vector<std::pair<int, int>> statePairs = {{0, 1}, {1, 0}, {2, 4}, {4, 3}};
    for (const auto& t : tables) {
        const HweExactResult base = hweExactTest(twoAllele(t[0], t[1], t[2]), {}, 0);
        for (const auto& [a, b] : statePairs) {
            EXPECT_TRUE(sameResult(base, hweExactTest(twoAllele(t[2], t[1], t[0], a, b), {}, 9)));
            EXPECT_TRUE(sameResult(base, hweExactTest(twoAllele(t[0], t[1], t[2], a, b), {}, 9)));
        }
    }
}

TEST(TwoAlleles, IndividualCountsNearTheLimitStayFinite) {
    // 2^40 individuals: no factorial, no array; the walk is about sqrt(n).
    const std::uint64_t quarter = std::uint64_t{1} << 38;
    // 2^38, 2^39 and 2^38 individuals are exactly the expected proportions at equal allele
    // frequencies, so the observed table is the most probable one.
    const HweExactResult r = hweExactTest(twoAllele(quarter, 2 * quarter, quarter), {}, 0);
    EXPECT_NEAR(r.pExact, 1.0, 1e-5);
    // The mid-p takes off half of the observed table's own probability, which is of the order of
    // 1e-6 with so many possible heterozygote counts.
    EXPECT_GT(r.pMidp, 0.99);
    EXPECT_TRUE(std::isfinite(r.mlog10PExact));
    // With no heterozygotes at equal allele counts, p is about 2^-n. For n = 2^40 that makes
    // -log10 p about 3e11, well beyond the 1e10 asked for.
    const HweExactResult far = hweExactTest(twoAllele(2 * quarter, 0, 2 * quarter), {}, 0);
    EXPECT_EQ(far.pExact, 0.0);
    EXPECT_GT(far.mlog10PExact, 1e10);
    EXPECT_TRUE(std::isfinite(far.mlog10PExact));
}

// ----------------------------------------------------------------------------
// Three alleles far from equilibrium: the enumeration's log-space sums
// against a long double reference over every table (third allele rare).

long double refThreeLnPExact(std::uint64_t c1, std::uint64_t c2, std::uint64_t c3, const GenotypeMatrix& obs) {
    auto lnW = [](std::uint64_t g11, std::uint64_t g12, std::uint64_t g22, std::uint64_t g13, std::uint64_t g23,
                  std::uint64_t g33) {
        return static_cast<long double>(g12 + g13 + g23) * std::log(2.0L) - std::lgammal(g11 + 1.0L) -
               std::lgammal(g12 + 1.0L) - std::lgammal(g22 + 1.0L) - std::lgammal(g13 + 1.0L) - std::lgammal(g23 + 1.0L) -
               std::lgammal(g33 + 1.0L);
    };
    const long double lnObs = lnW(obs[0][0], obs[0][1], obs[1][1], obs[0][2], obs[1][2], obs[2][2]);
    std::vector<long double> all;
    for (std::uint64_t g13 = 0; g13 <= std::min(c1, c3); ++g13) {
        for (std::uint64_t g23 = 0; g23 <= std::min(c2, c3 - g13); ++g23) {
            if ((c3 - g13 - g23) % 2 != 0) continue;
            const std::uint64_t r1 = c1 - g13, r2 = c2 - g23;
            for (std::uint64_t h = r1 % 2; h <= std::min(r1, r2); h += 2) {
                all.push_back(lnW((r1 - h) / 2, h, (r2 - h) / 2, g13, g23, (c3 - g13 - g23) / 2));
            }
        }
    }
    const long double lnMax = *std::max_element(all.begin(), all.end());
    long double total = 0, le = 0;
    for (long double w : all) {
        total += std::exp(w - lnMax);
        if (std::exp(w - lnObs) <= 1 + kTol) le += std::exp(w - lnObs);
    }
    return std::log(le) + lnObs - lnMax - std::log(total);
}

TEST(ThreeAlleles, FarTailsKeepAnAccurateLog) {
    struct Case {
        std::uint64_t g11, g12, g22, g13, g23, g33;
    };
    const std::vector<Case> cases = {
        {2000, 0, 2000, 0, 0, 3},   // p far below 1e-308
        {1000, 100, 900, 2, 3, 0},  // a few standard errors out
        {500, 1000, 500, 1, 1, 2},  // heterozygote excess
        {300, 400, 200, 4, 2, 0},   // near equilibrium
    };
    for (const Case& c : cases) {
        GenotypeMatrix g{};
        g[0][0] = c.g11;
        g[0][1] = c.g12;
        g[1][1] = c.g22;
        g[0][4] = c.g13;
        g[1][4] = c.g23;
        g[4][4] = c.g33;
        const HweExactResult r = hweExactTest(g, {}, 0);
        GenotypeMatrix packed{};
        packed[0][0] = c.g11;
        packed[0][1] = c.g12;
        packed[1][1] = c.g22;
        packed[0][2] = c.g13;
        packed[1][2] = c.g23;
        packed[2][2] = c.g33;
        const long double lnP =
            refThreeLnPExact(2 * c.g11 + c.g12 + c.g13, 2 * c.g22 + c.g12 + c.g23, 2 * c.g33 + c.g13 + c.g23, packed);
        const double want = static_cast<double>(-lnP / std::log(10.0L));
        SCOPED_TRACE(::testing::Message() << "-log10 p = " << want);
        EXPECT_EQ(r.method, HweMethod::kExact);
        EXPECT_NEAR(r.mlog10PExact, want, 1e-9 * std::max(1.0, want));
        EXPECT_NEAR(r.pExact, std::exp(static_cast<double>(lnP)), 1e-9 * std::exp(static_cast<double>(lnP)));
    }
}

// All four p values against long double sums over every table, for three
// alleles at a few hundred individuals: observed tables from the bulk out to
// beyond 2^-900 of the total, where the ratio-linked walk hands over to the
// log-space enumeration, and rare third alleles whose rows and leaves are
// pruned after a handful of terms.
TEST(ThreeAlleles, AllFourPValuesAgainstLongDoubleSums) {
    struct Case {
        std::uint64_t g11, g12, g22, g13, g23, g33;
    };
    const std::vector<Case> cases = {
        {90, 80, 20, 5, 3, 2},    // near equilibrium
        {120, 20, 50, 6, 2, 2},   // heterozygote deficit
        {30, 150, 10, 4, 5, 1},   // heterozygote excess
        {200, 0, 100, 0, 0, 10},  // far out, still on one linear scale
        {300, 0, 300, 0, 0, 20},  // 2^-726 of the total: still linear
        {380, 0, 380, 0, 0, 15},  // 2^-866: just inside the linear range
        {400, 0, 400, 0, 0, 20},  // 2^-935: just beyond, log space
        {400, 90, 5, 1, 0, 0},    // rare third allele, single copy
        {350, 120, 12, 9, 1, 0},  // rare third allele, ten copies
        {350, 120, 12, 0, 0, 5},  // ... all homozygous
    };
    for (const Case& c : cases) {
        const std::uint64_t c1 = 2 * c.g11 + c.g12 + c.g13, c2 = 2 * c.g22 + c.g12 + c.g23, c3 = 2 * c.g33 + c.g13 + c.g23;
        auto lnW = [](std::uint64_t g11, std::uint64_t g12, std::uint64_t g22, std::uint64_t g13, std::uint64_t g23,
                      std::uint64_t g33) {
            return static_cast<long double>(g12 + g13 + g23) * std::log(2.0L) - std::lgammal(g11 + 1.0L) -
                   std::lgammal(g12 + 1.0L) - std::lgammal(g22 + 1.0L) - std::lgammal(g13 + 1.0L) - std::lgammal(g23 + 1.0L) -
                   std::lgammal(g33 + 1.0L);
        };
        const long double lnObs = lnW(c.g11, c.g12, c.g22, c.g13, c.g23, c.g33);
        const std::uint64_t hObs = c.g12 + c.g13 + c.g23;
        struct Term {
            long double ln;
            std::uint64_t het;
        };
        std::vector<Term> all;
        for (std::uint64_t g13 = 0; g13 <= std::min(c1, c3); ++g13) {
            for (std::uint64_t g23 = 0; g23 <= std::min(c2, c3 - g13); ++g23) {
                if ((c3 - g13 - g23) % 2 != 0) continue;
                const std::uint64_t r1 = c1 - g13, r2 = c2 - g23;
                for (std::uint64_t h = r1 % 2; h <= std::min(r1, r2); h += 2) {
                    all.push_back({lnW((r1 - h) / 2, h, (r2 - h) / 2, g13, g23, (c3 - g13 - g23) / 2), h + g13 + g23});
                }
            }
        }
        long double lnMax = -INFINITY;
        for (const Term& t : all) lnMax = std::max(lnMax, t.ln);
        long double total = 0, le = 0, tie = 0, lo = 0, hi = 0;  // le, tie relative to the observed table
        for (const Term& t : all) {
            const long double w = std::exp(t.ln - lnMax);
            const long double rel = std::exp(t.ln - lnObs);
            total += w;
            if (rel <= 1 + kTol) le += rel;
            if (std::fabs(rel - 1) <= kTol) tie += rel;
            if (t.het <= hObs) lo += w;
            if (t.het >= hObs) hi += w;
        }
        const long double lnTotal = lnMax + std::log(total);
        const long double lnP = std::log(le) + lnObs - lnTotal;
        const double pExact = static_cast<double>(std::exp(lnP));
        const double pMidp = static_cast<double>(std::exp(std::log(le - tie / 2) + lnObs - lnTotal));
        GenotypeMatrix g{};
        g[1][1] = c.g11;
        g[1][3] = c.g12;
        g[3][3] = c.g22;
        g[1][4] = c.g13;
        g[3][4] = c.g23;
        g[4][4] = c.g33;
        const HweExactResult r = hweExactTest(g, {}, 0);
        const double mlog10 = static_cast<double>(-lnP / std::log(10.0L));
        SCOPED_TRACE(::testing::Message() << c.g11 << " " << c.g12 << " " << c.g22 << " " << c.g13 << " " << c.g23 << " "
                                          << c.g33 << ": -log10 p = " << mlog10);
        EXPECT_EQ(r.method, HweMethod::kExact);
        EXPECT_NEAR(r.mlog10PExact, mlog10, 1e-9 * std::max(1.0, mlog10));
        EXPECT_NEAR(r.pExact, pExact, 1e-9 * pExact);
        EXPECT_NEAR(r.pMidp, pMidp, 1e-9 * pMidp);
        EXPECT_NEAR(r.pDeficit, static_cast<double>(lo / total), 1e-9 * static_cast<double>(lo / total) + 1e-14);
        EXPECT_NEAR(r.pExcess, static_cast<double>(hi / total), 1e-9 * static_cast<double>(hi / total) + 1e-14);
    }
}

// The leaf sums carried by recurrence against the walk over every table, on
// random populations of 20 to 3,000 individuals: balanced and rare third
// alleles, heterozygote deficits and excesses, observed tables from the mode
// out to far tails.
TEST(ThreeAlleles, RecurrencesAgreeWithTheFullWalk) {
    std::mt19937_64 rng(20261222);
    int compared = 0;
    for (int k = 0; k < 1500; ++k) {
        const std::uint64_t n = 20 + rng() % (k % 10 == 0 ? 3000 : 400);
        std::uniform_real_distribution<double> u(0.0, 1.0);
        const double p1 = 0.02 + 0.96 * u(rng);
        const double p2 = (1 - p1) * (k % 3 == 0 ? 0.05 * u(rng) : u(rng));
        // f > 0: a share of individuals homozygous; f < 0: pairs forced apart.
        const double f = (k % 4 == 0) ? -0.3 * u(rng) : (k % 7 == 0 ? 0.9 : 0.4) * u(rng) * u(rng);
        GenotypeMatrix g{};
        const auto draw = [&] {
            const double v = u(rng);
            return v < p1 ? 0 : (v < p1 + p2 ? 1 : 4);
        };
        for (std::uint64_t i = 0; i < n; ++i) {
            const int x = draw();
            int y = u(rng) < std::max(f, 0.0) ? x : draw();
            if (f < 0 && y == x && u(rng) < -f) y = draw();
            ++g[std::min(x, y)][std::max(x, y)];
        }
        const HweExactResult fast = hweExactTest(g, {}, 0);
        const std::optional<HweExactResult> walked = testing::threeAlleleFullWalk(g);
        if (!walked) continue;
        const HweExactResult& full = *walked;
        SCOPED_TRACE(::testing::Message() << "n " << n << ": " << g[0][0] << " " << g[0][1] << " " << g[1][1] << " " << g[0][4]
                                          << " " << g[1][4] << " " << g[4][4]);
        const auto close = [](double a, double b) { return std::fabs(a - b) <= 1e-11 * std::max(a, b) + 1e-300; };
        EXPECT_PRED2(close, fast.pExact, full.pExact);
        EXPECT_PRED2(close, fast.pMidp, full.pMidp);
        EXPECT_PRED2(close, fast.pDeficit, full.pDeficit);
        EXPECT_PRED2(close, fast.pExcess, full.pExcess);
        EXPECT_NEAR(fast.mlog10PExact, full.mlog10PExact, 1e-10 * std::max(1.0, full.mlog10PExact));
        ++compared;
    }
    EXPECT_GT(compared, 1000);
}

TEST(MultiAllele, PermutingAlleleStatesChangesNothing) {
    GenotypeMatrix g{};
    g[0][0] = 6;
    g[0][1] = 3;
    g[1][1] = 4;
    g[0][2] = 5;
    g[2][2] = 1;
    g[1][3] = 2;
    g[3][4] = 1;
    g[4][4] = 2;
    const HweExactResult base = hweExactTest(g, {}, 0);
    std::array<int, kHweAlleles> perm = {0, 1, 2, 3, 4};
    int tried = 0;
    while (std::next_permutation(perm.begin(), perm.end())) {
        // Starting from the identity there are 119 further permutations. Taking each seventh
        // leaves 17, which keeps the run short.
        if (++tried % 7 != 0) continue;
        GenotypeMatrix h{};
        for (int i = 0; i < kHweAlleles; ++i) {
            for (int j = i; j < kHweAlleles; ++j) {
                // The permuted pair may come out in reverse order and is sorted back above the
                // diagonal, where the library reads it.
                h[std::min(perm[i], perm[j])][std::max(perm[i], perm[j])] += g[i][j];
            }
        }
        const HweExactResult r = hweExactTest(h, {}, 0);
        // Close rather than equal: with more alleles, a new order of the states can change the
        // order in which terms are added, and with it the last digits.
        EXPECT_NEAR(r.pExact, base.pExact, 1e-12);
        EXPECT_NEAR(r.pMidp, base.pMidp, 1e-12);
        EXPECT_NEAR(r.pDeficit, base.pDeficit, 1e-12);
        EXPECT_NEAR(r.pExcess, base.pExcess, 1e-12);
    }
}

// ----------------------------------------------------------------------------
// Input handling.

// One possible table, the observed one: every p is 1, and the mid-p takes
// half of its weight off.
TEST(Input, FewerThanTwoAlleleStatesGiveOneAndAMidpOfAHalf) {
    std::vector<GenotypeMatrix> cases(4);
    cases[1][0][0] = 12;  // monomorphic a
    cases[2][4][4] = 3;   // monomorphic gap state
    cases[3][3][3] = 1;   // a single individual
    for (const GenotypeMatrix& g : cases) {
        const HweExactResult r = hweExactTest(g, {}, 0);
        EXPECT_EQ(r.pExact, 1.0);
        EXPECT_EQ(r.pMidp, 0.5);
        EXPECT_EQ(r.pDeficit, 1.0);
        EXPECT_EQ(r.pExcess, 1.0);
        EXPECT_EQ(r.mlog10PExact, 0.0);
        EXPECT_EQ(r.method, HweMethod::kExact);
    }
}

TEST(Input, EntriesBelowTheDiagonalAreIgnored) {
    GenotypeMatrix g = twoAllele(3, 4, 5, 1, 3);
    const HweExactResult clean = hweExactTest(g, {}, 0);
    // One entry mirrors a cell in use and the other names states 0 and 4, which do not occur.
    // Reading either would change a count or add two alleles.
    g[3][1] = 100;
    g[4][0] = 7;
    EXPECT_TRUE(sameResult(clean, hweExactTest(g, {}, 0)));
}

TEST(Input, MoreIndividualsThanTheLimitThrow) {
    GenotypeMatrix g{};
    // One individual more than the limit in all, spread over two cells, so checking single entries
    // would not be enough.
    g[0][0] = kHweMaxIndividuals;
    g[1][1] = 1;
    EXPECT_THROW(hweExactTest(g, {}, 0), std::invalid_argument);
    // These entries do not add up within 64 bits. The call must still throw rather than go on with
    // a wrapped sum.
    g[0][0] = std::numeric_limits<std::uint64_t>::max();
    g[0][1] = std::numeric_limits<std::uint64_t>::max();
    EXPECT_THROW(hweExactTest(g, {}, 0), std::invalid_argument);
}

TEST(Input, GenotypeMatrixFromTheSymbolTally) {
    std::array<std::uint32_t, 16> tally{};
    tally[1] = 4;   // A
    tally[3] = 2;   // G
    tally[5] = 3;   // R = a/g
    tally[6] = 1;   // Y = c/t
    tally[11] = 5;  // 1 = a/-
    tally[14] = 6;  // 4 = t/-
    tally[15] = 7;  // - homozygous gap
    const GenotypeMatrix m = genotypeMatrixOf(tally);
    EXPECT_EQ(m[0][0], 4u);
    EXPECT_EQ(m[2][2], 2u);
    EXPECT_EQ(m[0][2], 3u);
    EXPECT_EQ(m[1][3], 1u);
    EXPECT_EQ(m[0][4], 5u);
    EXPECT_EQ(m[3][4], 6u);
    EXPECT_EQ(m[4][4], 7u);
    std::uint64_t sum = 0;
    for (int i = 0; i < kHweAlleles; ++i) {
        for (int j = 0; j < kHweAlleles; ++j) {
            sum += m[i][j];
            if (i > j) {
                EXPECT_EQ(m[i][j], 0u);
            }
        }
    }
    // 28 is the sum of the tally above, so no individual was dropped or counted in two cells.
    EXPECT_EQ(sum, 28u);
    // Every symbol lands on the cell of its two alleles.
    for (int k = 1; k <= kSymbolCount; ++k) {
        std::array<std::uint32_t, 16> one{};
        one[k] = 1;
        const GenotypeMatrix single = genotypeMatrixOf(one);
        // The code table numbers alleles from 1 and the matrix from 0, hence the - 1. Sorting the
        // pair gives the cell above the diagonal whichever allele the table lists first.
        const int a = std::min(kGenotypeCodes[k].allele1, kGenotypeCodes[k].allele2) - 1;
        const int b = std::max(kGenotypeCodes[k].allele1, kGenotypeCodes[k].allele2) - 1;
        EXPECT_EQ(single[a][b], 1u) << kGenotypeCodes[k].symbol;
    }
}

// ----------------------------------------------------------------------------
// Chi-square and Fisher's combination.

TEST(ChiSquare1, CriticalValuesAndEdges) {
    // The critical values are rounded to three decimals, so each tolerance allows for the error
    // that this rounding causes in the tail.
    EXPECT_NEAR(chiSquare1UpperTail(3.841), 0.05, 1e-4);
    EXPECT_NEAR(chiSquare1UpperTail(6.635), 0.01, 1e-5);
    EXPECT_NEAR(chiSquare1UpperTail(10.828), 0.001, 1e-6);
    EXPECT_NEAR(chiSquare1UpperTail(1.0), 0.3173105078629141, 1e-12);  // P(|Z| > 1)
    EXPECT_EQ(chiSquare1UpperTail(0.0), 1.0);
    // A statistic below zero counts like zero, so the tail is the whole distribution.
    EXPECT_EQ(chiSquare1UpperTail(-2.0), 1.0);
    EXPECT_EQ(chiSquare1UpperTail(std::numeric_limits<double>::infinity()), 0.0);
    EXPECT_TRUE(std::isnan(chiSquare1UpperTail(std::numeric_limits<double>::quiet_NaN())));
}

TEST(Fisher, HandValues) {
    // One p value is its own combination.
    const double one = std::log(0.05);
    // The input is the natural logarithm of each p value, not the p value itself.
    FisherCombination f = fisherCombine(std::span<const double>(&one, 1));
    EXPECT_NEAR(f.p, 0.05, 1e-14);
    EXPECT_EQ(f.nTested, 1);
    // Two of 0.1: X = -2 ln 0.01, P(chi2_4 >= X) = 0.01 (1 + ln 100).
    const std::vector<double> two = {std::log(0.1), std::log(0.1)};
    f = fisherCombine(two);
    // Here X/2 = ln 100 = 4.605, and for four degrees of freedom the tail is e^{-X/2} (1 + X/2) =
    // 0.01 * 5.605 = 0.056.
    EXPECT_NEAR(f.p, 0.01 * (1 + std::log(100.0)), 1e-14);
    EXPECT_NEAR(f.mlog10P, -std::log10(0.01 * (1 + std::log(100.0))), 1e-12);
    EXPECT_EQ(f.nTested, 2);
    // All p = 1.
    const std::vector<double> ones(5, 0.0);
    f = fisherCombine(ones);
    EXPECT_EQ(f.p, 1.0);
    EXPECT_EQ(f.mlog10P, 0.0);
}

TEST(Fisher, LogsFarBelowTheSmallestDouble) {
    // ln p = -1000 in each of k populations: X / 2 = 1000 k and
    // P = e^{-1000k} sum_{i<k} (1000k)^i / i!.
    const std::vector<double> single = {-1000.0};
    FisherCombination f = fisherCombine(single);
    EXPECT_EQ(f.p, 0.0);
    EXPECT_NEAR(f.mlog10P, 1000.0 / std::log(10.0), 1e-10);
    const std::vector<double> three(3, -1000.0);
    f = fisherCombine(three);
    // For k = 3 the sum is 1 + 3000 + 4,500,000. Its logarithm of about 15.3 comes off the 3000,
    // which gives a -log10 of about 1296.2.
    EXPECT_NEAR(f.mlog10P, (3000.0 - std::log(1.0 + 3000.0 + 3000.0 * 3000.0 / 2.0)) / std::log(10.0), 1e-10);
    EXPECT_EQ(f.nTested, 3);
}

TEST(Fisher, ManyModestPValuesAgainstADirectSum) {
    for (int k : {1, 2, 10, 100, 400}) {
        const std::vector<double> lnP(static_cast<std::size_t>(k), std::log(0.3));
        const long double y = -k * std::log(0.3L);
        // First term of the tail series e^{-y} y^i / i!; each later one follows by multiplying
        // with y / (i + 1). At k = 400, y is about 482 and the first term about 1e-209, still far
        // from underflow.
        long double term = std::exp(-y), sum = 0;
        for (int i = 0; i < k; ++i) {
            sum += term;
            term *= y / (i + 1);
        }
        const FisherCombination f = fisherCombine(lnP);
        EXPECT_NEAR(f.p, static_cast<double>(sum), 1e-11 * static_cast<double>(sum)) << k;
    }
}

TEST(Fisher, EmptyAndUndefinedInputs) {
    // With nothing to combine the result is undefined, not 1, and nTested = 0 tells the caller
    // why.
    FisherCombination f = fisherCombine({});
    EXPECT_TRUE(std::isnan(f.p));
    EXPECT_TRUE(std::isnan(f.mlog10P));
    EXPECT_EQ(f.nTested, 0);
    const std::vector<double> withNan = {-1.0, std::numeric_limits<double>::quiet_NaN()};
    // One undefined input makes the combination undefined; it is not skipped as if that population
    // had not been tested.
    EXPECT_TRUE(std::isnan(fisherCombine(withNan).p));
    // A logarithm of minus infinity stands for p = 0. It decides the combination whatever the
    // other values are, with an infinite -log10 instead of a NaN.
    const std::vector<double> withZeroP = {-1.0, -std::numeric_limits<double>::infinity()};
    f = fisherCombine(withZeroP);
    EXPECT_EQ(f.p, 0.0);
    EXPECT_TRUE(std::isinf(f.mlog10P));
}

}  // namespace
}  // namespace nuvex
