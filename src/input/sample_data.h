#pragma once
// The genotype tally of a sample file: what the reader builds and every later
// stage reads.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "input/genotype_code.h"

namespace nuvex {

// Each site holds 16 counters: slots 1 ... 15 are the genotype symbols, slot 0
// counts the characters read there that are not symbols (missing data), so the
// tally loop needs no branch.
inline constexpr std::size_t kSymbolSlots = 16;

struct Population {
    std::string label;
    double n = 0.0;  // individuals read for this population

    // The tally, [site][slot] with sites from 0, in two 16-bit halves: `counts`
    // holds the low half of every counter, `countsHigh` the high half and is
    // allocated only once a counter passes 65,535. Half the memory of 32-bit
    // counters, for the table that grows with populations x sites.
    std::vector<std::uint16_t> counts;
    std::vector<std::uint16_t> countsHigh;

    std::uint32_t count(std::size_t site, int symbol) const {
        const std::size_t i = site * kSymbolSlots + static_cast<std::size_t>(symbol);
        const std::uint32_t low = counts[i];
        return countsHigh.empty() ? low : low | (std::uint32_t{countsHigh[i]} << 16);
    }

    // The counters of one site, by slot.
    std::array<std::uint32_t, kSymbolSlots> siteCounts(std::size_t site) const {
        std::array<std::uint32_t, kSymbolSlots> c;
        const std::uint16_t* low = counts.data() + site * kSymbolSlots;
        if (countsHigh.empty()) {
            for (std::size_t k = 0; k < kSymbolSlots; ++k) c[k] = low[k];
        } else {
            const std::uint16_t* high = countsHigh.data() + site * kSymbolSlots;
            for (std::size_t k = 0; k < kSymbolSlots; ++k) c[k] = low[k] | (std::uint32_t{high[k]} << 16);
        }
        return c;
    }

    // Adds `amount` to counter i, carrying into the high half.
    void add(std::size_t i, std::uint32_t amount) {
        const std::uint32_t sum = counts[i] + amount;
        counts[i] = static_cast<std::uint16_t>(sum);
        if (sum > 0xffff) {
            if (countsHigh.empty()) countsHigh.assign(counts.size(), 0);
            countsHigh[i] = static_cast<std::uint16_t>(countsHigh[i] + (sum >> 16));
        }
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
    population.add(site * kSymbolSlots + kSymbolIndexByByte[static_cast<unsigned char>(c)], 1);
}

}  // namespace nuvex
