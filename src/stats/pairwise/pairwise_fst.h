#pragma once
// Differentiation between every pair of populations: Weir & Cockerham's
// (1984) θ for the two populations alone and Hudson's estimator (Hudson,
// Slatkin & Maddison 1992, as a ratio of averages after Bhatia et al. 2013),
// each a ratio of sums over the sites where both populations are genotyped
// and the pair is polymorphic, with a weighted block jackknife interval.
//
// Blocks of analysed sites are added in site order; per pair the
// accumulator keeps the two ratios' running sums and, per block of
// consecutive sites, the sums the jackknife leaves out.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "model/site_block.h"
#include "stats/block_stats.h"
#include "stats/summary/block_bootstrap.h"

namespace nuvex {

// The most blocks the pairs' intervals keep: past it neighbours are merged,
// so a run has between half this and this many (fewer only when it has
// fewer sites). Pairs × blocks sums are kept, 325 pairs of 26 populations
// taking some 13 MB at the most.
inline constexpr std::size_t kMaxPairwiseBlocks = 1024;

// Sums per pair and block of the pairs' intervals.
inline constexpr std::size_t kPairBlockColumns = 5;

struct PairwiseOptions {
    bool intervals = true;    // the jackknife's intervals; false leaves them NA
    std::uint64_t block = 1;  // consecutive sites a block holds at first
    std::size_t maxBlocks = kMaxPairwiseBlocks;
};

// What one pair of populations adds at one site. Both populations are
// genotyped there and the pair has two allele states or more, else nothing
// is added (`used` false). Weir & Cockerham's components are not estimable
// where the pair's mean sample size is 1 (`wc` false).
struct PairSiteTerms {
    bool used = false;
    bool wc = false;
    double wcA = 0.0;      // among the two populations, summed over alleles
    double wcTotal = 0.0;  // a + b + c
    double hw = 0.0;       // mean within-population heterozygosity, each corrected for its gene copies
    double hb = 0.0;       // between-population heterozygosity, 1 − Σ p1u·p2u
};

// What the pairs need of one population at one site, taken once from its
// statistics and counts for all the pairs it is in.
struct PairPopulation {
    double n = 0.0;    // genotyped individuals
    double het = 0.0;  // of them, heterozygotes
    double hs = 0.0;
    double hudson = 0.0;   // hs · 2n / (2n − 1)
    unsigned alleles = 0;  // bit u − 1 set for each allele u present
    PerAllele<double> freq;
};

PairPopulation pairPopulation(const PopSiteStats& stats, const GenotypeCounts& counts);

// What depends only on the two sample sizes, shared by every pair and site
// with the same sizes.
struct PairSizes {
    double n1 = 0.0, n2 = 0.0;
    bool wc = false;            // the mean sample size is past 1
    double w1 = 0.0, w2 = 0.0;  // n1 / (n1 + n2), n2 / (n1 + n2)
    double cross = 0.0;         // n1·n2 / (n1 + n2)²
    double overNc = 0.0;        // n̄ / n_c
    double overNbarLess1 = 0.0;
    double c1 = 0.0;  // (2n̄ − 1) / 2n̄
    double overTotal = 0.0;
};

PairSizes pairSizes(double n1, double n2);

// The terms of populations `one` and `two` at one site; both genotyped, of
// the sizes `sizes` says, for the first.
PairSiteTerms pairSiteTerms(const PairPopulation& one, const PairPopulation& two, const PairSizes& sizes);
PairSiteTerms pairSiteTerms(const PairPopulation& one, const PairPopulation& two);

// One row of the pairwise table. A value that cannot be estimated is empty:
// an estimate whose denominator is 0 (no site of the pair, or none with
// Weir & Cockerham's components), an interval without enough blocks or
// without a finite estimate. A value present may still be not finite.
struct PairwiseRow {
    std::size_t pop1 = 0;  // indices into the run's populations, pop1 < pop2
    std::size_t pop2 = 0;
    std::uint64_t nSites = 0;
    std::optional<double> fstWc;
    std::optional<PercentileInterval> fstWcInterval;
    std::optional<double> fstHudson;
    std::optional<PercentileInterval> fstHudsonInterval;
};

struct PairwiseResult {
    std::vector<PairwiseRow> rows;    // (1, 2), (1, 3), ..., (2, 3), ... in the populations' order
    std::uint64_t sitesPerBlock = 0;  // of the intervals, after any merging
    std::size_t blocks = 0;
};

class PairwiseAccumulator {
public:
    PairwiseAccumulator(std::size_t nPopulations, const PairwiseOptions& options);

    // One analysed block whose first site is site `first` of the run
    // (0-based); blocks come in site order.
    void add(const BlockStats& block, std::uint64_t first);
    // The same from the block's populations as pairPopulation gives them,
    // [site * nPopulations + population]: taken on any thread beforehand,
    // so that only the pairs' sums are left to the caller's.
    // The pairs are shared among `threads` threads of the caller's arena.
    void add(const PairPopulation* sites, std::size_t nSites, std::uint64_t first, std::size_t threads);

    PairwiseResult result() const;

private:
    struct Sums {
        std::uint64_t sites = 0;
        double wcA = 0.0;
        double wcTotal = 0.0;
        double hw = 0.0;
        double hb = 0.0;
    };

    // Pairs from..to − 1 over the sites, rows[s] the block sums of site s.
    void addPairs(const PairPopulation* sites, std::size_t nSites, double* const* rows, std::size_t from, std::size_t to);

    std::size_t nPopulations_;
    PairwiseOptions options_;
    std::vector<Sums> pairs_;
    std::vector<std::pair<std::size_t, std::size_t>> pairOf_;  // the populations of each pair
    std::vector<double*> rows_;                                // of the sites being added
    // Per block, per pair: Σ a, Σ (a + b + c), Σ Hw, Σ Hb and the sites
    // of those, which weigh the block in both jackknifes (the two differ
    // only at the rare sites of one individual in each population).
    std::unique_ptr<BlockSums> blocks_;
};

}  // namespace nuvex
