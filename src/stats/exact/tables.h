#pragma once
// What the exact tests share: the weights of genotype tables, the two-allele
// ratios every method walks with, the observed table in the order the methods
// take it, and each method's entry point. Internal to the exact tests.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

#include "stats/exact/hwe_exact.h"

namespace nuvex::exact {

// Notation: n individuals, 2n gene copies; for two alleles n1 <= n2 copies and
// h heterozygous individuals, so (n1 - h) / 2 and (n2 - h) / 2 homozygotes.
// Under Hardy-Weinberg proportions, conditional on the allele counts,
//   P(table) = n! prod n_i! 2^H / ((2n)! prod g_ij!),
// so only the weight W = 2^H / prod g_ij! changes between tables. Weights are
// kept as ratios to a reference table (the mode, or the observed table) or as
// natural logs, never as factorials.

inline constexpr double kLn2 = 0.693147180559945309417;
inline constexpr double kLn10 = 2.30258509299404568402;
inline constexpr double kTieUpper = 1.0 + kHweTieTolerance;
inline constexpr double kTieLower = 1.0 - kHweTieTolerance;
// A term this much smaller than the sum it joins no longer changes the sum in
// double precision (with margin for the few terms that follow it).
inline constexpr double kNegligible = 0x1p-60;

inline constexpr std::array<std::uint64_t, 21> kFactorials = [] {
    std::array<std::uint64_t, 21> f{};
    f[0] = 1;
    for (std::uint64_t i = 1; i < f.size(); ++i) f[i] = f[i - 1] * i;
    return f;
}();

// ln(n!) for every 64-bit n: exact factorials up to 20!, then the Stirling
// series of ln Gamma(n + 1), whose first omitted term is below 1e-17 there.
// std::lgamma is avoided because it writes the global signgam.
inline double lnFactorial(std::uint64_t n) {
    if (n < kFactorials.size()) return std::log(static_cast<double>(kFactorials[n]));
    const double x = static_cast<double>(n) + 1.0;
    const double r = 1.0 / x;
    const double r2 = r * r;
    const double inner = 1.0 / 1680.0 - r2 * (1.0 / 1188.0 - r2 * (691.0 / 360360.0));
    const double series = r * (1.0 / 12.0 - r2 * (1.0 / 360.0 - r2 * (1.0 / 1260.0 - r2 * inner)));
    return (x - 0.5) * std::log(x) - x + 0.918938533204672741780 + series;
}

// Two allele states with n1 and n2 gene copies.

// P(h + 2) / P(h) for allele counts n1, n2 (either order), h + 2 <= min.
inline double ratioUp(std::uint64_t n1, std::uint64_t n2, std::uint64_t h) {
    return (static_cast<double>(n1 - h) * static_cast<double>(n2 - h)) /
           (static_cast<double>(h + 1) * static_cast<double>(h + 2));
}

// P(h - 2) / P(h), h >= 2.
inline double ratioDown(std::uint64_t n1, std::uint64_t n2, std::uint64_t h) {
    return (static_cast<double>(h) * static_cast<double>(h - 1)) /
           (static_cast<double>(n1 - h + 2) * static_cast<double>(n2 - h + 2));
}

// The most probable heterozygote count. ratioUp decreases in h, so the mode
// is the first h (of the parity of n1) where it is at most 1. Setting it to 1,
// (n1 - h)(n2 - h) = (h + 1)(h + 2), gives h = (n1 n2 - 2) / (n1 + n2 + 3);
// start there and let the ratios settle the last step or two.
inline std::uint64_t modeHet(std::uint64_t n1, std::uint64_t n2) {
    const std::uint64_t parity = n1 & 1;
    const std::uint64_t top = std::min(n1, n2);
    const double guess =
        (static_cast<double>(n1) * static_cast<double>(n2) - 2.0) / (static_cast<double>(n1) + static_cast<double>(n2) + 3.0);
    std::uint64_t h = parity;
    if (guess > static_cast<double>(parity)) {
        h = guess >= static_cast<double>(top) ? top : static_cast<std::uint64_t>(guess);
        if ((h & 1) != parity) --h;  // h > parity here, so h >= 1
    }
    while (h + 2 <= top && ratioUp(n1, n2, h) > 1.0) h += 2;
    while (h >= parity + 2 && ratioUp(n1, n2, h - 2) <= 1.0) h -= 2;
    return h;
}

inline double lnWeightTwo(std::uint64_t n1, std::uint64_t n2, std::uint64_t h) {
    return static_cast<double>(h) * kLn2 - lnFactorial(h) - lnFactorial((n1 - h) / 2) - lnFactorial((n2 - h) / 2);
}

// Individuals of genotype {a, b}, in either order (the matrix holds i <= j).
inline std::uint64_t cellCount(const GenotypeMatrix& g, int a, int b) { return g[std::min(a, b)][std::max(a, b)]; }

using AlleleCounts = std::array<std::uint64_t, kHweAlleles>;

// The observed table as the methods take it: n individuals, hObs of them
// heterozygous; the k allele states it holds, present[0 ... k - 1], in
// ascending order of their copy counts sorted[0 ... k - 1] (ties in state
// order).
struct ObservedTable {
    std::uint64_t n = 0;
    std::uint64_t hObs = 0;
    int k = 0;
    std::array<int, kHweAlleles> present{};
    AlleleCounts sorted{};
};

// Throws std::invalid_argument when the counts add up to more than
// kHweMaxIndividuals.
ObservedTable observedTableOf(const GenotypeMatrix& g);

// ln of the observed table's weight 2^H / prod g_ij!.
double lnObservedWeight(const GenotypeMatrix& g, const ObservedTable& t);

// Two alleles of nA and nB copies with hObs heterozygotes: exact, by the
// recurrence over the heterozygote count.
HweExactResult twoAlleleTest(std::uint64_t nA, std::uint64_t nB, std::uint64_t hObs);

// The number of tables with the sorted allele counts of k = 3 (the second
// form) or any k, added to count; false as soon as it passes limit.
bool countTables(int k, AlleleCounts rem, int i, int j, std::uint64_t limit, std::uint64_t& count);
bool countThreeTables(const AlleleCounts& c, std::uint64_t limit, std::uint64_t& count);

// Every table with the observed allele counts, 3 to 5 alleles.
HweExactResult enumerationTest(const ObservedTable& t, double lnObs);

// The Markov chain over the tables, for those too many to enumerate.
HweExactResult monteCarloTest(const GenotypeMatrix& g, const ObservedTable& t, const HweExactOptions& options,
                              std::uint64_t streamKey);

}  // namespace nuvex::exact
