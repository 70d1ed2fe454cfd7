#include "input/variant_chunk.h"

#include <algorithm>

#include "core/block_sites.h"

namespace nuvex {

std::size_t recordsPerChunk(std::size_t nIndividuals, std::size_t nPopulations) {
    constexpr std::size_t kSymbolsPerChunk = std::size_t{1} << 20;
    const std::size_t bySymbols = kSymbolsPerChunk / std::max<std::size_t>(nIndividuals, 1);
    const std::size_t byPopulationSites = blockSitesFor(nPopulations);
    return std::clamp<std::size_t>(std::min(bySymbols, byPopulationSites), 16, 8192);
}

std::vector<PopulationInfo> populationsOf(const std::vector<int>& populationOf, const std::vector<std::string>& labels) {
    std::vector<PopulationInfo> populations;
    for (const std::string& label : labels) populations.push_back({label, 0});
    for (const int p : populationOf) {
        if (p >= 0) ++populations[static_cast<std::size_t>(p)].individuals;
    }
    return populations;
}

void tallyVariantChunk(VariantChunk& chunk, const std::vector<int>& populationOf,
                       const std::vector<PopulationInfo>& populations, SiteBlock& block) {
    const std::size_t nRecords = chunk.sites.size();
    const std::size_t nIndividuals = populationOf.size();
    const std::size_t nPops = populations.size();
    if (block.own.populations.size() != nPops) {
        block.own.populations.clear();
        for (const PopulationInfo& population : populations) {
            block.own.populations.emplace_back(population.label).setIndividuals(population.individuals);
        }
    }
    block.own.nSites = nRecords;
    std::vector<GenotypeCounts> counts(nPops);
    for (std::size_t r = 0; r < nRecords; ++r) {
        for (GenotypeCounts& c : counts) c.fill(0);
        const std::uint8_t* symbols = chunk.symbols.data() + r * nIndividuals;
        for (std::size_t i = 0; i < nIndividuals; ++i) {
            const int p = populationOf[i];
            if (p >= 0) ++counts[static_cast<std::size_t>(p)][symbols[i]];
        }
        for (std::size_t p = 0; p < nPops; ++p) block.own.populations[p].setSite(r, counts[p]);
    }
    block.tally = &block.own;
    block.firstInTally = 0;
    block.count = nRecords;
    block.labels.resize(nRecords);
    for (std::size_t r = 0; r < nRecords; ++r) block.labels[r] = chunk.sites[r].pos;
    block.variants = std::move(chunk.sites);
}

}  // namespace nuvex
