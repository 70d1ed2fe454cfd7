#pragma once
// Sources that arrive site by site (VCF, BCF, PLINK): a chunk of decoded
// records, one genotype symbol per individual each, tallied by population
// into the block's own counts.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/genotype_source.h"

namespace nuvex {

// Records a chunk holds: enough to pay for a thread, few enough that its
// symbols stay in cache and that the statistics of its population-sites (a
// few hundred bytes each, a block of them per thread in flight) stay small.
std::size_t recordsPerChunk(std::size_t nIndividuals, std::size_t nPopulations);

struct VariantChunk : SourceChunk {
    std::vector<VariantSite> sites;
    std::vector<std::uint8_t> symbols;  // [record * nIndividuals + individual], 0 = missing
};

// Tallies the chunk's records into block.own and moves their descriptions
// into the block;
// populationOf[i] is the population of individual i (input column order),
// or -1 for one left out.
void tallyVariantChunk(VariantChunk& chunk, const std::vector<int>& populationOf,
                       const std::vector<PopulationInfo>& populations, SiteBlock& block);

}  // namespace nuvex
