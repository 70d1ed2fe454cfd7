#pragma once
// Counting sequence characters into a population's tally: whole sequences in
// batches, 16 sites at a time, and one character at a time for the rest.

#include <array>
#include <cstddef>
#include <cstdint>

#include "core/genotype_code.h"
#include "model/tally_layout.h"

namespace nuvex {

// Byte classes for the tally loop: 0 ... 15 is the counter slot of the byte,
// kSpace marks the white space that separates tokens.
inline constexpr std::uint8_t kSpace = 16;

namespace detail {

constexpr std::array<std::uint8_t, 256> makeFoldedSymbolIndex() {
    std::array<std::uint8_t, 256> table = kSymbolIndexByByte;
    for (int c = 'a'; c <= 'z'; ++c) {
        table[static_cast<std::size_t>(c)] = kSymbolIndexByByte[static_cast<std::size_t>(c - 'a' + 'A')];
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> makeByteClass() {
    std::array<std::uint8_t, 256> table = kSymbolIndexByByte;
    for (unsigned char c : {' ', '\t', '\n', '\v', '\f', '\r'}) table[c] = kSpace;
    return table;
}

}  // namespace detail

inline constexpr std::array<std::uint8_t, 256> kByteClass = detail::makeByteClass();

// Byte -> symbol index 1 ... 15 when a lower-case letter counts as its upper
// case (a -> A, r -> R, ...); every other byte is 0.
inline constexpr std::array<std::uint8_t, 256> kFoldedSymbolIndex = detail::makeFoldedSymbolIndex();

inline bool isSpace(unsigned char c) { return kByteClass[c] == kSpace; }

// An 8-bit tally, or one packed at 4 bits (packedByte), with room for the
// sequences tallied into it.
struct TallyTarget {
    std::uint8_t* counters = nullptr;
    bool packed = false;

    bool operator==(const TallyTarget&) const = default;
};

// True when one of the n bytes at p may be white space (any byte <= 0x20).
bool mayHoldSpace(const unsigned char* p, std::size_t n);

// Sequences tallied together, at most.
inline constexpr std::size_t kBatchSize = 16;

// Characters of a batch a thread takes at a time: enough to pay for handing
// it to another thread many times over.
inline constexpr std::size_t kBatchPieceBytes = std::size_t{1} << 16;

// Tallies the first nSites bytes of each of `count` sequences, none of them
// white space, into `target`; with foldCase a lower-case letter counts as
// its upper case (alignments). With threads > 1 a batch of at least eight
// pieces of about pieceBytes characters is split by sites over the threads
// of the thread pool (whose size the caller limits).
void tallyBatch(const unsigned char* const* sequences, std::size_t count, std::size_t nSites, TallyTarget target,
                std::size_t threads = 1, std::size_t pieceBytes = kBatchPieceBytes, bool foldCase = false);

// Whether tallyBatch splits such a batch between threads.
bool batchIsSplit(std::size_t count, std::size_t nSites, std::size_t threads, std::size_t pieceBytes = kBatchPieceBytes);

// Tallies bytes from p up to stop or the first white space, one at a time,
// the first of them at `site`; advances p past what it tallied.
void tallyRun(const unsigned char*& p, const unsigned char* stop, TallyTarget target, std::size_t site);

}  // namespace nuvex
