// The population summary: its point estimates against sums taken by hand
// from the tables, its counts of rejected tests against a sort of every p
// value, Fisher's combination, and the block bootstrap's intervals.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <numbers>
#include <random>
#include <sstream>

#include <oneapi/tbb/global_control.h>

#include "format/text_buffer.h"
#include "format/text_output.h"
#include "input/sample/sample_file_source.h"
#include "pipeline/pipeline.h"
#include "report/tables/population_table.h"
#include "report/tables/site_table.h"
#include "report/tables/summary_table.h"
#include "stats/exact/hwe_exact.h"
#include "stats/summary/block_bootstrap.h"
#include "stats/summary/multiple_tests.h"
#include "stats/summary/population_summary.h"
#include "test_support.h"

namespace nuvex {
namespace {

// The table's header as its readers know it.
constexpr std::string_view kSummaryColumns =
    "pop\tn_individuals\tn_sites\tn_polymorphic\tmean_n\tho\ths\tfis\tfis_lo\tfis_hi\tn_tested\tn_p05\t"
    "n_bonferroni\tn_fdr05\tmlog10_p_global\tmlog10_p_deficit\tmlog10_p_excess\tf\tf_lo\tf_hi\tfst\tfst_lo\tfst_hi\t"
    "bootstrap\tblock\tseed\n";

// ------------------------------------------------------------ test corrections

// Benjamini-Hochberg over every p value, the textbook way.
std::uint64_t bhOverAll(std::vector<double> p) {
    // The vector comes in by value, so sorting it here leaves the caller's p values in the order
    // they were drawn.
    std::sort(p.begin(), p.end());
    std::uint64_t rejected = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        // The last rank that passes wins, and an earlier failure does not stop the scan. With p =
        // 0.04 and 0.045 the thresholds are 0.025 and 0.05: rank 1 fails, rank 2 passes, and both
        // tests count as rejected. Breaking out at the first failure would give 0.
        if (p[i] <= 0.05 * static_cast<double>(i + 1) / static_cast<double>(p.size())) rejected = i + 1;
    }
    return rejected;
}

// Benjamini-Hochberg's loosest threshold, at the last rank, is 0.05 itself, so larger p values can
// never be rejected and may be left out as long as the full count of tests goes along. The
// comparison includes equality because a p value of exactly 0.05 can still be rejected.
std::vector<double> belowLevel(const std::vector<double>& p) {
    std::vector<double> small;
    for (const double v : p) {
        if (v <= kTestLevel) small.push_back(v);
    }
    return small;
}

// The function under test sees just the small p values and the number of all tests, while the
// reference sorts the whole list. Agreement shows that dropping the large values loses nothing.
TEST(MultipleTests, BenjaminiHochbergFromTheSmallPValuesAgreesWithASortOfThemAll) {
    struct Case {
        unsigned seed;
        std::size_t tests;
        double signal;  // share of p values drawn near 0
    };
    for (const Case c : {Case{1, 10, 0.3}, Case{2, 200, 0.05}, Case{3, 1000, 0.2}, Case{4, 5000, 0.0}, Case{5, 50, 0.9}}) {
        std::mt19937_64 rng(c.seed);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        std::vector<double> p;
        for (std::size_t i = 0; i < c.tests; ++i) {
            // Two draws are made per test: u is the p value itself, and the second draw decides
            // whether it becomes a signal. Cubing and scaling puts a signal below 1e-3, for
            // example u = 0.5 gives 1.25e-4.
            const double u = uniform(rng);
            p.push_back(uniform(rng) < c.signal ? u * u * u * 1e-3 : u);
        }
        std::vector<double> small = belowLevel(p);
        const std::uint64_t expected = bhOverAll(p);
        EXPECT_EQ(benjaminiHochbergRejected(small, p.size()), expected) << "seed " << c.seed;
        // Bonferroni is counted with a strict comparison, unlike the inclusive one of bhOverAll.
        // Its threshold 0.05 / m is at most 0.05, so the values kept by belowLevel are enough for
        // it too.
        const auto bonferroni = static_cast<std::uint64_t>(
            std::count_if(p.begin(), p.end(), [&](double v) { return v < 0.05 / static_cast<double>(p.size()); }));
        EXPECT_EQ(bonferroniRejected(belowLevel(p), p.size()), bonferroni) << "seed " << c.seed;
        // Without this check a case with real signal could pass by comparing 0 with 0. The cases
        // with a share of 0.05 or 0 are left out, since they may reject nothing.
        if (c.signal > 0.1) {
            EXPECT_GT(expected, 0u) << "the case should reject some";
        }
    }
}

TEST(MultipleTests, BenjaminiHochbergAtItsEdges) {
    struct Case {
        std::vector<double> p;
        std::uint64_t tested;
        std::uint64_t rejected;
    };
    // The count of tests, not the length of the list, sets the thresholds. For 0.03 and 0.04 out
    // of 3 they are 0.0167 and 0.0333, so both fail; for 0, 0 and 0.05 out of 100 the third is
    // 0.0015, so two pass. The pair of 0.05 fails at rank 1 (0.025) and passes at rank 2, which
    // rejects both.
    for (const Case& c : {Case{{}, 0, 0}, Case{{0.05}, 1, 1}, Case{{0.05, 0.05}, 2, 2}, Case{{0.03, 0.04}, 3, 0},
                          Case{{0.01, 0.04}, 2, 2}, Case{{0.0, 0.0, 0.05}, 100, 2}, Case{{0.02}, 1000, 0}}) {
        std::vector<double> small = c.p;
        EXPECT_EQ(benjaminiHochbergRejected(small, c.tested), c.rejected) << c.tested << " tested";
    }
}

// fisherMlog10 needs just y, the negated sum of the ln p, and the number of tests, so a caller can
// keep a running sum in place of a list. fisherCombine gets the full list as the reference.
TEST(MultipleTests, FisherFromItsSumAgreesWithTheCombinationOfEveryTest) {
    std::mt19937_64 rng(9);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (const std::size_t k : {1u, 2u, 5u, 40u, 1000u, 100000u}) {
        // The scales take the combination from ordinary p values to extreme ones: 1e-30 adds about
        // 69 to each term of y, so 100000 tests reach a y near 7 million.
        for (const double scale : {1.0, 0.05, 1e-30}) {
            std::vector<double> lnP;
            double y = 0.0;
            for (std::size_t i = 0; i < k; ++i) {
                lnP.push_back(std::log(uniform(rng) * scale));
                // y is half of Fisher's chi-square statistic, which is -2 times the sum of the ln
                // p.
                y -= lnP.back();
            }
            const double expected = fisherCombine(lnP).mlog10P;
            // Both take the tail's log through terms as large as y + k ln y,
            // each right to its rounding.
            const double rounding = 4e-16 * (y + static_cast<double>(k) * std::abs(std::log(y)));
            // The first term is relative for results above 1 and absolute below. The second
            // matters for many tests at scale 1: with k = 100000 and y near 100000, y + k ln y is
            // about 1.25 million, which allows an error of about 5e-10 where the first term alone
            // would allow about 1e-12.
            EXPECT_NEAR(fisherMlog10(y, k), expected, 1e-12 * std::max(1.0, expected) + rounding) << k << " tests at " << scale;
        }
    }
}

// Near p = 1, -log10 p is small and ln p a difference of numbers near y:
// the combination keeps its relative precision there, against values summed
// in 80-digit decimal arithmetic (-log10 of exp(-y) sum_{i<k} y^i / i!).
TEST(MultipleTests, FisherNearOneKeepsItsRelativePrecision) {
    // The first case can be checked by hand: with one test the sum has the single term 1, the tail
    // is exp(-y), and the result is y / ln 10 = 0.001 * 0.434294.
    const struct {
        double y;
        std::uint64_t k;
        double mlog10;
    } cases[] = {
        {1e-3, 1, 0.00043429448190325184},    {0.05, 2, 0.0005254250252245187},     {0.5, 3, 0.0062938756367327299},
        {3.0, 10, 0.00047906864357114476},    {20.0, 40, 2.310596057981824e-05},    {60.0, 100, 6.4341975226755497e-07},
        {150.0, 200, 2.4797570350404329e-05}, {400.0, 500, 3.5218608821789073e-07}, {1e-6, 5, 3.619117666594488e-33},
    };
    for (const auto& c : cases) {
        // The tolerance is purely relative. An absolute one of 1e-12 would accept 0 for the last
        // case, whose value is about 3.6e-33.
        EXPECT_NEAR(fisherMlog10(c.y, c.k), c.mlog10, 1e-12 * c.mlog10) << c.y << " over " << c.k;
    }
}

TEST(MultipleTests, FisherStaysFiniteFarBelowTheSmallestDouble) {
    // Three tests of p = 1e-400 each: X / 2 = 3 * 400 ln 10.
    const double y = 3 * 400 * std::numbers::ln10;
    // Neither 1e-400 nor exp(-y), with y near 2763, can be held in a double, so the result has to
    // be worked out in logs. By hand it is 1200 minus log10(1 + y + y^2 / 2), about 6.58, which
    // gives about 1193.4.
    const double got = fisherMlog10(y, 3);
    EXPECT_TRUE(std::isfinite(got));
    // The tail is exp(-y) (1 + y + y^2 / 2): -log10 of it by hand.
    const double expected = (y - std::log(1 + y + y * y / 2)) / std::numbers::ln10;
    EXPECT_NEAR(got, expected, 1e-12 * expected);
    EXPECT_GT(got, 1190.0);
    // No tests at all leaves nothing to combine and gives NaN, whereas four tests of p = 1 (y = 0)
    // combine to p = 1 and give exactly 0.
    EXPECT_TRUE(std::isnan(fisherMlog10(0.0, 0)));
    EXPECT_EQ(fisherMlog10(0.0, 4), 0.0);
}

// ------------------------------------------------------------ blocks and bootstrap

TEST(BlockSums, NeighboursMergePairwisePastTheMostBlocksKept) {
    // Two columns, blocks of one site to begin with, and at most four blocks kept.
    BlockSums sums(2, 1, 4);
    for (std::uint64_t site = 0; site < 10; ++site) {
        // The row has to be fetched anew for each site: a site beyond the last block allowed makes
        // the rows merge first, after which an earlier pointer need not belong to the same block.
        double* row = sums.rowFor(site);
        row[0] += static_cast<double>(site);
        row[1] += 1.0;
    }
    // 0-3, then 4 merges to pairs (K = 2), then 8 merges again (K = 4).
    ASSERT_EQ(sums.sitesPerBlock(), 4u);
    ASSERT_EQ(sums.blocks(), 3u);
    // Site 8 would open a fifth block of two sites, so the four pairs merge into two blocks of
    // four and site 8 lands in block 8 / 4 = 2. The second column counts sites, which shows that
    // the last block is just half full.
    const double expected[3][2] = {{0 + 1 + 2 + 3, 4}, {4 + 5 + 6 + 7, 4}, {8 + 9, 2}};
    for (std::size_t b = 0; b < 3; ++b) {
        EXPECT_EQ(sums.row(b)[0], expected[b][0]) << "block " << b;
        EXPECT_EQ(sums.row(b)[1], expected[b][1]) << "block " << b;
    }
}

TEST(BlockSums, AnOddNumberOfBlocksMergesItsLastAlone) {
    // Site 9 would be block 9 / 3 = 3, a fourth one. Blocks 0 and 1 join into six sites, and block
    // 2 has no partner and keeps its three.
    BlockSums sums(1, 3, 3);
    for (std::uint64_t site = 0; site < 9; ++site) *sums.rowFor(site) += 1.0;  // 3 blocks of 3
    *sums.rowFor(9) += 1.0;                                                    // block 3: merged to 2 blocks of 6
    ASSERT_EQ(sums.sitesPerBlock(), 6u);
    ASSERT_EQ(sums.blocks(), 2u);
    EXPECT_EQ(sums.row(0)[0], 6.0);
    // The three sites of the unpaired block plus site 9, which falls into block 9 / 6 = 1 after
    // the merge.
    EXPECT_EQ(sums.row(1)[0], 4.0);
}

TEST(Bootstrap, IntervalsAreTheSameForAnyThreadsAndNaWithoutReplicates) {
    BlockSums sums(2, 1);
    std::mt19937_64 rng(4);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (std::uint64_t site = 0; site < 500; ++site) {
        double* row = sums.rowFor(site);
        row[0] = uniform(rng);
        row[1] = 1.0 + uniform(rng);
    }
    // A ratio names its numerator column, its denominator column, and whether one minus the
    // quotient is wanted.
    const SumsRatio ratio{0, 1, false};
    // The arguments after the ratios are the number of replicates, the seed and the number of
    // threads. Each ratio gets an optional interval, so it must be tested before it is read.
    const auto one = bootstrapIntervals(sums, {&ratio, 1}, 300, 7, 1);
    ASSERT_TRUE(one[0] && std::isfinite(one[0]->lo) && std::isfinite(one[0]->hi));
    EXPECT_LT(one[0]->lo, one[0]->hi);
    // Raises TBB's limit to 8 threads until the end of the test, so that the request for 8 is not
    // cut down to the cores of a small machine.
    oneapi::tbb::global_control limit(oneapi::tbb::global_control::max_allowed_parallelism, 8);
    const auto eight = bootstrapIntervals(sums, {&ratio, 1}, 300, 7, 8);
    ASSERT_TRUE(eight[0]);
    EXPECT_EQ(eight[0]->lo, one[0]->lo);
    EXPECT_EQ(eight[0]->hi, one[0]->hi);
    // A different seed must move the bound; otherwise the equality above could hold just because
    // the seed is ignored.
    const auto otherSeed = bootstrapIntervals(sums, {&ratio, 1}, 300, 8, 1);
    ASSERT_TRUE(otherSeed[0]);
    EXPECT_NE(otherSeed[0]->lo, one[0]->lo);
    // Zero replicates leave no quantiles to take, so the interval is empty rather than a pair of
    // zeros.
    EXPECT_FALSE(bootstrapIntervals(sums, {&ratio, 1}, 0, 7, 1)[0]);
    // A ratio whose denominator is 0 in every block.
    const SumsRatio none{0, 1, false};
    // The single block gets a value in column 0 and none in column 1, so any resample divides by 0
    // and no interval can be formed.
    BlockSums empty(2, 1);
    *empty.rowFor(0) = 1.0;
    EXPECT_FALSE(bootstrapIntervals(empty, {&none, 1}, 50, 7, 1)[0]);
}

// Blocks of `width` sums drawn at random: in each pair of columns a
// denominator in [1, 2) and a numerator below it.
BlockSums drawnSums(std::size_t blocks, std::size_t width, unsigned seed) {
    // With one site per block, the block number can be passed to rowFor as the site.
    BlockSums sums(width, 1);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    for (std::uint64_t b = 0; b < blocks; ++b) {
        double* row = sums.rowFor(b);
        for (std::size_t c = 0; c + 1 < width; c += 2) {
            row[c + 1] = 1.0 + uniform(rng);
            // The numerator is a fraction of its own denominator, which keeps each ratio in [0,
            // 1).
            row[c] = row[c + 1] * uniform(rng);
        }
        // An odd width leaves a last column without a partner. It is filled all the same, and
        // pairRatios makes no ratio of it.
        if (width % 2 == 1) row[width - 1] = uniform(rng);
    }
    return sums;
}

// Pairs the columns as drawnSums lays them out and asks for one minus the ratio in every other
// pair, so both forms are exercised: with width 6, columns 0/1 and 4/5 are taken as one minus, and
// 2/3 plain.
std::vector<SumsRatio> pairRatios(std::size_t width) {
    std::vector<SumsRatio> ratios;
    for (std::size_t c = 0; c + 1 < width; c += 2) ratios.push_back({c, c + 1, c % 4 == 0});
    return ratios;
}

// Shapes that take the additions through one chunk of blocks or many, and
// the column tiles of 32, 16 and 8: every thread count and either vectors
// give the same bytes.
TEST(Bootstrap, IntervalsHaveTheSameBytesForAnyThreadsAndVectors) {
    // The shapes are chosen by their products: 500 x 2 is 1000 doubles and fits one chunk, 300 x
    // 56 is 16800 and needs several. A width of 56 splits into tiles of 32, 16 and 8, and 70
    // replicates fill two batches of 32 and part of a third.
    struct Shape {
        std::size_t blocks, width;
        std::uint64_t replicates;
    };
    oneapi::tbb::global_control limit(oneapi::tbb::global_control::max_allowed_parallelism, 8);
    // Chunks hold 8192 doubles; a batch holds up to 32 replicates.
    for (const Shape shape : {Shape{500, 2, 70}, Shape{300, 56, 9}, Shape{40, 30, 33}, Shape{2100, 6, 5}}) {
        const BlockSums sums = drawnSums(shape.blocks, shape.width, 3);
        const std::vector<SumsRatio> ratios = pairRatios(shape.width);
        // One thread with portable vectors is the reference that the other combinations must match
        // to the last bit.
        const auto one = bootstrapIntervals(sums, ratios, shape.replicates, 7, 1, BootstrapVectors::kPortable);
        for (const std::size_t threads : {1u, 2u, 8u}) {
            for (const BootstrapVectors vectors : {BootstrapVectors::kWidest, BootstrapVectors::kPortable}) {
                const auto got = bootstrapIntervals(sums, ratios, shape.replicates, 7, threads, vectors);
                ASSERT_EQ(got.size(), ratios.size());
                for (std::size_t k = 0; k < ratios.size(); ++k) {
                    ASSERT_TRUE(one[k] && got[k]);
                    // Finite bounds with some width between them make the equalities below
                    // meaningful; collapsed intervals could agree without showing anything.
                    ASSERT_TRUE(std::isfinite(one[k]->lo) && one[k]->lo < one[k]->hi);
                    EXPECT_EQ(got[k]->lo, one[k]->lo)
                        << shape.blocks << " x " << shape.width << ", " << threads << " threads, ratio " << k;
                    EXPECT_EQ(got[k]->hi, one[k]->hi)
                        << shape.blocks << " x " << shape.width << ", " << threads << " threads, ratio " << k;
                }
            }
        }
    }
}

// Two blocks: a replicate draws one block twice (a quarter of the
// replicates each) or each once, so the 2.5% and 97.5% quantiles are the
// two blocks' own ratios exactly; one block: every replicate is that block.
TEST(Bootstrap, TwoBlocksGiveTheirOwnRatiosAsTheBounds) {
    BlockSums two(4, 1);
    // Columns 0 and 1 give 3/8 and 5/7, columns 2 and 3 give 1/5 and 4/9. Drawing each block once
    // gives (3 + 5) / (8 + 7) = 0.533 for the first ratio, between the blocks' own values, so the
    // extremes come from drawing one block twice.
    const double blocks[2][4] = {{3.0, 8.0, 1.0, 5.0}, {5.0, 7.0, 4.0, 9.0}};
    for (std::uint64_t b = 0; b < 2; ++b) std::copy(blocks[b], blocks[b] + 4, two.rowFor(b));
    const SumsRatio ratios[] = {{0, 1, false}, {2, 3, true}};
    // Of 1000 replicates about 250 sit at each extreme, far more than the 25 or so that lie beyond
    // a 2.5% quantile, so the bounds do not hang on the seed in practice.
    const auto got = bootstrapIntervals(two, ratios, 1000, 11, 1);
    ASSERT_TRUE(got[0] && got[1]);
    EXPECT_EQ(got[0]->lo, 3.0 / 8.0);
    EXPECT_EQ(got[0]->hi, 5.0 / 7.0);
    // Taking one minus the ratio turns the order round: the block with the larger quotient, 4/9,
    // now gives the lower bound.
    EXPECT_EQ(got[1]->lo, 1.0 - 4.0 / 9.0);
    EXPECT_EQ(got[1]->hi, 1.0 - 1.0 / 5.0);
    BlockSums one(4, 1);
    std::copy(blocks[1], blocks[1] + 4, one.rowFor(0));
    const auto alone = bootstrapIntervals(one, ratios, 50, 11, 1);
    // The only block is drawn in every replicate, so the two bounds coincide at its ratio.
    ASSERT_TRUE(alone[0]);
    EXPECT_EQ(alone[0]->lo, 5.0 / 7.0);
    EXPECT_EQ(alone[0]->hi, 5.0 / 7.0);
}

// The percentile interval of a ratio of sums over independent blocks holds
// the true ratio in about 95% of data sets: 400 sets of 150 blocks whose
// numerator is 0.3 times the denominator plus noise. Resampling fewer or
// more blocks than there are, or quantiles at other levels, moves the
// coverage out of these bounds.
TEST(Bootstrap, IntervalsCoverTheTrueRatioAtAboutTheirLevel) {
    // The seeds are fixed, so the count of covering intervals is the same on each run with a given
    // standard library.
    std::mt19937_64 rng(2026);
    std::uniform_real_distribution<double> uniform(1.0, 2.0);
    std::normal_distribution<double> noise(0.0, 0.2);
    const SumsRatio ratio{0, 1, false};
    int covered = 0;
    constexpr int kSets = 400;
    for (int set = 0; set < kSets; ++set) {
        BlockSums sums(2, 1);
        for (std::uint64_t b = 0; b < 150; ++b) {
            double* row = sums.rowFor(b);
            row[1] = uniform(rng);
            row[0] = 0.3 * row[1] + noise(rng);
        }
        // Each data set resamples with its own seed, so the same pattern of drawn blocks is not
        // reused across the 400 sets.
        const std::optional<PercentileInterval> interval = bootstrapIntervals(sums, {&ratio, 1}, 400, 100 + set, 1)[0];
        // A set without an interval counts as not covering.
        if (interval && interval->lo <= 0.3 && 0.3 <= interval->hi) ++covered;
    }
    // At 95% about 380 of 400 sets cover, with a standard deviation of sqrt(400 * 0.95 * 0.05),
    // about 4.4. The bounds 368 and 394 lie roughly three of those away, at 92% and 98.5%.
    EXPECT_GE(covered, 368) << "of " << kSets;
    EXPECT_LE(covered, 394) << "of " << kSets;
}

TEST(Bootstrap, AColumnNotFiniteInABlockHasNoInterval) {
    BlockSums sums = drawnSums(50, 4, 5);
    // Block 17 gets an infinite denominator in the first pair. The second pair uses columns 2 and
    // 3 and must keep its interval, so one bad column may not spoil the others.
    sums.rowFor(17)[1] = std::numeric_limits<double>::infinity();
    const std::vector<SumsRatio> ratios = pairRatios(4);
    const auto got = bootstrapIntervals(sums, ratios, 200, 7, 1);
    EXPECT_FALSE(got[0]);
    ASSERT_TRUE(got[1]);
    EXPECT_TRUE(std::isfinite(got[1]->lo) && std::isfinite(got[1]->hi));
}

// ------------------------------------------------------------ the summary of a run

// A sample of `pops` populations, the last one fixed for A everywhere; the
// others drawn with their own allele frequencies and some inbreeding, with
// a third allele (the gap) and missing genotypes now and then.
std::string drawnSample(unsigned seed, int pops, int perPop, int sites) {
    // All draws come from one generator in site order, so with the other arguments equal a longer
    // sample begins with the same genotypes as a shorter one.
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<std::string> sequences(static_cast<std::size_t>(pops * perPop));
    for (int s = 0; s < sites; ++s) {
        const double base = 0.1 + 0.8 * uniform(rng);
        for (int p = 0; p < pops; ++p) {
            // Each population's frequency of G lies within 0.1 of the site's base. The clamp keeps
            // it off 0 and 1, where the site would be sure to have a single allele in that
            // population.
            const double q = std::clamp(base + 0.2 * (uniform(rng) - 0.5), 0.02, 0.98);
            // Population 0 mates at random, population 1 has an inbreeding coefficient of 0.1,
            // population 2 of 0.2, and so on up to the fixed one.
            const double inbreeding = 0.1 * p;
            for (int i = 0; i < perPop; ++i) {
                char symbol = 'A';
                if (p == pops - 1) {
                    symbol = 'A';
                } else if (uniform(rng) < 0.03) {
                    symbol = 'N';
                } else if (uniform(rng) < 0.02) {
                    symbol = '1';  // A and the gap
                } else if (uniform(rng) < inbreeding) {
                    // An inbred genotype takes both alleles from a single draw, so it is a
                    // homozygote by construction. This lowers the heterozygotes to 2q(1 - q)(1 -
                    // F).
                    symbol = uniform(rng) < q ? 'G' : 'A';
                } else {
                    // Two separate draws give a random-mating genotype; R is the code for A
                    // together with G.
                    const bool g1 = uniform(rng) < q, g2 = uniform(rng) < q;
                    symbol = g1 && g2 ? 'G' : (g1 || g2 ? 'R' : 'A');
                }
                // Sites are the outer loop, so each individual gains one symbol per site and all
                // sequences end with the same length.
                sequences[static_cast<std::size_t>(p * perPop + i)] += symbol;
            }
        }
    }
    // The text is a title line, the numbers of individuals and sites, the positions 1, 3, 5 and so
    // on in rising order, then one line per individual that starts with its population's label.
    std::string text = "summary\n" + std::to_string(pops * perPop) + " " + std::to_string(sites) + "\n";
    for (int s = 0; s < sites; ++s) text += std::to_string(s * 2 + 1) + " ";
    text += "\n";
    for (int p = 0; p < pops; ++p) {
        for (int i = 0; i < perPop; ++i) {
            text.append("P").append(std::to_string(p)).append(" ");
            text.append(sequences[static_cast<std::size_t>(p * perPop + i)]).append("\n");
        }
    }
    return text;
}

struct RunTexts {
    std::string pops, sites, summary;
};

// One run feeds all three sinks, so the summary can be checked against population and site tables
// made from the same pass over the data.
RunTexts runSummary(const std::string& sample, const SummaryOptions& summary, std::size_t threads = 1,
                    std::size_t blockSites = 64) {
    std::istringstream in(sample);
    SampleFileSource source(in, {}, threads);
    // This is the number of sites the source passes on at a time, which is separate from the
    // summary's own block length in SummaryOptions.
    source.setBlockSites(blockSites);
    std::ostringstream pops, sites, text;
    StreamTextOutput popsOut(pops), sitesOut(sites), summaryOut(text);
    PopulationTableSink popSink(popsOut);
    SiteTableSink siteSink(sitesOut);
    SummaryTableSink summarySink(summaryOut, summary);
    AnalysisOptions options;
    options.threads = threads;
    // The analysis and the summary are given the same choice about exact tests, so the summary
    // does not wait for p values that were not asked for.
    options.exactTests = summary.exactTests;
    const AnalysisOutcome outcome = runAnalysis(source, {&popSink, &siteSink, &summarySink}, options);
    // An ASSERT macro returns without a value and so cannot be used in a function that returns the
    // texts.
    EXPECT_TRUE(outcome.ok());
    return {pops.str(), sites.str(), text.str()};
}

// A tab-separated table by column name; NA reads as NaN.
class Table {
public:
    // The first line maps column names to positions and the other lines become rows, so the tests
    // do not depend on the order of the columns.
    explicit Table(const std::string& text) {
        std::istringstream in(text);
        std::string line;
        bool header = true;
        while (std::getline(in, line)) {
            std::vector<std::string> fields;
            std::istringstream row(line);
            std::string field;
            while (std::getline(row, field, '\t')) fields.push_back(field);
            if (header) {
                for (std::size_t i = 0; i < fields.size(); ++i) columns_[fields[i]] = i;
                header = false;
            } else {
                rows_.push_back(std::move(fields));
            }
        }
    }
    std::size_t size() const { return rows_.size(); }
    // Both lookups use at(), so a misspelt column or a row beyond the end throws and fails the
    // test instead of reading stray memory.
    const std::string& text(std::size_t row, const std::string& column) const { return rows_.at(row).at(columns_.at(column)); }
    double value(std::size_t row, const std::string& column) const {
        const std::string& field = text(row, column);
        // A label such as P0 would read as 0 here, since strtod gives 0 for text that is not a
        // number; labels have to be read with text().
        return field == "NA" ? std::nan("") : std::strtod(field.c_str(), nullptr);
    }

private:
    std::map<std::string, std::size_t> columns_;
    std::vector<std::vector<std::string>> rows_;
};

// What a user would sum from the population table for one population (or
// every population when `pop` is empty).
struct HandSums {
    // The plain sums take in all rows chosen; those whose names begin with poly, and the lists of
    // p values, take just the rows with two or more alleles.
    std::uint64_t sites = 0, polymorphic = 0, p05 = 0;
    double n = 0, het = 0, eHet = 0, polyHet = 0, polyEHet = 0;
    double wcB = 0, wcC = 0;  // Weir & Cockerham within the population, r = 1
    std::vector<double> p, lnExact, lnDeficit, lnExcess;
};

HandSums sumsFromTable(const Table& pops, const std::string& pop) {
    HandSums h;
    for (std::size_t r = 0; r < pops.size(); ++r) {
        if (!pop.empty() && pops.text(r, "pop") != pop) continue;
        ++h.sites;
        h.n += pops.value(r, "n");
        h.het += pops.value(r, "n_het");
        h.eHet += pops.value(r, "e_het");
        // b = (n hs - (2n - 1)/(2n) n ho) / (n - 1), c = n ho / n, over the
        // sites where b + c is not 0 and n is not 1.
        const double n = pops.value(r, "n"), ho = pops.value(r, "ho"), hs = pops.value(r, "hs");
        // With n = 10, ho = 0.4 and hs = 0.5, b = (5 - 0.95 * 4) / 9 = 0.133 and c = 0.4, so f = b
        // / (b + c) = 0.25. Keep the form of the expressions: n * ho / n may differ from ho in the
        // last bit, and the resulting f is compared exactly.
        const double b = (n * hs - (2 * n - 1) / (2 * n) * (n * ho)) / (n - 1), c = n * ho / n;
        // For n = 1 the division by n - 1 above has no usable result, and this condition throws it
        // away. A site with one allele has b and c both 0 and adds nothing.
        if (n > 1 && b + c != 0) {
            h.wcB += b;
            h.wcC += c;
        }
        // Sites with one allele have counted towards n, ho and hs above, but they carry no test
        // and no information for fis.
        if (pops.value(r, "n_alleles") < 2) continue;
        ++h.polymorphic;
        h.polyHet += pops.value(r, "n_het");
        h.polyEHet += pops.value(r, "e_het");
        const double p = pops.value(r, "p_exact");
        h.p.push_back(p);
        if (p < 0.05) ++h.p05;
        // The printed -log10 p becomes ln p through ln 10, for example 3 becomes -6.908. It stays
        // usable for a p value too small to print as a nonzero number.
        h.lnExact.push_back(-pops.value(r, "mlog10_p_exact") * std::numbers::ln10);
        h.lnDeficit.push_back(std::log(pops.value(r, "p_deficit")));
        h.lnExcess.push_back(std::log(pops.value(r, "p_excess")));
    }
    return h;
}

void expectTestsAsByHand(const Table& summary, std::size_t row, const HandSums& h) {
    EXPECT_EQ(summary.value(row, "n_tested"), static_cast<double>(h.p.size()));
    EXPECT_EQ(summary.value(row, "n_p05"), static_cast<double>(h.p05));
    // With no p values the lambda is never called, so the division by a size of 0 does not arise.
    const auto bonferroni = static_cast<double>(
        std::count_if(h.p.begin(), h.p.end(), [&](double v) { return v < 0.05 / static_cast<double>(h.p.size()); }));
    EXPECT_EQ(summary.value(row, "n_bonferroni"), bonferroni);
    EXPECT_EQ(summary.value(row, "n_fdr05"), static_cast<double>(bhOverAll(h.p)));
    // NaN needs its own branch because EXPECT_NEAR fails on it even when both sides are NaN. The
    // other comparisons allow for rounding, as the logs are taken here from printed values.
    const auto near = [](double got, double expected) {
        if (std::isnan(expected)) {
            EXPECT_TRUE(std::isnan(got)) << got;  // nothing tested
        } else {
            EXPECT_NEAR(got, expected, 1e-12 * std::max(1.0, std::abs(expected)));
        }
    };
    near(summary.value(row, "mlog10_p_global"), fisherCombine(h.lnExact).mlog10P);
    near(summary.value(row, "mlog10_p_deficit"), fisherCombine(h.lnDeficit).mlog10P);
    near(summary.value(row, "mlog10_p_excess"), fisherCombine(h.lnExcess).mlog10P);
}

TEST(PopulationSummary, PointEstimatesAreTheTablesSummedByHand) {
    const std::string sample = drawnSample(21, 4, 12, 60);
    const RunTexts texts = runSummary(sample, {});
    const Table pops(texts.pops), sites(texts.sites), summary(texts.summary);
    // Four populations and the pooled row, which comes last.
    ASSERT_EQ(summary.size(), 5u);
    ASSERT_TRUE(texts.summary.starts_with(kSummaryColumns));
    for (std::size_t p = 0; p < 4; ++p) {
        const std::string label = std::string("P").append(std::to_string(p));
        SCOPED_TRACE(label);
        ASSERT_EQ(summary.text(p, "pop"), label);
        const HandSums h = sumsFromTable(pops, label);
        EXPECT_EQ(summary.value(p, "n_individuals"), 12.0);
        EXPECT_EQ(summary.value(p, "n_sites"), static_cast<double>(h.sites));
        EXPECT_EQ(summary.value(p, "n_polymorphic"), static_cast<double>(h.polymorphic));
        EXPECT_EQ(summary.value(p, "mean_n"), h.n / static_cast<double>(h.sites));
        EXPECT_EQ(summary.value(p, "ho"), h.het / h.n);
        // Equality here is to the last bit. The sums of e_het are of fractions, so adding the
        // sites in another order, or printing the table with fewer digits, could break it.
        EXPECT_EQ(summary.value(p, "hs"), h.eHet / h.n);
        // The last population is fixed for A, so both of its sums over polymorphic sites are 0 and
        // 1 - 0 / 0 has no value to compare.
        if (p < 3) {
            EXPECT_EQ(summary.value(p, "fis"), 1.0 - h.polyHet / h.polyEHet);
            EXPECT_GT(h.p05, 0u) << "the inbred populations should depart";
        }
        expectTestsAsByHand(summary, p, h);
        if (p < 3) {
            EXPECT_EQ(summary.value(p, "f"), h.wcB / (h.wcB + h.wcC));
            EXPECT_LT(summary.value(p, "f_lo"), summary.value(p, "f"));
            EXPECT_GT(summary.value(p, "f_hi"), summary.value(p, "f"));
        } else {
            EXPECT_EQ(summary.text(p, "f"), "NA") << "fixed everywhere: no site has a b + c";
        }
        for (const char* pooledOnly : {"fst", "fst_lo", "fst_hi"}) {
            EXPECT_EQ(summary.text(p, pooledOnly), "NA") << pooledOnly;
        }
    }
    // The inbred populations (F = 0.1 p, 12 individuals): f near their F,
    // fis below it by about (1 + F)(1 - F)/(2n).
    EXPECT_NEAR(summary.value(2, "f"), 0.2, 0.08);
    // With F = 0.2 and n = 12 the expected gap is 1.2 * 0.8 / 24 = 0.04.
    EXPECT_LT(summary.value(2, "fis"), summary.value(2, "f"));

    // The pooled row: every population-site, the report's overall Fis and
    // f, and theta from the site table's variance components.
    const std::size_t all = 4;
    EXPECT_EQ(summary.text(all, "pop"), kPooledLabel);
    EXPECT_EQ(summary.value(all, "n_individuals"), 48.0);
    // An empty name chooses the rows of all populations, so a site counts once per population
    // here, whereas n_sites further down counts it once.
    const HandSums h = sumsFromTable(pops, "");
    EXPECT_EQ(summary.value(all, "ho"), h.het / h.n);
    EXPECT_EQ(summary.value(all, "hs"), h.eHet / h.n);
    expectTestsAsByHand(summary, all, h);
    double fisHs = 0, hs = 0, wcA = 0, wcTotal = 0, totalN = 0;
    std::uint64_t genotyped = 0, polymorphic = 0;
    for (std::size_t r = 0; r < sites.size(); ++r) {
        if (sites.value(r, "n_pops") == 0) continue;
        ++genotyped;
        totalN += sites.value(r, "n");
        if (sites.value(r, "n_alleles") >= 2) ++polymorphic;
        const double fis = sites.value(r, "fis");
        // Weighting a site's fis by hs turns it into hs - ho, so the quotient of the two sums is a
        // ratio of sums and not a mean of ratios. A site whose fis is not finite adds nothing to
        // the numerator.
        if (std::isfinite(fis)) fisHs += fis * sites.value(r, "hs_within");
        hs += sites.value(r, "hs_within");
        const double a = sites.value(r, "wc_a"), b = sites.value(r, "wc_b"), c = sites.value(r, "wc_c");
        // Theta also takes its components summed over sites before dividing, so sites with little
        // variation weigh little.
        wcA += a;
        wcTotal += a + b + c;
    }
    EXPECT_EQ(summary.value(all, "n_sites"), static_cast<double>(genotyped));
    EXPECT_EQ(summary.value(all, "n_polymorphic"), static_cast<double>(polymorphic));
    EXPECT_EQ(summary.value(all, "mean_n"), totalN / static_cast<double>(genotyped));
    EXPECT_EQ(summary.value(all, "fis"), fisHs / hs);
    EXPECT_EQ(summary.value(all, "fst"), wcA / wcTotal);
    const testing::Analysis analysis = testing::analyse(sample);
    EXPECT_EQ(summary.value(all, "fis"), analysis.site.overall.fis);
    EXPECT_EQ(summary.value(all, "f"), analysis.site.overall.f);
}

TEST(PopulationSummary, APopulationWithoutPolymorphicSitesHasNoFis) {
    const RunTexts texts = runSummary(drawnSample(5, 3, 8, 30), {});
    const Table summary(texts.summary);
    const std::size_t fixed = 2;
    EXPECT_EQ(summary.text(fixed, "n_sites"), "30");
    EXPECT_EQ(summary.text(fixed, "n_polymorphic"), "0");
    EXPECT_EQ(summary.text(fixed, "ho"), "0");
    EXPECT_EQ(summary.text(fixed, "hs"), "0");
    for (const char* column : {"fis", "fis_lo", "fis_hi", "mlog10_p_global", "mlog10_p_deficit", "mlog10_p_excess"}) {
        EXPECT_EQ(summary.text(fixed, column), "NA") << column;
    }
    // The tests were run but had nothing to test, so the counts are 0. NA in these columns is kept
    // for runs without exact tests.
    for (const char* column : {"n_tested", "n_p05", "n_bonferroni", "n_fdr05"}) {
        EXPECT_EQ(summary.text(fixed, column), "0") << column;
    }
    // Shows that the NA fields above come from the fixed population and not from intervals missing
    // throughout.
    EXPECT_NE(summary.text(0, "fis_lo"), "NA");
}

TEST(PopulationSummary, IntervalsHoldTheEstimateAndShrinkAsSitesAreAdded) {
    std::vector<double> widths[4];
    // The two samples share a seed, so the first 40 sites of the long one are those of the short
    // one.
    for (const int sites : {40, 640}) {
        const Table summary(runSummary(drawnSample(8, 3, 20, sites), {}).summary);
        for (std::size_t row = 0; row < 4; ++row) {
            if (row == 2) continue;  // the fixed population
            for (const std::string& name : {std::string("fis"), std::string("f"), std::string("fst")}) {
                // Fst compares populations, so it has a value just in the pooled row, which is row
                // 3 here.
                if (row != 3 && name == "fst") continue;
                const double estimate = summary.value(row, name);
                const double lo = summary.value(row, name + "_lo"), hi = summary.value(row, name + "_hi");
                EXPECT_LE(lo, estimate) << sites << " sites, row " << row << ", " << name;
                EXPECT_GE(hi, estimate) << sites << " sites, row " << row << ", " << name;
                if (name == "fis") widths[row].push_back(hi - lo);
            }
        }
    }
    for (const std::size_t row : {0u, 1u, 3u}) {
        ASSERT_EQ(widths[row].size(), 2u);
        // Sixteen times the sites: about a quarter of the width.
        EXPECT_LT(widths[row][1], 0.5 * widths[row][0]) << "row " << row;
    }
}

TEST(PopulationSummary, WithoutReplicatesTheIntervalsAreNaAndTheEstimatesTheSame) {
    const std::string sample = drawnSample(13, 3, 10, 50);
    const Table with(runSummary(sample, {}).summary);
    SummaryOptions none;
    none.bootstrap = 0;
    const Table without(runSummary(sample, none).summary);
    for (std::size_t row = 0; row < 4; ++row) {
        for (const char* column : {"fis_lo", "fis_hi", "f_lo", "f_hi", "fst_lo", "fst_hi"}) {
            EXPECT_EQ(without.text(row, column), "NA") << row << " " << column;
        }
        // The columns are compared as text, so leaving out the bootstrap may not change even the
        // last digit of an estimate.
        for (const char* column : {"n_sites", "mean_n", "ho", "hs", "fis", "n_fdr05", "mlog10_p_global", "f", "fst"}) {
            EXPECT_EQ(without.text(row, column), with.text(row, column)) << row << " " << column;
        }
    }
    EXPECT_NE(with.text(3, "fst_lo"), "NA");
}

TEST(PopulationSummary, WithoutExactTestsTheirColumnsAreNa) {
    SummaryOptions options;
    options.exactTests = false;
    const Table summary(runSummary(drawnSample(13, 2, 10, 20), options).summary);
    for (std::size_t row = 0; row < 3; ++row) {
        for (const char* column : {"n_tested", "n_p05", "n_bonferroni", "n_fdr05", "mlog10_p_global"}) {
            EXPECT_EQ(summary.text(row, column), "NA") << row << " " << column;
        }
        // The frequencies do not depend on the tests and must still be printed.
        EXPECT_NE(summary.text(row, "ho"), "NA");
    }
}

// With at most 8 blocks kept, 300 sites in blocks of 5 merge three times
// (to blocks of 40): the point estimates stay those of unmerged blocks, and
// the bytes are the same for any threads and any cut of the pipeline's
// blocks.
TEST(PopulationSummary, MergedBlocksKeepTheEstimatesAndTheSameBytesForAnyThreads) {
    const std::string sample = drawnSample(17, 4, 9, 300);
    SummaryOptions merged;
    // 300 sites make 60 blocks of 5; the merges take them to 30, 15 and then 8, which is the most
    // allowed.
    merged.block = 5;
    merged.maxBlocks = 8;
    const RunTexts one = runSummary(sample, merged, 1, 64);
    const Table unmerged(runSummary(sample, {}).summary), got(one.summary);
    for (std::size_t row = 0; row < 5; ++row) {
        for (const char* column : {"n_sites", "mean_n", "ho", "hs", "fis", "n_p05", "n_fdr05", "mlog10_p_excess", "f", "fst"}) {
            EXPECT_EQ(got.text(row, column), unmerged.text(row, column)) << row << " " << column;
        }
    }
    EXPECT_NE(got.text(0, "fis_lo"), unmerged.text(0, "fis_lo")) << "the intervals should come from other blocks";
    for (const std::size_t threads : {2u, 8u}) {
        // Pipeline blocks of 7 sites do not line up with summary blocks of 5: the first covers
        // summary block 0 and part of block 1, so sums have to be carried across the cuts.
        for (const std::size_t blockSites : {1u, 7u, 64u}) {
            EXPECT_EQ(runSummary(sample, merged, threads, blockSites).summary, one.summary)
                << threads << " threads, blocks of " << blockSites;
        }
    }
}

TEST(PopulationSummary, AccumulatorKeepsItsBlocksBounded) {
    const testing::Analysis analysis = testing::analyse(drawnSample(3, 2, 6, 100));
    std::vector<PopulationInfo> populations(3);
    BlockStats block;
    // The statistics have to be computed before the tails and components, which work on the block
    // filled here.
    computeBlockStats(analysis.sample.tally, 0, analysis.sample.nSites(), block);
    computeBlockTailsAndComponents(block);
    SummaryOptions options;
    // Sixteen is below the 20 blocks an interval needs, so this limit brings out both notes
    // checked at the end.
    options.maxBlocks = 16;
    options.exactTests = false;
    SummaryAccumulator sums(populations, options);
    // The same 100 sites again and again, as sites 0 ... 999.
    for (std::uint64_t first = 0; first < 1000; first += 100) sums.add(block, first);
    const PopulationSummary summary = sums.result(1);
    EXPECT_LE(summary.blocks, 16u);
    // Blocks of 32 sites would still number 32, while 64 sites give 1000 / 64, rounded up to 16,
    // which just fits.
    EXPECT_EQ(summary.sitesPerBlock, 64u);  // 1000 sites: 1 -> 2 -> ... -> 64
    // Merging may lengthen the blocks but must not lose sites.
    EXPECT_EQ(summary.rows[0].nSites, 1000u);
    // Said in notes: the blocks are longer than asked, and too few.
    ASSERT_EQ(summary.notes.size(), 2u);
    EXPECT_EQ(summary.notes[0],
              "the summary's intervals resample blocks of 64 sites, not --block 1: more than 16 "
              "blocks would not fit, so neighbouring blocks were merged");
    EXPECT_EQ(summary.notes[1],
              "the summary's intervals are NA: the sites make 16 blocks of 64 sites, fewer than the "
              "20 whose resamples make a 95% interval (more sites are needed)");
}

// ------------------------------------------------------------ the table's fields

// The writer of the rows: a value not estimable (empty) prints NA, as does
// one that arithmetic left not finite; every finite value prints as itself,
// 9999 too; the test columns without tests and fst outside the pooled row
// are NA whatever the row holds.
TEST(SummaryTable, EmptyAndNotFiniteValuesAreNaAndFiniteOnesThemselves) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    PopulationSummary summary;
    summary.replicates = 1000;
    summary.sitesPerBlock = 1;
    summary.seed = 0x10;
    // This reference is for use before the second emplace_back, which may move the rows; the first
    // row is therefore filled completely before the pooled one is added.
    SummaryRow& population = summary.rows.emplace_back();
    population.label = "YRI";
    population.nIndividuals = 9999;
    population.nSites = 7;
    population.meanN = 9999.0;
    population.hs = std::numeric_limits<double>::quiet_NaN();
    population.fis = 0.5;
    // The bounds are judged one by one: the infinite lower bound prints NA while the upper one
    // prints 0.75.
    population.fisInterval = PercentileInterval{-kInf, 0.75};
    population.tested = true;
    population.nTested = 7;
    population.mlog10Global = kInf;
    // 9999 stands in several fields to show that no finite number is taken as a marker for a
    // missing value.
    population.mlog10Deficit = 9999.0;
    population.f = -0.25;
    population.fst = 0.125;  // not the pooled row: not printed
    population.fstInterval = PercentileInterval{0.0, 0.25};
    SummaryRow& pooled = summary.rows.emplace_back();
    pooled.label = kPooledLabel;
    pooled.ho = 0.0;
    pooled.nTested = 3;  // without tests: not printed
    pooled.mlog10Global = 1.5;
    // The interval is set without its estimate, so f prints NA between fields that do not depend
    // on it: f_lo and f_hi still print their values.
    pooled.fInterval = PercentileInterval{0.125, 0.5};
    pooled.pooled = true;
    pooled.fst = 9999.0;
    TextBuffer text(1 << 12);
    putSummaryTable(summary, text);
    const Table table{std::string(text.text())};
    ASSERT_EQ(table.size(), 2u);
    struct Cell {
        std::size_t row;
        const char* column;
        const char* text;
    };
    for (const Cell& cell : std::vector<Cell>{
             {0, "n_individuals", "9999"},
             {0, "n_sites", "7"},
             {0, "mean_n", "9999"},
             {0, "ho", "NA"},
             {0, "hs", "NA"},
             {0, "fis", "0.5"},
             {0, "fis_lo", "NA"},
             {0, "fis_hi", "0.75"},
             {0, "n_tested", "7"},
             {0, "n_p05", "0"},
             {0, "mlog10_p_global", "NA"},
             {0, "mlog10_p_deficit", "9999"},
             {0, "mlog10_p_excess", "NA"},
             {0, "f", "-0.25"},
             {0, "f_lo", "NA"},
             {0, "f_hi", "NA"},
             {0, "fst", "NA"},
             {0, "fst_lo", "NA"},
             {0, "fst_hi", "NA"},
             {0, "seed", "0x0000_0000_0000_0010"},
             {1, "mean_n", "NA"},
             {1, "ho", "0"},
             {1, "fis", "NA"},
             {1, "fis_lo", "NA"},
             {1, "n_tested", "NA"},
             {1, "mlog10_p_global", "NA"},
             {1, "f", "NA"},
             {1, "f_lo", "0.125"},
             {1, "f_hi", "0.5"},
             {1, "fst", "9999"},
             {1, "fst_lo", "NA"},
             {1, "fst_hi", "NA"},
         }) {
        // The expected fields are strings, so the spelling is checked as well as the value: 9999.0
        // must print as 9999, and the seed as sixteen hexadecimal digits in groups of four.
        EXPECT_EQ(table.text(cell.row, cell.column), cell.text) << "row " << cell.row << ", " << cell.column;
    }
}

}  // namespace
}  // namespace nuvex
