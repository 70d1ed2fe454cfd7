/*
 * Checks the heterozygosity, Fis and f statistics of genotype samples per population, per allele
 * and per site, along with their overall ratios. Sample text goes through analyse(), and the
 * result is compared with hand-worked numbers, with a literal restatement of the formulas, with
 * the Weir and Cockerham components, or with a second sample that must give the same answer. The
 * two independent computations work from the parsed sample's genotype counts, not from its
 * statistics. The literal one must match to the last bit, so the order of its arithmetic matters,
 * while the textbook one is held to a tolerance. The last test stands apart and checks the bounded
 * store CountsMemo.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>

#include "stats/counts_memo.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::analyse;
using testing::Analysis;
using testing::sampleText;

// Indices into the per-allele arrays. Slot 0 is no allele, and the fifth allele is written as a
// plain 5 in these tests.
constexpr int kA = 1, kC = 2, kG = 3, kT = 4;

TEST(WorkedExamples, OnePopulationAARG) {
    const Analysis a = analyse(sampleText({{"P", "A"}, {"P", "A"}, {"P", "R"}, {"P", "G"}}));
    const PopSiteStats& st = a.pop.at(0, 0);
    EXPECT_EQ(st.n, 4.0);
    // R is a heterozygote of A and G, so the eight allele copies are 5 A and 3 G: 5/8 = 0.625 and
    // 3/8 = 0.375. Fractions over powers of two are exact in a double, hence EXPECT_EQ here;
    // values with thirds in them need EXPECT_NEAR.
    EXPECT_EQ(st.freq[kA], 0.625);
    EXPECT_EQ(st.freq[kG], 0.375);
    EXPECT_EQ(st.freq[kC] + st.freq[kT] + st.freq[5], 0.0);
    EXPECT_EQ(st.sumSq, 0.53125);
    EXPECT_DOUBLE_EQ(st.sumCube, 0.625 * 0.625 * 0.625 + 0.375 * 0.375 * 0.375);
    EXPECT_EQ(st.hetCount, 1.0);
    EXPECT_EQ(st.ho, 0.25);
    // Hs is 1 - sumSq = 1 - 0.53125, with no small-sample correction, and expectedHet is n times
    // that, 4 * 0.46875.
    EXPECT_EQ(st.hs, 0.46875);
    EXPECT_EQ(st.expectedHet, 1.875);
    // Fis is 1 - ho / hs = 1 - 0.25 / 0.46875, and the chi-square is n * Fis^2 = 4 * 0.217778.
    EXPECT_NEAR(st.fis.value(), 0.466667, 1e-6);
    EXPECT_NEAR(st.chi2, 0.871111, 1e-6);

    const SitePooling& pool = a.allele.pooling[0];
    EXPECT_EQ(pool.meanSampleSize, 4.0);
    EXPECT_EQ(pool.r, 1.0);
    const AlleleSiteStats& al = a.allele.sites[0][kA];
    EXPECT_EQ(al.pbar, 0.625);
    EXPECT_EQ(al.sumSqW, 0.390625);
    // Two of the four individuals are AA, so homW is 0.5 and fis is (homW - sumSqW) / (pbar -
    // sumSqW) = 0.109375 / 0.234375. With one population and two alleles this equals the
    // population's own Fis.
    EXPECT_EQ(al.homW, 0.5);
    EXPECT_NEAR(al.fis.value(), 0.466667, 1e-6);
    EXPECT_EQ(al.hetCarriers, 1.0);
    EXPECT_EQ(al.expHet, 1.875);
    // The mean sample size of 4 gives the factor (2 * 4 - 1) / (2 * 4) = 0.875, so a = (1.875 -
    // 0.875 * 1) / (4 - 1), b = 1 / 4 and f = a / (a + b) = 0.333333 / 0.583333.
    EXPECT_NEAR(al.a, 0.333333, 1e-6);
    EXPECT_EQ(al.b, 0.25);
    EXPECT_NEAR(al.f.value(), 0.571429, 1e-6);
    EXPECT_NEAR(a.allele.sites[0][kG].f.value(), 0.571429, 1e-6);
    // An allele nobody carries has zero components, so both ratios would be 0 / 0; they are left
    // empty rather than NaN.
    for (int u : {kC, kT, 5}) {
        EXPECT_EQ(a.allele.sites[0][u].pbar, 0.0);
        EXPECT_FALSE(a.allele.sites[0][u].fis.has_value());
        EXPECT_EQ(a.allele.sites[0][u].a, 0.0);
        EXPECT_EQ(a.allele.sites[0][u].b, 0.0);
        EXPECT_FALSE(a.allele.sites[0][u].f.has_value());
    }

    const SiteStats& site = a.site.sites[0];
    EXPECT_EQ(site.hoW, 0.25);
    EXPECT_EQ(site.hsW, 0.46875);
    EXPECT_NEAR(site.fis.value(), 0.466667, 1e-6);
    EXPECT_EQ(site.hetTotal, 1.0);
    EXPECT_EQ(site.hsN, 1.875);
    // wcB and wcC take the places of the allele's a and b, from the totals over alleles: (1.875 -
    // 0.875) / 3 and 1 / 4. With a single site the overall ratios below equal the site's own.
    EXPECT_NEAR(site.wcB, 0.333333, 1e-6);
    EXPECT_EQ(site.wcC, 0.25);
    EXPECT_NEAR(site.f.value(), 0.571429, 1e-6);
    EXPECT_EQ(site.hs, 0.46875);
    EXPECT_NEAR(a.site.overall.fis, 0.466667, 1e-6);
    EXPECT_NEAR(a.site.overall.f, 0.571429, 1e-6);
}

TEST(WorkedExamples, SmallPopulationsAndFixedSites) {
    // One heterozygote: Fis = -1.
    const Analysis het = analyse(sampleText({{"P", "R"}}));
    // One R gives each allele half the copies: Hs = 0.5, Ho = 1 and Fis = 1 - 1 / 0.5. For f the
    // numerator is 0.5 - 0.5 * 1 = 0 over n-bar - 1 = 0, so the optional holds a value, but that
    // value is NaN.
    EXPECT_EQ(het.pop.at(0, 0).freq[kA], 0.5);
    EXPECT_EQ(het.pop.at(0, 0).hs, 0.5);
    EXPECT_EQ(het.pop.at(0, 0).ho, 1.0);
    EXPECT_EQ(het.pop.at(0, 0).fis, -1.0);
    // n-bar = 1 leaves a and f unguarded and not finite.
    EXPECT_FALSE(std::isfinite(het.site.sites[0].f.value()));

    // Fixed for A: Hs = 0, Fis not estimable, chi-square 0/0; allele a fixed everywhere.
    const Analysis fixed = analyse(sampleText({{"P", "A"}, {"P", "A"}, {"P", "A"}}));
    // The optional statistics are empty when there is no variation, but chi2 and the overall ratio
    // are plain doubles and show the same case as NaN.
    EXPECT_EQ(fixed.pop.at(0, 0).hs, 0.0);
    EXPECT_FALSE(fixed.pop.at(0, 0).fis.has_value());
    EXPECT_TRUE(std::isnan(fixed.pop.at(0, 0).chi2));
    EXPECT_FALSE(fixed.allele.sites[0][kA].fis.has_value());
    EXPECT_FALSE(fixed.site.sites[0].fis.has_value());
    EXPECT_TRUE(std::isnan(fixed.site.overall.fis));  // 0 / 0 over the only site

    // Two populations fixed for different alleles: hsW = 0 but Ht = 0.5.
    const Analysis split = analyse(sampleText({{"P1", "A"}, {"P1", "A"}, {"P2", "G"}, {"P2", "G"}}));
    // hsW averages the diversity within populations, while the site's hs comes from the pooled
    // frequencies: 1 - (0.5^2 + 0.5^2) = 0.5. Fis divides by hsW, so it stays empty although the
    // site varies.
    EXPECT_EQ(split.site.sites[0].hsW, 0.0);
    EXPECT_FALSE(split.site.sites[0].fis.has_value());
    EXPECT_EQ(split.site.sites[0].hs, 0.5);
}

TEST(WorkedExamples, WeightsFollowSampleSizes) {
    std::vector<std::pair<std::string, std::string>> individuals;
    // Even i gives R, so P1 has 5 A and 5 R, and its frequency of A is 15/20 = 0.75. P2 has an R
    // at each third i, 10 of 30, so its frequency is 10/60.
    for (int i = 0; i < 10; ++i) individuals.push_back({"P1", i % 2 ? "A" : "R"});
    for (int i = 0; i < 30; ++i) individuals.push_back({"P2", i % 3 ? "G" : "R"});
    const Analysis a = analyse(sampleText(individuals));
    const SitePooling& pool = a.allele.pooling[0];
    // The weights are each population's share of the 40 individuals, 10/40 and 30/40, and not one
    // half each. The pooled frequency of A is then 0.1875 + 0.125 = 0.3125.
    EXPECT_EQ(pool.weight(a.pop.at(0, 0)), 0.25);
    EXPECT_EQ(pool.weight(a.pop.at(1, 0)), 0.75);
    EXPECT_EQ(pool.meanSampleSize, 20.0);
    EXPECT_EQ(a.allele.sites[0][kA].pbar, 0.25 * a.pop.at(0, 0).freq[kA] + 0.75 * a.pop.at(1, 0).freq[kA]);
}

// ---------------------------------------------------------------------------
// Random complete samples, and two independent computations to compare with.

struct RandomShape {
    int populations;
    // The inclusive upper bound on a population's size. It must be at least 2, because
    // randomSample() takes a remainder by this value minus 1.
    int individualsMax;
    int sites;
    unsigned seed;
};

// GoogleTest finds this overload by argument-dependent lookup and uses it to describe the
// parameter when a test fails.
void PrintTo(const RandomShape& shape, std::ostream* os) {
    *os << shape.populations << " populations of 2-" << shape.individualsMax << " individuals, " << shape.sites
        << " sites, seed " << shape.seed;
}

// Builds sample text that depends on the shape's seed, so a failing case can be run again. At the
// default missingRate of 0 the draw from [0, 1) is never below the rate, so no N is written and
// the sample is complete.
std::string randomSample(const RandomShape& shape, double missingRate = 0.0) {
    std::mt19937 rng(shape.seed);
    const std::string symbols = "ACGTRYMWSK1234-";
    std::vector<std::pair<std::string, std::string>> individuals;
    for (int p = 0; p < shape.populations; ++p) {
        // Sizes run from 2 to individualsMax. The minimum of 2 keeps the mean sample size above 1,
        // and so n-bar - 1, a divisor in both computations, above zero.
        const int n = 2 + static_cast<int>(rng() % static_cast<unsigned>(shape.individualsMax - 1));
        for (int i = 0; i < n; ++i) {
            std::string seq;
            for (int s = 0; s < shape.sites; ++s) {
                // A few alleles per site, biased so that frequencies vary between populations.
                const unsigned pick = (static_cast<unsigned>(s) * 7 + rng() % (2 + static_cast<unsigned>(p % 3))) % 15;
                seq += std::uniform_real_distribution<double>(0, 1)(rng) < missingRate ? 'N' : symbols[pick];
            }
            individuals.push_back({std::string("P").append(std::to_string(p)), seq});
        }
    }
    return sampleText(individuals);
}

// The formulas as written, with N the population's sample size, w = N /
// nSequences and one mean sample size for the run: what the program must
// reproduce bit for bit when no genotype is missing.
struct LiteralSite {
    // Slot 0 of each inner array is unused, so the indices match those of the program's allele
    // arrays.
    std::vector<std::array<double, 6>> pbar;                   // [site][allele]
    std::vector<std::array<std::optional<double>, 6>> fis, f;  // empty where not estimable
    std::vector<std::optional<double>> siteFis, siteF;
    // ht is 1 minus the sum of squared pooled frequencies; it is compared with the site's hs, not
    // with its hsW.
    std::vector<double> hoW, ht;
    double overallFis = 0, overallF = 0;
};

// Works through the sites one by one: population terms are summed first, then turned into ratios
// per allele and per site, and finally into overall ratios. Regrouping a sum or product here can
// change the last bit and break the exact comparison, even where the algebra is the same.
LiteralSite literalComputation(const SampleFile& d) {
    LiteralSite out;
    const std::size_t S = d.nSites(), P = d.tally.nPopulations();
    double sumN = 0;
    for (const auto& pop : d.tally.populations) sumN += static_cast<double>(pop.individuals());
    // One mean size serves the whole run, which holds only because no genotype is missing;
    // otherwise the sizes would differ from site to site.
    const double nbar = sumN / static_cast<double>(P), r = static_cast<double>(P);
    const double c1 = (2 * nbar - 1) / (2 * nbar);
    double sFisHs = 0, sHs = 0, sA = 0, sB = 0;
    for (std::size_t s = 0; s < S; ++s) {
        std::array<double, 6> pb{}, sq{}, hom{}, hc{}, eh{};
        std::array<std::optional<double>, 6> fisU, fU;
        double hoW = 0, hsW = 0, hetTotal = 0, hsN = 0;
        for (std::size_t p = 0; p < P; ++p) {
            const auto& pop = d.tally.populations[p];
            auto c = [&](int k) { return static_cast<double>(pop.siteCounts(s)[k]); };
            const double N = static_cast<double>(pop.individuals()), w = N / static_cast<double>(d.nSequences);
            std::array<double, 6> fr{};
            // A homozygote adds two copies of its allele and a heterozygote one of each of its
            // two, over 2N copies. Count 5, for example, is the A/G heterozygote and appears under
            // both fr[1] and fr[3].
            fr[1] = (2 * c(1) + c(5) + c(7) + c(8) + c(11)) / (2 * N);
            fr[2] = (2 * c(2) + c(6) + c(7) + c(9) + c(12)) / (2 * N);
            fr[3] = (2 * c(3) + c(5) + c(9) + c(10) + c(13)) / (2 * N);
            fr[4] = (2 * c(4) + c(6) + c(8) + c(10) + c(14)) / (2 * N);
            fr[5] = (2 * c(15) + c(11) + c(12) + c(13) + c(14)) / (2 * N);
            double q2 = 0;
            for (int u = 1; u <= 5; ++u) q2 += fr[u] * fr[u];
            const double het = c(5) + c(6) + c(7) + c(8) + c(9) + c(10) + c(11) + c(12) + c(13) + c(14);
            const double ho = het / N, hs = 1 - q2;
            // Alleles 1 to 4 have their homozygotes at the same index, but that of allele 5 is at
            // 15, after the ten heterozygotes at 5 to 14.
            const int homOf[6] = {0, 1, 2, 3, 4, 15};
            const double carriers[6] = {0,
                                        c(5) + c(7) + c(8) + c(11),
                                        c(6) + c(7) + c(9) + c(12),
                                        c(5) + c(9) + c(10) + c(13),
                                        c(6) + c(8) + c(10) + c(14),
                                        c(11) + c(12) + c(13) + c(14)};
            for (int u = 1; u <= 5; ++u) {
                pb[u] += w * fr[u];
                sq[u] += w * (fr[u] * fr[u]);
                hom[u] += w * c(homOf[u]) / N;
                hc[u] += carriers[u];
                // The expected number of heterozygotes carrying this allele is 2Np(1 - p). With N
                // = 4 and p = 0.625 it is 1.875.
                eh[u] += 2 * N * fr[u] * (1 - fr[u]);
            }
            hoW += w * ho;
            hsW += w * hs;
            hetTotal += N * ho;
            hsN += N * hs;
        }
        for (int u = 1; u <= 5; ++u) {
            // The difference is zero when the allele's frequency is 0 or 1 in each population,
            // which leaves nothing to estimate.
            if (pb[u] - sq[u] != 0) fisU[u] = (hom[u] - sq[u]) / (pb[u] - sq[u]);
            const double a = (eh[u] - c1 * hc[u]) / (r * (nbar - 1)), b = hc[u] / (r * nbar);
            if (a + b != 0) fU[u] = a / (a + b);
        }
        out.pbar.push_back(pb);
        out.fis.push_back(fisU);
        out.f.push_back(fU);
        const std::optional<double> fis = hsW == 0 ? std::nullopt : std::optional(1 - hoW / hsW);
        const double a = (hsN - c1 * hetTotal) / (r * (nbar - 1)), b = hetTotal / (r * nbar);
        // The squares are taken after pooling, unlike sq, which pools the squares of the
        // populations.
        double sumP2 = 0;
        for (int u = 1; u <= 5; ++u) sumP2 += pb[u] * pb[u];
        out.siteFis.push_back(fis);
        out.siteF.push_back(a + b == 0 ? std::nullopt : std::optional(a / (a + b)));
        out.hoW.push_back(hoW);
        out.ht.push_back(1 - sumP2);
        sFisHs += fis.value_or(0) * hsW;  // a site of hsW = 0 adds nothing
        sHs += hsW;
        sA += a;
        sB += b;
    }
    // Both overall values are ratios of sums over sites, not means of the sites' ratios, so sites
    // with more diversity count for more.
    out.overallFis = sFisHs / sHs;
    out.overallF = sA / (sA + sB);
    return out;
}

class RandomCompleteSamples : public ::testing::TestWithParam<RandomShape> {};

// Comparing optionals also compares whether they are empty, so both sides must agree on which
// sites and alleles are not estimable. A NaN would fail even against another NaN.
TEST_P(RandomCompleteSamples, EqualTheLiteralFormulasBitForBit) {
    const Analysis a = analyse(randomSample(GetParam()));
    const LiteralSite lit = literalComputation(a.sample);
    for (std::size_t s = 0; s < a.sample.nSites(); ++s) {
        for (int u = 1; u <= 5; ++u) {
            EXPECT_EQ(a.allele.sites[s][u].pbar, lit.pbar[s][u]) << s << "/" << u;
            EXPECT_EQ(a.allele.sites[s][u].fis, lit.fis[s][u]) << s << "/" << u;
            EXPECT_EQ(a.allele.sites[s][u].f, lit.f[s][u]) << s << "/" << u;
        }
        EXPECT_EQ(a.site.sites[s].fis, lit.siteFis[s]) << s;
        EXPECT_EQ(a.site.sites[s].f, lit.siteF[s]) << s;
        EXPECT_EQ(a.site.sites[s].hoW, lit.hoW[s]) << s;
        EXPECT_EQ(a.site.sites[s].hs, lit.ht[s]) << s;
    }
    EXPECT_EQ(a.site.overall.fis, lit.overallFis);
    EXPECT_EQ(a.site.overall.f, lit.overallF);
}

// Weir & Cockerham (1984) in its textbook form, per allele: components a, b, c
// from the sample variance of allele frequencies s^2 and the mean
// heterozygosity h-bar; f = 1 - sum c / (sum b + sum c) over the alleles.
TEST_P(RandomCompleteSamples, AgreeWithWeirCockerhamTextbookF) {
    const Analysis a = analyse(randomSample(GetParam()));
    const SampleFile& d = a.sample;
    const double r = static_cast<double>(d.tally.nPopulations());
    double allB = 0, allC = 0;
    for (std::size_t s = 0; s < d.nSites(); ++s) {
        double sumN = 0;
        for (const auto& pop : d.tally.populations) sumN += static_cast<double>(pop.individuals());
        const double nbar = sumN / r;
        double siteB = 0, siteC = 0;
        for (int u = 1; u <= 5; ++u) {
            double pbar = 0, hbar = 0;
            std::vector<double> p(d.tally.nPopulations()), h(d.tally.nPopulations());
            for (std::size_t i = 0; i < d.tally.nPopulations(); ++i) {
                const auto& pop = d.tally.populations[i];
                double carriers = 0;
                for (int k : kHeterozygotesCarrying[u]) carriers += pop.siteCounts(s)[k];
                // p is the allele's frequency in the population and h the share of its individuals
                // that are heterozygous for it. Both enter the means weighted by population size,
                // as r * nbar is the total number of individuals.
                p[i] = (2.0 * pop.siteCounts(s)[kHomozygoteOf[u]] + carriers) / (2.0 * static_cast<double>(pop.individuals()));
                h[i] = carriers / static_cast<double>(pop.individuals());
                pbar += static_cast<double>(pop.individuals()) * p[i] / (r * nbar);
                hbar += static_cast<double>(pop.individuals()) * h[i] / (r * nbar);
            }
            double s2 = 0;
            for (std::size_t i = 0; i < d.tally.nPopulations(); ++i) {
                s2 += static_cast<double>(d.tally.populations[i].individuals()) * (p[i] - pbar) * (p[i] - pbar) /
                      ((r - 1) * nbar);
            }
            // With one population the variance above divides by r - 1 = 0, so its result is
            // replaced by zero; there is no variance between populations to count.
            if (r == 1) s2 = 0;
            const double b = nbar / (nbar - 1) * (pbar * (1 - pbar) - (r - 1) / r * s2 - (2 * nbar - 1) / (4 * nbar) * hbar);
            // These b and c are half the size of the program's a and b, which cancels in f. For
            // the sample A, A, R, G they are 0.166667 and 0.125 against 0.333333 and 0.25, and
            // both pairs give 0.571429.
            const double c = hbar / 2;
            siteB += b;
            siteC += c;
            if (b + c != 0) {
                // The operations differ in order from the program's, so rounding differs too. The
                // tolerance is 1e-12 absolute for values up to 1 in size and relative beyond that.
                EXPECT_NEAR(a.allele.sites[s][u].f.value(), 1 - c / (b + c), 1e-12 * std::max(1.0, std::fabs(1 - c / (b + c))))
                    << "site " << s << " allele " << u;
            }
        }
        // Components are summed over the alleles before dividing; averaging the alleles' f would
        // give another number.
        const double textbook = 1 - siteC / (siteB + siteC);
        EXPECT_NEAR(a.site.sites[s].f.value(), textbook, 1e-12 * std::max(1.0, std::fabs(textbook))) << "site " << s;
        allB += siteB;
        allC += siteC;
    }
    const double overall = 1 - allC / (allB + allC);
    EXPECT_NEAR(a.site.overall.f, overall, 1e-12 * std::max(1.0, std::fabs(overall)));
}

// The test names are built from the population count alone, so each shape needs a different count
// to keep the names unique. The single population also exercises the case where s2 is set to zero.
INSTANTIATE_TEST_SUITE_P(Stats, RandomCompleteSamples,
                         ::testing::Values(RandomShape{1, 30, 25, 1}, RandomShape{2, 40, 30, 2}, RandomShape{5, 20, 40, 3},
                                           RandomShape{12, 8, 30, 4}),
                         [](const auto& info) { return "Populations" + std::to_string(info.param.populations); });

// ---------------------------------------------------------------------------
// Missing genotypes.

void expectSamePopSite(const PopSiteStats& x, const PopSiteStats& y) {
    EXPECT_EQ(x.n, y.n);
    for (int u = 1; u <= 5; ++u) EXPECT_EQ(x.freq[u], y.freq[u]);
    EXPECT_EQ(x.hetCount, y.hetCount);
    EXPECT_EQ(x.ho, y.ho);
    EXPECT_EQ(x.hs, y.hs);
    EXPECT_EQ(x.expectedHet, y.expectedHet);
    EXPECT_EQ(x.chi2, y.chi2);
    EXPECT_EQ(x.fis, y.fis);
}

TEST(MissingGenotypes, AMissingIndividualCountsAsAbsentAtThatSite) {
    // Site 1 of the first sample has one N; the second sample lacks that individual.
    const Analysis with = analyse(sampleText({{"P", "AC"}, {"P", "RC"}, {"P", "NY"}, {"P", "GT"}, {"Q", "AC"}, {"Q", "GY"}}));
    const Analysis without = analyse(sampleText({{"P", "A"}, {"P", "R"}, {"P", "G"}, {"Q", "A"}, {"Q", "G"}}));
    // At the first site P counts 3 individuals in both samples, A, R and G, so its weight is 3/5
    // in both, although 4 of its individuals are in the first file.
    expectSamePopSite(with.pop.at(0, 0), without.pop.at(0, 0));
    EXPECT_EQ(with.sample.tally.populations[0].individuals(), 4u);  // still counted in the population's size
    EXPECT_EQ(with.site.sites[0].fis, without.site.sites[0].fis);
    EXPECT_EQ(with.site.sites[0].f, without.site.sites[0].f);
    EXPECT_EQ(with.allele.sites[0][kA].f, without.allele.sites[0][kA].f);
}

TEST(MissingGenotypes, AnUngenotypedPopulationLeavesThePoolingAlone) {
    const Analysis with = analyse(sampleText({{"P", "A"}, {"P", "R"}, {"P", "G"}, {"Q", "N"}, {"Q", "?"}}));
    const Analysis without = analyse(sampleText({{"P", "A"}, {"P", "R"}, {"P", "G"}}));
    // Q has 2 individuals but no genotype, as both N and ? count as missing. Its hs is set to 0,
    // though 1 minus an empty sum of squares would be 1, and its chi2 is 0 rather than NaN.
    const PopSiteStats& empty = with.pop.at(1, 0);
    EXPECT_FALSE(empty.fis.has_value());
    EXPECT_EQ(empty.chi2, 0.0);
    EXPECT_EQ(empty.hs, 0.0);
    for (int u = 1; u <= 5; ++u) {
        EXPECT_EQ(with.allele.sites[0][u].pbar, without.allele.sites[0][u].pbar);
        EXPECT_EQ(with.allele.sites[0][u].fis, without.allele.sites[0][u].fis);
        // f shows that Q is left out of the number of populations and of the mean size. With r = 1
        // and n-bar = 3 it is 0.5; counting Q would make them 2 and 1.5 and give 0.714286.
        EXPECT_EQ(with.allele.sites[0][u].f, without.allele.sites[0][u].f);
    }
    EXPECT_EQ(with.site.sites[0].fis, without.site.sites[0].fis);
    EXPECT_EQ(with.site.sites[0].f, without.site.sites[0].f);
    EXPECT_EQ(with.site.sites[0].hoW, without.site.sites[0].hoW);
    EXPECT_EQ(with.site.sites[0].hs, without.site.sites[0].hs);
}

TEST(MissingGenotypes, ASiteWithNoGenotypeIsNotEstimableAndAddsNothingOverall) {
    const Analysis a = analyse(sampleText({{"P", "AN"}, {"P", "RN"}, {"P", "GN"}, {"Q", "AN"}}));
    const Analysis onlyFirst = analyse(sampleText({{"P", "A"}, {"P", "R"}, {"P", "G"}, {"Q", "A"}}));
    const SiteStats& site = a.site.sites[1];
    EXPECT_FALSE(site.fis.has_value());
    EXPECT_FALSE(site.f.has_value());
    EXPECT_FALSE(site.hoW.has_value());
    EXPECT_FALSE(site.hs.has_value());
    // The terms that feed the overall sums are plain zeros here, not NaN, since one NaN would
    // spoil the totals of the other sites.
    EXPECT_EQ(site.hsW, 0.0);
    EXPECT_EQ(site.wcB, 0.0);
    EXPECT_EQ(site.wcC, 0.0);
    for (int u = 1; u <= 5; ++u) {
        EXPECT_FALSE(a.allele.sites[1][u].fis.has_value());
        EXPECT_FALSE(a.allele.sites[1][u].f.has_value());
    }
    EXPECT_EQ(a.site.overall.fis, onlyFirst.site.overall.fis);
    EXPECT_EQ(a.site.overall.f, onlyFirst.site.overall.f);
}

}  // namespace
}  // namespace nuvex

namespace nuvex {
namespace {

// Counts kept are found again by equal counts elsewhere; counts never kept,
// or met once the memo is full, are not found.
TEST(CountsMemo, FindsEqualCountsAndStopsKeepingWhenFull) {
    std::vector<GenotypeCounts> counts(10000);
    // i % 97 and i / 97 together identify i, so the 10000 entries are distinct keys. For example,
    // 200 becomes 6 and 2.
    for (std::size_t i = 0; i < counts.size(); ++i) {
        counts[i][1] = static_cast<std::uint32_t>(i % 97);
        counts[i][6] = static_cast<std::uint32_t>(i / 97);
    }
    CountsMemo<std::size_t> memo;
    for (std::size_t i = 0; i < counts.size(); ++i) memo.add(counts[i], i);
    std::size_t kept = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        GenotypeCounts same = counts[i];  // equal counts at another address
        const std::size_t* found = memo.find(same);
        // A null result means these counts were not kept. The test allows that for any entry and
        // checks the total afterwards, so it does not fix which ones are kept.
        if (found == nullptr) continue;
        EXPECT_EQ(*found, i);
        ++kept;
    }
    // The memo's capacity, which the 10000 distinct additions exceed; the other 5904 were dropped.
    EXPECT_EQ(kept, 4096u);
    GenotypeCounts other{};
    other[2] = 1;
    EXPECT_EQ(memo.find(other), nullptr);
}

}  // namespace
}  // namespace nuvex
