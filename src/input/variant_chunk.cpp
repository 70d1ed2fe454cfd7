#include "input/variant_chunk.h"

#include <algorithm>
#include <array>

#include "core/block_sites.h"

namespace nuvex {

std::size_t recordsPerChunk(std::size_t nIndividuals, std::size_t nPopulations) {
    constexpr std::size_t kSymbolsPerChunk = std::size_t{1} << 20;
    const std::size_t bySymbols = kSymbolsPerChunk / std::max<std::size_t>(nIndividuals, 1);
    const std::size_t byPopulationSites = blockSitesFor(nPopulations);
    return std::clamp<std::size_t>(std::min(bySymbols, byPopulationSites), 16, 8192);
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
    // Individuals of a population mostly stand together: each run of them
    // is counted with four tallies in turn, so that a run of equal genotypes
    // does not wait on one counter.
    struct Run {
        std::size_t begin, end;
        std::size_t population;
    };
    std::vector<Run> runs;
    for (std::size_t i = 0; i < nIndividuals; ++i) {
        const int p = populationOf[i];
        if (p < 0) continue;
        if (!runs.empty() && runs.back().end == i && runs.back().population == static_cast<std::size_t>(p)) {
            ++runs.back().end;
        } else {
            runs.push_back({i, i + 1, static_cast<std::size_t>(p)});
        }
    }
    std::vector<GenotypeCounts> counts(nPops);
    std::array<GenotypeCounts, 4> lanes{};
    for (std::size_t r = 0; r < nRecords; ++r) {
        for (GenotypeCounts& c : counts) c.fill(0);
        const std::uint8_t* symbols = chunk.symbols.data() + r * nIndividuals;
        for (const Run& run : runs) {
            for (GenotypeCounts& lane : lanes) lane.fill(0);
            std::size_t i = run.begin;
            for (; i + 4 <= run.end; i += 4) {
                ++lanes[0][symbols[i]];
                ++lanes[1][symbols[i + 1]];
                ++lanes[2][symbols[i + 2]];
                ++lanes[3][symbols[i + 3]];
            }
            for (; i < run.end; ++i) ++lanes[0][symbols[i]];
            GenotypeCounts& c = counts[run.population];
            for (std::size_t k = 0; k < c.size(); ++k) c[k] += lanes[0][k] + lanes[1][k] + lanes[2][k] + lanes[3][k];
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
