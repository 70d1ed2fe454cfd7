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

// Each site holds 16 counters: slots 1 ... 15 are the genotype symbols. Slot 0
// takes the characters that are not symbols where sequences are tallied one
// character at a time, so that loop needs no branch; it is never read.
inline constexpr std::size_t kSymbolSlots = 16;

// The counters lie in tiles of 16 neighbouring sites: a tile holds slot 0 of
// its 16 sites, then slot 1 of them, and so on, so that one slot of 16 sites
// is 16 bytes in a row and a batch of sequences can be tallied 16 sites at a
// time. The last tile is padded to 16 sites.
inline constexpr std::size_t kTileSites = 16;

inline constexpr std::size_t tallyIndex(std::size_t site, std::size_t slot) {
    return site / kTileSites * (kTileSites * kSymbolSlots) + slot * kTileSites + site % kTileSites;
}

// Counters in the tally of nSites sites.
inline constexpr std::size_t tallySize(std::size_t nSites) {
    return (nSites + kTileSites - 1) / kTileSites * (kTileSites * kSymbolSlots);
}

// Counters of 4 bits share a byte: of the 16 counters of one slot in a tile,
// the first eight are the low halves of eight bytes and the last eight the
// high halves. packedByte and packedShift place counter i (a tallyIndex).
inline constexpr std::size_t kPackedRow = kTileSites / 2;

inline constexpr std::size_t packedByte(std::size_t i) { return i / kTileSites * kPackedRow + i % kPackedRow; }

inline constexpr unsigned packedShift(std::size_t i) { return i % kTileSites / kPackedRow * 4; }

// Adds `amount` to counter i of a tally packed at 4 bits; the sum stays at
// most 15, so nothing carries into the neighbouring counter.
inline void addPacked(std::uint8_t* packed, std::size_t i, unsigned amount) {
    packed[packedByte(i)] = static_cast<std::uint8_t>(packed[packedByte(i)] + (amount << packedShift(i)));
}

struct Population {
    std::string label;
    double n = 0.0;  // individuals read for this population

    // The tally, laid out by tallyIndex with sites from 0. No counter exceeds
    // the population's size, so the counters are as narrow as that allows: 4
    // bits up to 15 individuals, 8 up to 255, 16 up to 65,535, 32 beyond;
    // exactly one of the four vectors is in use (at 4 bits two counters share
    // a byte, as packedByte says). The tally is the table that grows with
    // populations x sites, and every byte of it saved is memory not faulted in.
    int countBits = 8;
    std::vector<std::uint8_t> counts4;
    std::vector<std::uint8_t> counts8;
    std::vector<std::uint16_t> counts16;
    std::vector<std::uint32_t> counts32;

    // An empty tally of nSites sites.
    void open(std::size_t nSites) {
        countBits = 8;
        counts8.assign(tallySize(nSites), 0);
    }

    std::uint32_t count(std::size_t site, int symbol) const {
        return counter(tallyIndex(site, static_cast<std::size_t>(symbol)));
    }

    std::uint32_t counter(std::size_t i) const {
        if (countBits == 4) return nibble(i);
        return countBits == 8 ? counts8[i] : countBits == 16 ? counts16[i] : counts32[i];
    }

    // The counters of one site, by slot.
    std::array<std::uint32_t, kSymbolSlots> siteCounts(std::size_t site) const {
        std::array<std::uint32_t, kSymbolSlots> c;
        const std::size_t first = tallyIndex(site, 0);
        if (countBits == 4) {
            for (std::size_t k = 0; k < kSymbolSlots; ++k) c[k] = nibble(first + k * kTileSites);
        } else if (countBits == 8) {
            for (std::size_t k = 0; k < kSymbolSlots; ++k) c[k] = counts8[first + k * kTileSites];
        } else if (countBits == 16) {
            for (std::size_t k = 0; k < kSymbolSlots; ++k) c[k] = counts16[first + k * kTileSites];
        } else {
            for (std::size_t k = 0; k < kSymbolSlots; ++k) c[k] = counts32[first + k * kTileSites];
        }
        return c;
    }

    // Takes counters packed at 4 bits as the 8-bit tally.
    void unpack(const std::vector<std::uint8_t>& packed) {
        counts8.resize(packed.size() * 2);
        const std::uint8_t* in = packed.data();
        std::uint8_t* out = counts8.data();
        for (std::size_t row = 0; row < packed.size(); row += kPackedRow) {
            for (std::size_t j = 0; j < kPackedRow; ++j) {
                out[2 * row + j] = in[row + j] & 0xf;
                out[2 * row + kPackedRow + j] = static_cast<std::uint8_t>(in[row + j] >> 4);
            }
        }
        countBits = 8;
    }

    // Makes the counters wide enough to hold `value`.
    void widenFor(std::uint64_t value) {
        if (countBits == 4 && value > 0xf) {
            unpack(counts4);
            counts4 = {};
        }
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
        if (countBits == 4) {
            for (std::size_t i = 0; i < staged.size(); ++i) addPacked(counts4.data(), i, staged[i]);
        } else if (countBits == 8) {
            for (std::size_t i = 0; i < staged.size(); ++i) counts8[i] = static_cast<std::uint8_t>(counts8[i] + staged[i]);
        } else if (countBits == 16) {
            for (std::size_t i = 0; i < staged.size(); ++i) counts16[i] = static_cast<std::uint16_t>(counts16[i] + staged[i]);
        } else {
            for (std::size_t i = 0; i < staged.size(); ++i) counts32[i] += staged[i];
        }
    }

    // Adds one to counter i (a tallyIndex).
    void addOne(std::size_t i) {
        widenFor(std::uint64_t{counter(i)} + 1);
        if (countBits == 4) {
            addPacked(counts4.data(), i, 1);
        } else if (countBits == 8) {
            ++counts8[i];
        } else if (countBits == 16) {
            ++counts16[i];
        } else {
            ++counts32[i];
        }
    }

private:
    std::uint32_t nibble(std::size_t i) const { return (counts4[packedByte(i)] >> packedShift(i)) & 0xfu; }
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
    population.addOne(tallyIndex(site, kSymbolIndexByByte[static_cast<unsigned char>(c)]));
}

}  // namespace nuvex
