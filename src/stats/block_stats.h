#pragma once
// The statistics of a block of sites: every population at every site of the
// block, then the pooled estimates of each site. Blocks are independent, so
// they can be computed apart and in any order.

#include <cstddef>
#include <vector>

#include "core/block_sites.h"
#include "core/run_progress.h"
#include "model/tally.h"
#include "stats/allele_site_stats.h"
#include "stats/exact/hwe_exact.h"
#include "stats/pop_site_stats.h"
#include "stats/site_pooling.h"
#include "stats/site_stats.h"
#include "stats/variance_components.h"

namespace nuvex {

struct BlockStats {
    std::size_t nSites = 0;
    std::size_t nPopulations = 0;
    // Site-major: [site * nPopulations + population], sites from the block's first.
    std::vector<GenotypeCounts> counts;
    std::vector<PopSiteStats> pop;
    // [site]
    std::vector<SitePooling> pooling;
    std::vector<PerAllele<AlleleSiteStats>> alleles;
    std::vector<SiteStats> sites;
    // [site * nPopulations + population] and [site], from
    // computeBlockTailsAndComponents: the p value of each chi-square (one
    // degree of freedom) and Weir & Cockerham's components of each site.
    std::vector<double> pChi2;
    std::vector<VarianceComponents> components;
    // [site * nPopulations + population], when the exact tests were asked for.
    std::vector<HweExactResult> exact;
    // [site], with the exact tests: Fisher's combination of the tests of the
    // populations with at least two allele states.
    std::vector<FisherCombination> combined;
    // [site * nPopulations + population]: the first population-site of the
    // block with the same counts, whose exact test the others may take.
    std::vector<std::size_t> firstWithCounts;

    const GenotypeCounts* countsAt(std::size_t site) const { return counts.data() + site * nPopulations; }
    const PopSiteStats* popAt(std::size_t site) const { return pop.data() + site * nPopulations; }
};

// Sites first ... first + count - 1 of `tally`. The vectors of `out` keep
// their capacity from one block to the next.
void computeBlockStats(const Tally& tally, std::size_t first, std::size_t count, BlockStats& out);

// What follows from the estimates and only the tables print: pChi2 and
// components.
void computeBlockTailsAndComponents(BlockStats& out);

// The exact tests of every population at every site of the block and their
// combination at each site, shared
// among the threads of the calling arena when `parallel`. The Markov
// chain's random stream of a population-site is keyed by its label and
// population, so the results do not depend on blocks or threads. The
// population-sites tested are counted in `progress`, if any, as they are.
void computeBlockExactTests(const std::int64_t* labels, const HweExactOptions& options, BlockStats& out, bool parallel = false,
                            RunProgress* progress = nullptr);

}  // namespace nuvex
