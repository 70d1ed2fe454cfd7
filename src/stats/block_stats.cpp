#include "stats/block_stats.h"

namespace nuvex {

void computeBlockStats(const Tally& tally, std::size_t first, std::size_t count, BlockStats& out) {
    const std::size_t nPops = tally.nPopulations();
    out.nSites = count;
    out.nPopulations = nPops;
    out.counts.resize(count * nPops);
    out.pop.resize(count * nPops);
    out.pooling.resize(count);
    out.alleles.resize(count);
    out.sites.resize(count);

    // Each population's counts are read once, in memory order, a site block
    // at a time, and laid out site-major for the pooling.
    std::vector<GenotypeCounts> column(count);
    for (std::size_t p = 0; p < nPops; ++p) {
        tally.populations[p].blockCounts(first, count, column.data());
        for (std::size_t s = 0; s < count; ++s) out.counts[s * nPops + p] = column[s];
    }
    for (std::size_t i = 0; i < count * nPops; ++i) out.pop[i] = computePopSiteStats(out.counts[i]);
    for (std::size_t s = 0; s < count; ++s) {
        const PopSiteStats* pops = out.popAt(s);
        out.pooling[s] = computeSitePooling(pops, nPops);
        out.alleles[s] = computeAlleleSiteStats(pops, out.countsAt(s), nPops, out.pooling[s]);
        out.sites[s] = computeSiteStats(pops, nPops, out.pooling[s], out.alleles[s]);
    }
}

void computeBlockExactTests(const std::int64_t* labels, const HweExactOptions& options, BlockStats& out) {
    out.exact.resize(out.nSites * out.nPopulations);
    for (std::size_t s = 0; s < out.nSites; ++s) {
        for (std::size_t p = 0; p < out.nPopulations; ++p) {
            const std::size_t i = s * out.nPopulations + p;
            const std::uint64_t key = hweStreamKey(p, static_cast<std::uint64_t>(labels[s]));
            out.exact[i] = hweExactTest(genotypeMatrixOf(out.counts[i]), options, key);
        }
    }
}

}  // namespace nuvex
