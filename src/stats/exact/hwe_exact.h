#pragma once
// Exact tests of Hardy-Weinberg proportions in one population at one site,
// conditional on the allele counts, and Fisher's combination of such tests
// over populations.
//
// Every function here is pure: no global state, no hidden random stream. The
// Markov chain used for the largest multi-allele tables draws from a generator
// seeded by (options.seed, streamKey) alone, so a result never depends on the
// order or the thread in which the tests run.

#include <array>
#include <cstdint>
#include <limits>
#include <span>

namespace nuvex {

inline constexpr int kHweAlleles = 5;  // a c g t - (indices 0 ... 4 here, unlike kAlleles)

// Individuals by genotype: genotypes[i][j] for i <= j (i == j a homozygote).
// Entries with i > j are ignored.
using GenotypeMatrix = std::array<std::array<std::uint64_t, kHweAlleles>, kHweAlleles>;

// Two table probabilities are treated as equal when they differ by a relative
// 1e-7 or less: |P - Pobs| <= 1e-7 * Pobs. Tables that are equally probable
// in exact arithmetic (mirror images, ties at the mode) come out of the
// recurrences with rounding differences near 1e-13, and must all count as "at
// most as probable as the observed table".
inline constexpr double kHweTieTolerance = 1e-7;

// The largest population accepted (individuals at one site), so that 2n and
// every product of two counts stay representable.
inline constexpr std::uint64_t kHweMaxIndividuals = std::uint64_t{1} << 62;

struct HweExactOptions {
    std::uint64_t exactLimit = 10'000'000;  // most tables enumerated for 3 to 5 alleles
    std::uint64_t mcSteps = 100'000;        // chain states counted beyond the burn-in
    std::uint64_t mcBurnIn = 10'000;        // chain steps discarded first
    std::uint64_t seed = 0x6e75766578485745;
};

enum class HweMethod { kExact, kMonteCarlo };

struct HweExactResult {
    double pExact = 1.0;    // P(table at most as probable as the observed one)
    double pMidp = 1.0;     // pExact less half the probability of the tables as probable as the observed one
    double pDeficit = 1.0;  // P(heterozygous individuals <= observed)
    double pExcess = 1.0;   // P(heterozygous individuals >= observed)
    HweMethod method = HweMethod::kExact;
    double pSe = 0.0;           // standard error of pExact (0 when exact, NaN when the chain cannot tell)
    double mlog10PExact = 0.0;  // -log10(pExact), finite and accurate where pExact underflows
};

// The test at one population and site. streamKey must be unique to the
// population and site (hweStreamKey below); it only matters when the Markov
// chain runs. Throws std::invalid_argument when the counts add up to more than
// kHweMaxIndividuals.
//
// Two allele states: exact, by the recurrence over the heterozygote count.
// Three to five: exact enumeration while the number of tables with the
// observed allele counts is at most options.exactLimit, else the Markov chain
// (method kMonteCarlo). For the chain, pExact etc. are the fractions of the
// counted chain states, pSe a batch-means standard error (NaN where r below is
// 0, or the steps are fewer than the 100 batches), and mlog10PExact is
// -log10((r + 1) / (steps + 1)) with r the number of counted states at most as
// probable as the observed table: the conservative Monte Carlo p value, finite
// even when the chain never met such a table, and never claiming more evidence
// than the chain saw. Where no table is more probable than the observed one,
// pExact is 1 and mlog10PExact 0 exactly, whatever the method.
HweExactResult hweExactTest(const GenotypeMatrix& genotypes, const HweExactOptions& options, std::uint64_t streamKey);

// Stream key of one population and site: distinct for distinct pairs while
// population < 2^24 and site < 2^40.
constexpr std::uint64_t hweStreamKey(std::uint64_t population, std::uint64_t site) {
    return (population << 40) ^ (population >> 24) ^ site;
}

// The matrix of a 15-symbol tally: symbolCounts[k] individuals carry genotype
// symbol k (1 ... 15, see kGenotypeCodes); slot 0 is unused.
GenotypeMatrix genotypeMatrixOf(const std::array<std::uint32_t, 16>& symbolCounts);

// P(X >= x) for X chi-square with one degree of freedom: erfc(sqrt(x / 2)).
// NaN gives NaN, +inf gives 0, x <= 0 gives 1.
double chiSquare1UpperTail(double x);

struct FisherCombination {
    double p = std::numeric_limits<double>::quiet_NaN();
    double mlog10P = std::numeric_limits<double>::quiet_NaN();
    int nTested = 0;
};

// Fisher's method from natural logs of k p values: X = -2 sum ln p against
// chi-square with 2k degrees of freedom, in log space, so ln p far below
// ln(DBL_MIN) still counts (pass -mlog10PExact * ln 10 rather than
// log(pExact)). Positive logs are taken as 0. k == 0 gives p = NaN; any NaN
// input gives NaN.
FisherCombination fisherCombine(std::span<const double> lnP);

// -log10 of Fisher's combination of k p values from y = -sum ln p: the upper
// tail of chi-square with 2k degrees of freedom at 2y, in log space, so that
// it stays finite where the p value is far below the smallest double. NaN
// for k = 0 or y NaN; +inf for y = +inf. The tail's series is summed from its
// largest term outwards and stops where a term no longer adds to the sum, so
// a million tests cost a few terms, not a million.
double fisherMlog10(double y, std::uint64_t k);

}  // namespace nuvex
