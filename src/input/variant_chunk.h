#pragma once
// Sources that arrive site by site (VCF, BCF, PLINK): a chunk of decoded
// records, one genotype symbol per individual each, tallied by population
// into the block's own counts.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/genotype_source.h"

namespace nuvex {

// Records a chunk holds: enough to pay for a thread, few enough to keep the
// symbols of all of them in cache.
std::size_t recordsPerChunk(std::size_t nIndividuals);

struct VariantChunk : SourceChunk {
    std::vector<VariantSite> sites;
    std::vector<std::uint8_t> symbols;  // [record * nIndividuals + individual], 0 = missing
};

// Which population each individual (in input column order) belongs to, or -1.
struct PopulationAssignment {
    std::vector<int> populationOf;
    std::vector<PopulationInfo> populations;
};

// Tallies the chunk's records into block.own and describes its sites.
void tallyVariantChunk(const VariantChunk& chunk, const PopulationAssignment& assignment, SiteBlock& block);

}  // namespace nuvex
