#pragma once
// The population summary: per population over all its sites, and pooled
// over every population, the multi-locus estimates with bootstrap intervals
// over blocks of consecutive sites, and the counts and global combinations
// of the exact tests.
//
// Blocks of analysed sites are added in site order; the summary keeps, per
// population, a few running sums, the p values that can still be rejected
// (at most kTestLevel), and per block of consecutive sites the sums the
// intervals resample.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/run_progress.h"
#include "model/site_block.h"
#include "stats/block_stats.h"
#include "stats/exact/hwe_exact.h"
#include "stats/site_stats.h"
#include "stats/summary/block_bootstrap.h"

namespace nuvex {

// The label of the row pooled over every population: a population map,
// whose fields are split at blanks, can hold no population of that name, and
// the one population of an input without a map is named "all".
inline constexpr const char* kPooledLabel = "all populations";

// Fewer replicates, or fewer blocks, than these give no interval: a 2.5%
// quantile of a handful of replicates, or of resamples of a handful of
// blocks, is no 95% interval.
inline constexpr std::uint64_t kLeastReplicates = 100;
inline constexpr std::size_t kLeastBlocks = 20;

struct SummaryOptions {
    std::uint64_t bootstrap = 1000;  // replicates; 0 leaves the intervals out
    std::uint64_t block = 1;         // consecutive sites a block holds at first
    std::uint64_t seed = HweExactOptions{}.seed;
    std::size_t maxBlocks = kMaxBootstrapBlocks;
    bool exactTests = true;  // the blocks carry their exact tests
};

// One row of the summary. A value that cannot be estimated is empty: a
// ratio whose denominator is 0 (no genotyped or no polymorphic site, no
// site with Weir & Cockerham's components), a combination of no test, an
// interval with too few replicates or blocks. A value present may still be
// not finite (a combination of p values that underflowed to 0).
struct SummaryRow {
    std::string label;
    std::uint64_t nIndividuals = 0;
    std::uint64_t nSites = 0;        // sites with a genotyped individual
    std::uint64_t nPolymorphic = 0;  // of those, sites with two allele states or more
    std::optional<double> meanN;     // genotyped individuals, mean over nSites
    std::optional<double> ho;
    std::optional<double> hs;
    std::optional<double> fis;
    std::optional<PercentileInterval> fisInterval;
    bool tested = false;  // the exact tests were run: the test columns below hold
    std::uint64_t nTested = 0;
    std::uint64_t nP05 = 0;
    std::uint64_t nBonferroni = 0;
    std::uint64_t nFdr05 = 0;
    std::optional<double> mlog10Global;
    std::optional<double> mlog10Deficit;
    std::optional<double> mlog10Excess;
    // Weir & Cockerham's f: for a population its within-population
    // estimator (r = 1) as a ratio of sums over its sites, for the pooled
    // row the report's Overall f.
    std::optional<double> f;
    std::optional<PercentileInterval> fInterval;
    bool pooled = false;  // the row of every population: fst holds
    std::optional<double> fst;
    std::optional<PercentileInterval> fstInterval;
};

struct PopulationSummary {
    std::vector<SummaryRow> rows;  // the populations in input order, then kPooledLabel
    // The settings of the intervals: the replicates asked for, the sites a
    // block held in the end (after any merging; the block asked for without
    // replicates), the blocks and the seed.
    std::uint64_t replicates = 0;
    std::uint64_t sitesPerBlock = 0;
    std::size_t blocks = 0;
    std::uint64_t seed = 0;
    // Why intervals are NA, or blocks longer than asked for, in words.
    std::vector<std::string> notes;
};

class SummaryAccumulator {
public:
    SummaryAccumulator(const std::vector<PopulationInfo>& populations, const SummaryOptions& options);

    // One analysed block whose first site is site `first` of the run
    // (0-based); blocks come in site order.
    void add(const BlockStats& block, std::uint64_t first);

    // The rows; the bootstrap's replicates spread over `threads` threads,
    // counted in `progress` (if any) as they are done.
    PopulationSummary result(std::size_t threads, RunProgress* progress = nullptr) const;

private:
    struct Tests {
        std::uint64_t tested = 0;
        std::uint64_t p05 = 0;
        std::vector<double> small;  // p_exact <= kTestLevel
        double yExact = 0.0;        // -sum ln p over the tested population-sites
        double yDeficit = 0.0;
        double yExcess = 0.0;

        void add(const HweExactResult& test);
    };
    struct Sums {
        std::uint64_t sites = 0;
        std::uint64_t polymorphic = 0;
        double n = 0.0;
        double het = 0.0;
        double eHet = 0.0;
        double polyHet = 0.0;
        double polyEHet = 0.0;
        double wcB = 0.0;  // Weir & Cockerham's components within the population,
        double wcC = 0.0;  // over its sites whose own f is estimable
        Tests tests;
    };

    SummaryRow rowOf(const Sums& sums, std::string label, std::uint64_t individuals) const;

    std::vector<PopulationInfo> populations_;
    SummaryOptions options_;
    std::vector<Sums> pops_;
    Sums all_;
    OverallSums overall_;
    double sumWcA_ = 0.0;
    double sumWcTotal_ = 0.0;
    std::unique_ptr<BlockSums> blocks_;  // when there are replicates
};

}  // namespace nuvex
