#pragma once
// The genotype tally of a sample file: what the reader builds and every later
// stage reads.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "input/genotype_code.h"

namespace nuvex {

// Each site holds 16 counters: slots 1 ... 15 are the genotype symbols, slot 0
// counts the characters read there that are not symbols (missing data), so the
// tally loop needs no branch.
// One site is one 64-byte cache line, and a sequence walks them in order.
inline constexpr std::size_t kSymbolSlots = 16;

struct Population {
    std::string label;
    double n = 0.0;                      // individuals read for this population
    std::vector<std::uint32_t> counts;   // [site][slot], sites from 0

    std::uint32_t count(std::size_t site, int symbol) const {
        return counts[site * kSymbolSlots + static_cast<std::size_t>(symbol)];
    }
};

struct SampleData {
    std::string title;  // the first line, line end included when it has one
    std::int64_t nSequences = 0;
    std::size_t nSites = 0;
    std::vector<std::int64_t> siteLabels;  // one per site, printed only
    std::vector<Population> populations;   // in order of appearance

    std::size_t nPopulations() const { return populations.size(); }
};

// Adds one individual's character at a site to the tally; a character that is
// not a genotype symbol adds to no symbol's count (only to slot 0).
inline void tallyGenotype(Population& population, std::size_t site, char c) {
    ++population.counts[site * kSymbolSlots + kSymbolIndexByByte[static_cast<unsigned char>(c)]];
}

}  // namespace nuvex
