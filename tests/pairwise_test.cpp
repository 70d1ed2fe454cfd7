// Pairwise Fst: the per-pair sums against an exact computation in
// fractions from the genotype counts, the limiting cases of both
// estimators, the block jackknife, and the table's text.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>
#include <string>
#include <vector>

#include "format/text_buffer.h"
#include "report/tables/pairwise_table.h"
#include "stats/pairwise/block_jackknife.h"
#include "stats/pairwise/pairwise_fst.h"
#include "stats/pop_site_stats.h"

namespace nuvex {
namespace {

// The table's header as its readers know it.
constexpr std::string_view kPairwiseColumns =
    "pop1\tpop2\tn_sites\tfst_wc\tfst_wc_lo\tfst_wc_hi\tfst_hudson\tfst_hudson_lo\tfst_hudson_hi\n";

// Cross products of numerators and denominators can outgrow 64 bits before a fraction is reduced,
// so the arithmetic uses the 128-bit integer of GCC and Clang; __extension__ keeps pedantic builds
// from warning about the non-standard type.
__extension__ typedef __int128 Wide;

// An exact fraction, small enough for samples of a few dozen individuals.
struct Fraction {
    Wide num = 0;
    Wide den = 1;

    // Being implicit, it lets the operators below return a braced pair, and every result is
    // reduced at once, which keeps the next products small.
    Fraction(Wide n = 0, Wide d = 1) : num(n), den(d) { normalise(); }
    // Moves the sign to the numerator and divides by the greatest common divisor, found by
    // Euclid's method: 6/-8 becomes -6/8, the divisor is 2, and -3/4 is left. For a zero numerator
    // the divisor is den itself, so zero is stored as 0/1.
    void normalise() {
        if (den < 0) num = -num, den = -den;
        Wide a = num < 0 ? -num : num, b = den;
        while (b != 0) {
            const Wide t = a % b;
            a = b;
            b = t;
        }
        if (a > 1) num /= a, den /= a;
    }
    friend Fraction operator+(Fraction x, Fraction y) { return {x.num * y.den + y.num * x.den, x.den * y.den}; }
    friend Fraction operator-(Fraction x, Fraction y) { return {x.num * y.den - y.num * x.den, x.den * y.den}; }
    friend Fraction operator*(Fraction x, Fraction y) { return {x.num * y.num, x.den * y.den}; }
    // y must not be zero. A negative y gives a negative denominator, which normalise() turns
    // round.
    friend Fraction operator/(Fraction x, Fraction y) { return {x.num * y.den, x.den * y.num}; }
    // Rounding enters only here, so a test should finish its sums and ratios as fractions and
    // convert last.
    double value() const { return static_cast<double>(num) / static_cast<double>(den); }
};

// A population at a site as its individuals' pairs of alleles (1 ... 5).
using Genotypes = std::vector<std::pair<int, int>>;

// Tallies the individuals by genotype symbol, looked up from the two alleles. Slot 0 is the one
// for missing calls, so it is set from the argument and not from the genotypes.
GenotypeCounts countsOf(const Genotypes& genotypes, std::uint32_t missing = 0) {
    GenotypeCounts c{};
    for (const auto& [u, v] : genotypes) ++c[kSymbolOfPair[static_cast<std::size_t>(u)][static_cast<std::size_t>(v)]];
    c[0] = missing;
    return c;
}

// Sums over the sites of one pair, kept as separate numerators and denominators because both
// estimators are ratios of sums: Weir & Cockerham's is wcA / wcTotal and Hudson's is 1 - hw / hb.
// While anyWc is false, wcTotal is still zero and must not be divided by.
struct ExactPair {
    Fraction wcA, wcTotal, hw, hb;
    std::uint64_t sites = 0;
    bool anyWc = false;
};

// Weir & Cockerham (1984) with r = 2 and Hudson's heterozygosities, from
// first principles: allele counts and heterozygous carriers of each allele.
void addExact(ExactPair& e, const Genotypes& one, const Genotypes& two) {
    const Genotypes* pops[2] = {&one, &two};
    Wide n[2] = {static_cast<Wide>(one.size()), static_cast<Wide>(two.size())};
    // Without a genotyped individual on both sides there are no frequencies to compare, and the
    // divisions by 2n below would be by zero. The site is left out of the count too.
    if (n[0] == 0 || n[1] == 0) return;
    // Alleles run from 1 to 5, so index 0 stays unused.
    Fraction p[2][6], het[2][6];
    int states = 0;
    for (int u = 1; u <= 5; ++u) {
        Wide copies[2] = {0, 0};
        for (int i = 0; i < 2; ++i) {
            Wide carriers = 0;
            for (const auto& [x, y] : *pops[i]) {
                // A homozygote adds two copies of its allele and no carrier; a heterozygote adds
                // one copy and one carrier to each of its two alleles.
                copies[i] += (x == u) + (y == u);
                carriers += x != y && (x == u || y == u);
            }
            p[i][u] = Fraction(copies[i], 2 * n[i]);
            // This is a number of individuals, not a frequency: hbar divides the two populations'
            // carriers by the total sample later.
            het[i][u] = Fraction(carriers);
        }
        states += copies[0] + copies[1] > 0;
    }
    // A site with one allele across both populations carries no information on the pair, so it
    // returns before it is counted.
    if (states < 2) return;
    ++e.sites;
    Fraction h[2];
    for (int i = 0; i < 2; ++i) {
        Fraction sq;
        for (int u = 1; u <= 5; ++u) sq = sq + p[i][u] * p[i][u];
        // The factor 2n / (2n - 1) corrects for drawing two gene copies without replacement. One
        // heterozygous individual has squares summing to 1/2, so h is 1/2 * 2/1 = 1: its two
        // copies differ for certain.
        h[i] = (Fraction(1) - sq) * Fraction(2 * n[i], 2 * n[i] - 1);
    }
    e.hw = e.hw + (h[0] + h[1]) * Fraction(1, 2);
    Fraction shared;
    for (int u = 1; u <= 5; ++u) shared = shared + p[0][u] * p[1][u];
    // One minus the chance that a gene copy from each population is the same allele. The copies
    // come from different samples, so no sample-size correction applies.
    e.hb = e.hb + (Fraction(1) - shared);
    const Fraction nbar(n[0] + n[1], 2);
    // The mean sample is 1 only with one individual on each side, and the terms below divide by
    // nbar - 1. Hudson's sums and the site count are already updated, so such a site still counts
    // for them. Comparing num with den works because fractions are kept reduced.
    if (nbar.num == nbar.den) return;
    e.anyWc = true;
    // The sample size adjusted for unevenness: 8 and 8 give 16 - 128/16 = 8, while 11 and 4 give
    // 15 - 137/15 = 88/15, below their mean of 7.5. The usual divisor r - 1 is 1 here.
    const Fraction nc = Fraction(n[0] + n[1]) - Fraction(n[0] * n[0] + n[1] * n[1], n[0] + n[1]);
    for (int u = 1; u <= 5; ++u) {
        const Fraction pbar = (Fraction(n[0]) * p[0][u] + Fraction(n[1]) * p[1][u]) / (Fraction(2) * nbar);
        const Fraction d0 = p[0][u] - pbar, d1 = p[1][u] - pbar;
        const Fraction s2 = (Fraction(n[0]) * d0 * d0 + Fraction(n[1]) * d1 * d1) / nbar;
        const Fraction hbar = (het[0][u] + het[1][u]) / (Fraction(2) * nbar);
        const Fraction pq = pbar * (Fraction(1) - pbar);
        // The component between populations; b is the one between individuals within a population
        // and c the one within individuals. An allele absent from both samples gives zero in all
        // three, so looping over all five alleles is harmless.
        const Fraction a = nbar / nc * (s2 - (pq - s2 / Fraction(2) - hbar / Fraction(4)) / (nbar - Fraction(1)));
        const Fraction b = nbar / (nbar - Fraction(1)) *
                           (pq - s2 / Fraction(2) - (Fraction(2) * nbar - Fraction(1)) / (Fraction(4) * nbar) * hbar);
        const Fraction c = hbar / Fraction(2);
        e.wcA = e.wcA + a;
        e.wcTotal = e.wcTotal + a + b + c;
    }
}

// Sites of two populations analysed as one block.
struct TwoPopulations {
    std::vector<std::pair<Genotypes, Genotypes>> sites;
    // May be shorter than sites; blockOf takes 0 for the rest. The same number is applied to both
    // populations of a site.
    std::vector<std::uint32_t> missing = {};  // per site, of each population
};

// Lays the block out site by site with the first population before the second, so site s and
// population p are at index 2 * s + p in both counts and pop. Each statistic is computed from the
// counts just pushed, which keeps the two arrays in step.
BlockStats blockOf(const TwoPopulations& in) {
    BlockStats block;
    block.nSites = in.sites.size();
    block.nPopulations = 2;
    for (std::size_t s = 0; s < in.sites.size(); ++s) {
        const std::uint32_t missing = s < in.missing.size() ? in.missing[s] : 0;
        for (const Genotypes* g : {&in.sites[s].first, &in.sites[s].second}) {
            block.counts.push_back(countsOf(*g, missing));
            block.pop.push_back(computePopSiteStats(block.counts.back()));
        }
    }
    return block;
}

// Two populations make one pair, so the result's first row is the whole answer; at() throws if
// there is none.
PairwiseRow analysePair(const TwoPopulations& in) {
    PairwiseAccumulator sums(2, {});
    sums.add(blockOf(in), 0);
    return sums.result().rows.at(0);
}

Genotypes repeat(std::pair<int, int> genotype, std::size_t n) { return Genotypes(n, genotype); }
Genotypes join(Genotypes a, const Genotypes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(PairwiseFst, AgreesWithExactFractions) {
    const std::pair<int, int> AA{1, 1}, AG{1, 3}, GG{3, 3}, AC{1, 2}, CG{2, 3}, CC{2, 2}, AGap{1, 5}, GapGap{5, 5};
    struct Case {
        const char* name;
        TwoPopulations sites;
    };
    const std::vector<Case> cases = {
        {"biallelic, even samples",
         {{{join(repeat(AA, 5), repeat(AG, 3)), join(repeat(GG, 4), repeat(AG, 4))},
           {join(repeat(AG, 6), repeat(GG, 2)), join(repeat(AA, 7), repeat(AG, 1))}}}},
        {"uneven samples and missing genotypes",
         {{{join(repeat(AA, 2), repeat(AG, 9)), join(repeat(GG, 3), repeat(AA, 1))},
           {repeat(AG, 3), join(repeat(AA, 12), repeat(GG, 2))}},
          {3, 0}}},
        {"three and four alleles",
         {{{join(join(repeat(AA, 3), repeat(AC, 2)), repeat(CG, 2)), join(repeat(CC, 4), repeat(AG, 3))},
           {join(repeat(AGap, 4), repeat(GapGap, 1)), join(join(repeat(AC, 2), repeat(CG, 2)), repeat(AGap, 2))}}}},
        {"one-allele sites and a population missing at a site",
         {{{repeat(AA, 6), repeat(AA, 5)},
           {Genotypes{}, join(repeat(AG, 2), repeat(GG, 2))},
           {join(repeat(AA, 4), repeat(AG, 2)), join(repeat(GG, 3), repeat(AG, 3))}}}},
        {"a population of one genotyped individual",
         {{{repeat(AG, 1), join(repeat(AA, 4), repeat(GG, 3))}, {repeat(GG, 1), join(repeat(AG, 5), repeat(AA, 1))}}}},
        {"one individual in each: Hudson only",
         {{{repeat(AG, 1), repeat(GG, 1)}, {join(repeat(AA, 3), repeat(AG, 2)), join(repeat(GG, 2), repeat(AG, 2))}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExactPair exact;
        for (const auto& [one, two] : c.sites.sites) addExact(exact, one, two);
        const PairwiseRow row = analysePair(c.sites);
        // In the case with one-allele sites, the first site is monomorphic and the second lacks a
        // population, so both sides must count 1 site out of 3.
        EXPECT_EQ(row.nSites, exact.sites);
        ASSERT_TRUE(exact.anyWc);
        const double wc = (exact.wcA / exact.wcTotal).value();
        const double hudson = (Fraction(1) - exact.hw / exact.hb).value();
        ASSERT_TRUE(row.fstWc && row.fstHudson);
        // The tolerance is absolute for estimates up to 1 in size and relative beyond that.
        EXPECT_NEAR(*row.fstWc, wc, 1e-12 * std::max(1.0, std::fabs(wc)));
        EXPECT_NEAR(*row.fstHudson, hudson, 1e-12 * std::max(1.0, std::fabs(hudson)));
    }
}

TEST(PairwiseFst, LimitingCases) {
    const std::pair<int, int> AA{1, 1}, AG{1, 3}, GG{3, 3}, CC{2, 2}, TT{4, 4};
    // Fixed for different alleles: every gene copy differs between them and
    // none within, so both estimators give exactly 1.
    const PairwiseRow fixed = analysePair({{{repeat(AA, 10), repeat(GG, 7)}, {repeat(CC, 3), repeat(TT, 12)}}});
    EXPECT_EQ(fixed.nSites, 2u);
    // value_or(0.0) makes an empty estimate a plain mismatch instead of a read of an empty
    // optional.
    EXPECT_DOUBLE_EQ(fixed.fstWc.value_or(0.0), 1.0);
    EXPECT_DOUBLE_EQ(fixed.fstHudson.value_or(0.0), 1.0);
    // The same individuals twice: Hudson's corrected heterozygosities make
    // it close to 0 (slightly below), Weir & Cockerham's below 0 too.
    const Genotypes one = join(join(repeat(AA, 9), repeat(AG, 12)), repeat(GG, 4));
    const Genotypes two = join(join(repeat(AA, 3), repeat(AG, 10)), repeat(GG, 12));
    const PairwiseRow same = analysePair({{{one, one}, {two, two}}});
    ASSERT_TRUE(same.fstWc && same.fstHudson);
    // With 25 individuals a side, the within term is the between term times 50/49 at both sites,
    // whatever the allele frequency, so the expected value is 1 - 50/49, about -0.02.
    EXPECT_LT(*same.fstHudson, 0.0);
    EXPECT_GT(*same.fstHudson, -0.05);
    EXPECT_LT(*same.fstWc, 0.0);
    // No polymorphic site in the pair: nothing to estimate.
    const PairwiseRow none = analysePair({{{repeat(AA, 4), repeat(AA, 4)}, {repeat(GG, 2), Genotypes{}}}});
    EXPECT_EQ(none.nSites, 0u);
    EXPECT_FALSE(none.fstWc);
    EXPECT_FALSE(none.fstHudson);
    EXPECT_FALSE(none.fstWcInterval);
    EXPECT_FALSE(none.fstHudsonInterval);
}

TEST(PairwiseFst, TwoPopulationsGiveTheSiteComponents) {
    // With two populations the pair's Weir & Cockerham terms are the site's
    // own components, computed the same way.
    const std::pair<int, int> AA{1, 1}, AG{1, 3}, GG{3, 3};
    const Genotypes one = join(repeat(AA, 5), repeat(AG, 3)), two = join(repeat(GG, 4), repeat(AG, 6));
    const GenotypeCounts c1 = countsOf(one), c2 = countsOf(two);
    const PopSiteStats s1 = computePopSiteStats(c1), s2 = computePopSiteStats(c2);
    // Calls the per-site function directly, so the numerator and the total are checked separately;
    // a factor common to both would cancel in the final ratio.
    const PairSiteTerms t = pairSiteTerms(pairPopulation(s1, c1), pairPopulation(s2, c2));
    ASSERT_TRUE(t.used && t.wc);
    ExactPair exact;
    addExact(exact, one, two);
    EXPECT_NEAR(t.wcA, exact.wcA.value(), 1e-13);
    EXPECT_NEAR(t.wcTotal, exact.wcTotal.value(), 1e-13);
}

// The delete-one jackknife of a ratio with equal blocks, written out.
PercentileInterval plainJackknife(const std::vector<JackknifeBlock>& blocks) {
    const double g = static_cast<double>(blocks.size());
    double num = 0, den = 0;
    for (const auto& b : blocks) num += b.numerator, den += b.denominator;
    std::vector<double> left;
    // Each replicate recomputes the ratio from the totals without one block, rather than averaging
    // the blocks' own ratios.
    for (const auto& b : blocks) left.push_back((num - b.numerator) / (den - b.denominator));
    const double mean = std::accumulate(left.begin(), left.end(), 0.0) / g;
    double ss = 0;
    for (double x : left) ss += (x - mean) * (x - mean);
    // Replicates share all but one block and so differ little; the factor (g - 1) / g on the plain
    // sum of squares makes up for that.
    const double se = std::sqrt((g - 1.0) / g * ss);
    return {num / den - 1.959963984540054 * se, num / den + 1.959963984540054 * se};
}

TEST(BlockJackknife, EqualBlocksAreTheDeleteOneJackknifeAndFewBlocksNone) {
    std::vector<JackknifeBlock> blocks;
    // Numerators repeat every 7 blocks and denominators every 5, so the ratios vary. The third
    // value is the same throughout, which is what lets the weighted form reduce to the plain one.
    for (int j = 0; j < 40; ++j) blocks.push_back({0.1 + 0.013 * (j % 7), 1.0 + 0.05 * (j % 5), 10.0});
    const std::optional<PercentileInterval> weighted = jackknifeInterval(blocks, false);
    const PercentileInterval plain = plainJackknife(blocks);
    ASSERT_TRUE(weighted);
    EXPECT_NEAR(weighted->lo, plain.lo, 1e-12);
    EXPECT_NEAR(weighted->hi, plain.hi, 1e-12);
    // 1 − ratio: the same half-width, mirrored.
    const std::optional<PercentileInterval> mirrored = jackknifeInterval(blocks, true);
    ASSERT_TRUE(mirrored);
    EXPECT_NEAR(mirrored->lo, 1.0 - plain.hi, 1e-12);
    EXPECT_NEAR(mirrored->hi, 1.0 - plain.lo, 1e-12);
    // Blocks without sites do not count toward the 20 needed.
    std::vector<JackknifeBlock> few(blocks.begin(), blocks.begin() + 19);
    // 19 filled blocks followed by 41 empty ones: 60 entries, but still one short. Filling entry
    // 30 below makes the twentieth, with empty blocks on both sides of it.
    few.resize(60, JackknifeBlock{});
    EXPECT_FALSE(jackknifeInterval(few, false));
    few[30] = blocks[30];
    EXPECT_TRUE(jackknifeInterval(few, false));
}

TEST(PairwiseFst, IntervalsCoverTheEstimateAndNeedTwentyBlocks) {
    const std::pair<int, int> AA{1, 1}, AG{1, 3}, GG{3, 3};
    TwoPopulations in;
    for (int s = 0; s < 200; ++s) {
        // The genotype mix changes over a cycle of nine sites, so blocks differ and the interval
        // has a width; identical blocks would fail the strict comparisons below.
        const std::size_t k = static_cast<std::size_t>(s % 9);
        in.sites.push_back({join(repeat(AA, 4 + k), repeat(AG, 3)), join(repeat(GG, 2 + (k * 5) % 7), repeat(AG, 4))});
    }
    // 200 sites give 200 blocks of 1, 20 blocks of 10, or 19 blocks of 11 with the last holding 2
    // sites, one fewer than an interval needs.
    for (const auto& [block, finite] : std::vector<std::pair<std::uint64_t, bool>>{{1, true}, {10, true}, {11, false}}) {
        SCOPED_TRACE(block);
        PairwiseAccumulator sums(2, {true, block});
        sums.add(blockOf(in), 0);
        const PairwiseResult result = sums.result();
        const PairwiseRow& row = result.rows.at(0);
        EXPECT_EQ(row.fstWcInterval.has_value(), finite);
        EXPECT_EQ(row.fstHudsonInterval.has_value(), finite);
        if (!finite) continue;
        ASSERT_TRUE(row.fstWc && row.fstHudson && row.fstWcInterval && row.fstHudsonInterval);
        EXPECT_LT(row.fstWcInterval->lo, *row.fstWc);
        EXPECT_GT(row.fstWcInterval->hi, *row.fstWc);
        EXPECT_LT(row.fstHudsonInterval->lo, *row.fstHudson);
        EXPECT_GT(row.fstHudsonInterval->hi, *row.fstHudson);
    }
    // Past the most blocks kept, neighbours merge: the same estimate.
    PairwiseAccumulator merged(2, {true, 1, 64});
    merged.add(blockOf(in), 0);
    const PairwiseResult m = merged.result();
    EXPECT_LE(m.blocks, 64u);
    // With at most 64 blocks, 200 blocks of one site become 100 of two and then 50 of four.
    EXPECT_EQ(m.sitesPerBlock, 4u);
    // The comparison is exact, so grouping the sites differently must not change even the last bit
    // of the estimate.
    EXPECT_EQ(m.rows.at(0).fstWc, analysePair(in).fstWc);
}

// A value not estimable (empty) and one that arithmetic left not finite
// both print NA; every finite value, 9999 too, prints as itself.
TEST(PairwiseTable, RowsInThePopulationsOrder) {
    std::vector<PopulationInfo> populations = {{"YRI", 4}, {"CEU", 4}, {"ASN", 4}, {"PEL", 4}};
    constexpr double kInf = std::numeric_limits<double>::infinity();
    // Leaves the estimates and intervals empty; what a row below does not set must print as NA.
    const auto row = [](std::size_t pop1, std::size_t pop2, std::uint64_t sites) {
        PairwiseRow r;
        r.pop1 = pop1;
        r.pop2 = pop2;
        r.nSites = sites;
        return r;
    };
    PairwiseResult result;
    result.rows = {row(0, 1, 3), row(0, 2, 0), row(0, 3, 2), row(1, 2, 1), row(1, 3, 9999), row(2, 3, 5)};
    result.rows[0].fstWc = 0.25;
    result.rows[0].fstWcInterval = PercentileInterval{0.125, 0.375};
    result.rows[0].fstHudson = 0.5;
    result.rows[2].fstWc = std::numeric_limits<double>::quiet_NaN();
    // The two bounds are judged apart: the infinite one prints NA and the other still prints 0.5.
    result.rows[2].fstWcInterval = PercentileInterval{-kInf, 0.5};
    result.rows[2].fstHudson = kInf;
    result.rows[3].fstWc = -0.0625;
    result.rows[3].fstHudson = 1.0;
    result.rows[4].fstWc = 9999.0;
    result.rows[4].fstWcInterval = PercentileInterval{9999.0, 9999.0};
    result.rows[4].fstHudson = -9999.0;
    // An interval without its estimate still prints, so the columns do not depend on one another.
    // The fractions used in this test are exact in binary, which makes the expected digits
    // certain.
    result.rows[5].fstHudsonInterval = PercentileInterval{0.0, 1.0};
    TextBuffer text(1 << 10);
    putPairwiseTable(result, populations, text);
    EXPECT_EQ(text.text(),
              "pop1\tpop2\tn_sites\tfst_wc\tfst_wc_lo\tfst_wc_hi\tfst_hudson\tfst_hudson_lo\tfst_hudson_hi\n"
              "YRI\tCEU\t3\t0.25\t0.125\t0.375\t0.5\tNA\tNA\n"
              "YRI\tASN\t0\tNA\tNA\tNA\tNA\tNA\tNA\n"
              "YRI\tPEL\t2\tNA\tNA\t0.5\tNA\tNA\tNA\n"
              "CEU\tASN\t1\t-0.0625\tNA\tNA\t1\tNA\tNA\n"
              "CEU\tPEL\t9999\t9999\t9999\t9999\t-9999\tNA\tNA\n"
              "ASN\tPEL\t5\tNA\tNA\tNA\tNA\t0\t1\n");
    TextBuffer alone(1 << 10);
    // One population has no pair, so the table is its header and nothing more.
    PairwiseAccumulator one(1, {});
    putPairwiseTable(one.result(), {{"all", 3}}, alone);
    EXPECT_EQ(alone.text(), std::string(kPairwiseColumns));
}

}  // namespace
}  // namespace nuvex
