#pragma once
// How a population's counters lie in memory. Only the tally and the readers
// that fill it in bulk need this; everyone else reads counts per site block.

#include <cstddef>
#include <cstdint>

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

// The widest count a counter of each width holds.
inline constexpr std::uint64_t kMax4 = 0xf;
inline constexpr std::uint64_t kMax8 = 0xff;
inline constexpr std::uint64_t kMax16 = 0xffff;
inline constexpr std::uint64_t kMax32 = 0xffffffff;

}  // namespace nuvex
