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
#include <string>
#include <vector>

#include "input/genotype_source.h"
#include "stats/block_stats.h"
#include "stats/summary/block_bootstrap.h"

namespace nuvex {

// The most blocks the pairs' intervals keep: past it neighbours are merged,
// so a run has between half this and this many (fewer only when it has
// fewer sites). Pairs × blocks sums are kept, 325 pairs of 26 populations
// taking some 30 MB at the most.
inline constexpr std::size_t kMaxPairwiseBlocks = 2048;

struct PairwiseOptions {
    bool intervals = true;       // the jackknife's intervals; false leaves them NA
    std::uint64_t block = 1;     // consecutive sites a block holds at first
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

// The terms of populations `one` and `two` at one site, from their
// statistics and genotype counts.
PairSiteTerms pairSiteTerms(const PopSiteStats& one, const GenotypeCounts& oneCounts, const PopSiteStats& two,
                            const GenotypeCounts& twoCounts);

// One row of the pairwise table. Values that cannot be estimated are NaN.
struct PairwiseRow {
    std::size_t pop1 = 0;  // indices into the run's populations, pop1 < pop2
    std::size_t pop2 = 0;
    std::uint64_t nSites = 0;
    double fstWc = 0.0;
    PercentileInterval fstWcInterval;
    double fstHudson = 0.0;
    PercentileInterval fstHudsonInterval;
};

struct PairwiseResult {
    std::vector<PairwiseRow> rows;  // (1, 2), (1, 3), ..., (2, 3), ... in the populations' order
    std::uint64_t sitesPerBlock = 0;  // of the intervals, after any merging
    std::size_t blocks = 0;
};

class PairwiseAccumulator {
public:
    PairwiseAccumulator(std::size_t nPopulations, const PairwiseOptions& options);

    // One analysed block whose first site is site `first` of the run
    // (0-based); blocks come in site order.
    void add(const BlockStats& block, std::uint64_t first);

    PairwiseResult result() const;

private:
    struct Sums {
        std::uint64_t sites = 0;
        double wcA = 0.0;
        double wcTotal = 0.0;
        double hw = 0.0;
        double hb = 0.0;
    };

    std::size_t nPopulations_;
    PairwiseOptions options_;
    std::vector<Sums> pairs_;
    // Per block, per pair: Σ a, Σ (a + b + c), the sites of those, Σ Hw,
    // Σ Hb, the sites of those.
    std::unique_ptr<BlockSums> blocks_;
};

inline constexpr std::size_t kPairBlockColumns = 6;

}  // namespace nuvex
