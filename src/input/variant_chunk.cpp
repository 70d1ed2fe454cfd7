/*
 * Turns records of one genotype symbol per individual into counts per population, held in the
 * block's own tally. tallyVariantChunk() groups the individuals into runs once per chunk, then
 * counts and stores record by record; storeVariantCounts() takes finished counts and joins at the
 * storing step. Both begin with startBlock(), which readies the populations, and end with
 * finishBlock(), which makes the block refer to its own tally.
 */
#include "input/variant_chunk.h"

#include <algorithm>
#include <array>

#include "core/block_sites.h"

namespace nuvex {

std::size_t recordsPerChunk(std::size_t nIndividuals, std::size_t nPopulations) {
    constexpr std::size_t kSymbolsPerChunk = std::size_t{1} << 20;
    const std::size_t bySymbols = kSymbolsPerChunk / std::max<std::size_t>(nIndividuals, 1);
    const std::size_t byPopulationSites = blockSitesFor(nPopulations);
    // The lower bound wins over the symbol budget: 100000 individuals give bySymbols = 10, raised
    // to 16 records, or 1600000 symbols.
    return std::clamp<std::size_t>(std::min(bySymbols, byPopulationSites), 16, 8192);
}

std::vector<PopulationRun> populationRuns(const std::vector<int>& populationOf, std::size_t nPopulations) {
    std::vector<PopulationRun> runs;
    for (std::size_t i = 0; i < populationOf.size(); ++i) {
        // With two populations, {0, 0, -1, 1} gives the runs [0, 2) of 0, [2, 3) of 2 (left out)
        // and [3, 4) of 1.
        const std::size_t p = populationOf[i] < 0 ? nPopulations : static_cast<std::size_t>(populationOf[i]);
        if (!runs.empty() && runs.back().end == i && runs.back().population == p) {
            ++runs.back().end;
        } else {
            runs.push_back({i, i + 1, p});
        }
    }
    return runs;
}

void tallyRecordSymbols(const std::uint8_t* symbols, const std::vector<PopulationRun>& runs, GenotypeCounts* counts) {
    // Individuals of a population mostly stand together: each run of them
    // is counted with four tallies in turn, so that a run of equal genotypes
    // does not wait on one counter.
    std::array<GenotypeCounts, 4> lanes;
    for (const PopulationRun& run : runs) {
        for (GenotypeCounts& lane : lanes) lane.fill(0);
        std::size_t i = run.begin;
        for (; i + 4 <= run.end; i += 4) {
            // The symbol indexes the counters unchecked, so it must be below the size of
            // GenotypeCounts.
            ++lanes[0][symbols[i]];
            ++lanes[1][symbols[i + 1]];
            ++lanes[2][symbols[i + 2]];
            ++lanes[3][symbols[i + 3]];
        }
        for (; i < run.end; ++i) ++lanes[0][symbols[i]];
        GenotypeCounts& c = counts[run.population];
        // Added, not assigned: a population whose individuals stand apart has several runs, each
        // bringing its share.
        for (std::size_t k = 0; k < c.size(); ++k) c[k] += lanes[0][k] + lanes[1][k] + lanes[2][k] + lanes[3][k];
    }
}

namespace {

void startBlock(const std::vector<PopulationInfo>& populations, std::size_t nRecords, SiteBlock& block) {
    // A block with the right number of populations keeps them, labels included, so it may be
    // reused only for the same populations.
    if (block.own.populations.size() != populations.size()) {
        block.own.populations.clear();
        for (const PopulationInfo& population : populations) {
            block.own.populations.emplace_back(population.label).setIndividuals(population.individuals);
        }
    }
    block.own.nSites = nRecords;
}

void finishBlock(std::vector<VariantSite>&& sites, SiteBlock& block) {
    const std::size_t nRecords = sites.size();
    block.tally = &block.own;
    block.firstInTally = 0;
    block.count = nRecords;
    block.labels.resize(nRecords);
    for (std::size_t r = 0; r < nRecords; ++r) block.labels[r] = sites[r].pos;
    // Moved last, since the loop above still reads the positions from sites.
    block.variants = std::move(sites);
}

}  // namespace

void tallyVariantChunk(VariantChunk& chunk, const std::vector<int>& populationOf,
                       const std::vector<PopulationInfo>& populations, SiteBlock& block) {
    const std::size_t nRecords = chunk.sites.size();
    const std::size_t nIndividuals = populationOf.size();
    const std::size_t nPops = populations.size();
    startBlock(populations, nRecords, block);
    const std::vector<PopulationRun> runs = populationRuns(populationOf, nPops);
    std::vector<GenotypeCounts> counts(nPops + 1);
    for (std::size_t r = 0; r < nRecords; ++r) {
        for (GenotypeCounts& c : counts) c.fill(0);
        tallyRecordSymbols(chunk.symbols.data() + r * nIndividuals, runs, counts.data());
        // The entry at nPops, for individuals left out, is counted but not stored.
        for (std::size_t p = 0; p < nPops; ++p) block.own.populations[p].setSite(r, counts[p]);
    }
    finishBlock(std::move(chunk.sites), block);
}

void storeVariantCounts(std::vector<VariantSite>&& sites, const std::vector<GenotypeCounts>& counts, std::size_t stride,
                        const std::vector<PopulationInfo>& populations, SiteBlock& block) {
    const std::size_t nRecords = sites.size();
    const std::size_t nPops = populations.size();
    startBlock(populations, nRecords, block);
    for (std::size_t r = 0; r < nRecords; ++r) {
        // With a stride of 3 and two populations, record 1 reads entries 3 and 4 and passes over
        // 5.
        for (std::size_t p = 0; p < nPops; ++p) block.own.populations[p].setSite(r, counts[r * stride + p]);
    }
    finishBlock(std::move(sites), block);
}

}  // namespace nuvex
