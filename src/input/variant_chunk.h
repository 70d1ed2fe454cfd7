#pragma once
// Sources that arrive site by site (VCF, BCF, PLINK): a chunk of decoded
// records, one genotype symbol per individual each, tallied by population
// into the block's own counts.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/genotype_source.h"
#include "model/tally.h"

namespace nuvex {

// Records a chunk holds: enough to pay for a thread, few enough that its
// symbols stay in cache and that the statistics of its population-sites (a
// few hundred bytes each, a block of them per thread in flight) stay small.
std::size_t recordsPerChunk(std::size_t nIndividuals, std::size_t nPopulations);

// A run of consecutive individuals (input column order) of one population;
// `population` is the number of populations for individuals left out, whose
// calls count only as missing or not.
struct PopulationRun {
    std::size_t begin, end;
    std::size_t population;
};

// The runs of populationOf (an individual's population, or -1 for one left
// out), covering every individual.
std::vector<PopulationRun> populationRuns(const std::vector<int>& populationOf, std::size_t nPopulations);

// Counts one record's symbols (one per individual) by the runs:
// counts[population][symbol] += 1, slot 0 counting the missing calls;
// `counts` holds one entry per population and one for those left out, set
// to zero first.
void tallyRecordSymbols(const std::uint8_t* symbols, const std::vector<PopulationRun>& runs, GenotypeCounts* counts);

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

// Puts counted records into block.own: counts[record * stride + population]
// (a stride of at least the populations), their descriptions moved in.
void storeVariantCounts(std::vector<VariantSite>&& sites, const std::vector<GenotypeCounts>& counts, std::size_t stride,
                        const std::vector<PopulationInfo>& populations, SiteBlock& block);

}  // namespace nuvex
