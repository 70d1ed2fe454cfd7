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

    // The tally, [site][slot] with sites from 0. No counter exceeds the
    // population's size, so the counters are as narrow as that allows: 8 bits
    // up to 255 individuals, 16 up to 65,535, 32 beyond; exactly one of the
    // three vectors is in use. The tally is the table that grows with
    // populations x sites, and every byte of it saved is memory not faulted in.
    int countBits = 8;
    std::vector<std::uint8_t> counts8;
    std::vector<std::uint16_t> counts16;
    std::vector<std::uint32_t> counts32;

    // An empty tally of nSites sites.
    void open(std::size_t nSites) {
        countBits = 8;
        counts8.assign(nSites * kSymbolSlots, 0);
    }

    std::uint32_t count(std::size_t site, int symbol) const {
        const std::size_t i = site * kSymbolSlots + static_cast<std::size_t>(symbol);
        return countBits == 8 ? counts8[i] : countBits == 16 ? counts16[i] : counts32[i];
    }

    // The counters of one site, by slot.
    std::array<std::uint32_t, kSymbolSlots> siteCounts(std::size_t site) const {
        std::array<std::uint32_t, kSymbolSlots> c;
        const std::size_t first = site * kSymbolSlots;
        if (countBits == 8) {
            for (std::size_t k = 0; k < kSymbolSlots; ++k) c[k] = counts8[first + k];
        } else if (countBits == 16) {
            for (std::size_t k = 0; k < kSymbolSlots; ++k) c[k] = counts16[first + k];
        } else {
            for (std::size_t k = 0; k < kSymbolSlots; ++k) c[k] = counts32[first + k];
        }
        return c;
    }

    // Makes the counters wide enough to hold `value`.
    void widenFor(std::uint64_t value) {
        if (countBits == 8 && value > 0xff) {
            counts16.assign(counts8.begin(), counts8.end());
            counts8 = {};
            countBits = 16;
        }
        if (countBits == 16 && value > 0xffff) {
            counts32.assign(counts16.begin(), counts16.end());
            counts16 = {};
            countBits = 32;
        }
    }

    // Adds `staged` counters of the same layout to the tally. Every counter
    // stays at most `n`, which the caller has already counted them in.
    void addAll(const std::vector<std::uint8_t>& staged) {
        widenFor(static_cast<std::uint64_t>(n));
        if (countBits == 8) {
            for (std::size_t i = 0; i < staged.size(); ++i) counts8[i] = static_cast<std::uint8_t>(counts8[i] + staged[i]);
        } else if (countBits == 16) {
            for (std::size_t i = 0; i < staged.size(); ++i) counts16[i] = static_cast<std::uint16_t>(counts16[i] + staged[i]);
        } else {
            for (std::size_t i = 0; i < staged.size(); ++i) counts32[i] += staged[i];
        }
    }

    // Adds one to counter i.
    void addOne(std::size_t i) {
        widenFor(std::uint64_t{count(i / kSymbolSlots, static_cast<int>(i % kSymbolSlots))} + 1);
        if (countBits == 8) {
            ++counts8[i];
        } else if (countBits == 16) {
            ++counts16[i];
        } else {
            ++counts32[i];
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
    population.addOne(site * kSymbolSlots + kSymbolIndexByByte[static_cast<unsigned char>(c)]);
}

}  // namespace nuvex
