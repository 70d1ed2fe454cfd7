#include "input/sequence_batch.h"

#include <algorithm>
#include <cstring>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

namespace nuvex {

namespace {

// Sixteen bytes handled as one value: GCC and Clang compile operations on it
// to vector instructions where the target has them, to plain code elsewhere.
using Bytes16 = unsigned char __attribute__((vector_size(16)));
static_assert(sizeof(Bytes16) == kTileSites);

// Adds one to counter i (a tallyIndex) of the target.
template <bool kPacked>
void addOne(std::uint8_t* counters, std::size_t i) {
    if constexpr (kPacked) {
        addPacked(counters, i, 1);
    } else {
        ++counters[i];
    }
}

// Sixteen sites at a time: each symbol is compared with the 16 characters
// of every sequence at once and the matches summed; a byte that is no symbol
// matches nothing. Sites first ... last - 1 (first a multiple of kTileSites; last a multiple
// too, or nSites). With kFoldCase a lower-case letter counts as its upper
// case: a letter symbol is compared with the byte's bit 0x20 set, which only
// the letter's two cases give.
template <bool kPacked, bool kFoldCase>
void tallyBatchInto(const unsigned char* const* sequences, std::size_t count, std::size_t nSites, std::size_t first,
                    std::size_t last, std::uint8_t* counters) {
    static constexpr std::array<unsigned char, kSymbolCount + 1> kSymbolByte = [] {
        std::array<unsigned char, kSymbolCount + 1> bytes{};
        for (int k = 1; k <= kSymbolCount; ++k)
            bytes[static_cast<std::size_t>(k)] = static_cast<unsigned char>(kGenotypeCodes[k].symbol);
        return bytes;
    }();
    const std::size_t wholeTiles = std::min(last, nSites / kTileSites * kTileSites);
    for (std::size_t tile = first; tile < wholeTiles; tile += kTileSites) {
        Bytes16 matches[kSymbolCount + 1] = {};
        for (std::size_t j = 0; j < count; ++j) {
            Bytes16 chars;
            std::memcpy(&chars, sequences[j] + tile, sizeof chars);
            // A comparison gives -1 in each matching byte.
            if constexpr (kFoldCase) {
                const Bytes16 folded = chars | 0x20;
                for (int k = 1; k <= kSymbolCount; ++k) {
                    const unsigned char symbol = kSymbolByte[static_cast<std::size_t>(k)];
                    const bool letter = symbol >= 'A' && symbol <= 'Z';
                    matches[k] -=
                        static_cast<Bytes16>(letter ? folded == static_cast<unsigned char>(symbol | 0x20) : chars == symbol);
                }
            } else {
                for (int k = 1; k <= kSymbolCount; ++k)
                    matches[k] -= static_cast<Bytes16>(chars == kSymbolByte[static_cast<std::size_t>(k)]);
            }
        }
        for (std::size_t k = 1; k <= kSymbolCount; ++k) {
            const std::size_t at = tallyIndex(tile, k);
            if constexpr (kPacked) {
                // No half of a byte passes 15, so one 64-bit addition adds
                // all 16 counters without a carry between them.
                std::uint64_t low, high, sum;
                std::memcpy(&low, &matches[k], sizeof low);
                std::memcpy(&high, reinterpret_cast<const unsigned char*>(&matches[k]) + sizeof low, sizeof high);
                std::memcpy(&sum, counters + packedByte(at), sizeof sum);
                sum += low | high << 4;
                std::memcpy(counters + packedByte(at), &sum, sizeof sum);
            } else {
                Bytes16 sum;
                std::memcpy(&sum, counters + at, sizeof sum);
                sum += matches[k];
                std::memcpy(counters + at, &sum, sizeof sum);
            }
        }
    }
    for (std::size_t j = 0; j < count; ++j) {
        for (std::size_t s = std::max(first, wholeTiles); s < last; ++s) {
            const unsigned char byte = sequences[j][s];
            addOne<kPacked>(counters, tallyIndex(s, kFoldCase ? kFoldedSymbolIndex[byte] : kByteClass[byte]));
        }
    }
}

// Eight bytes a step where none of them can be white space (all of it lies
// at or below 0x20).
template <bool kPacked>
void tallyRunAt(const unsigned char*& p, const unsigned char* stop, std::uint8_t* counters, std::size_t site) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    for (;;) {
        while (stop - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, sizeof word);
            if (((word - kOnes * 0x21) & ~word & kHighBits) != 0) break;  // some byte <= 0x20
            for (std::size_t i = 0; i < 8; ++i) addOne<kPacked>(counters, tallyIndex(site + i, kByteClass[p[i]]));
            site += 8;
            p += 8;
        }
        const unsigned char* chunkEnd = stop - p > 8 ? p + 8 : stop;
        while (p != chunkEnd) {
            const std::uint8_t cls = kByteClass[*p];
            if (cls == kSpace) return;
            addOne<kPacked>(counters, tallyIndex(site, cls));
            ++site;
            ++p;
        }
        if (p == stop) return;
    }
}

// Tiles a piece of about pieceBytes characters holds. Each tile's counters
// are its own, so tiles split between threads without sharing a byte.
std::size_t pieceGrain(std::size_t count, std::size_t pieceBytes) {
    return std::max<std::size_t>(1, pieceBytes / (kTileSites * std::max<std::size_t>(count, 1)));
}

}  // namespace

bool batchIsSplit(std::size_t count, std::size_t nSites, std::size_t threads, std::size_t pieceBytes) {
    // Fewer pieces than this cost more in waking threads and moving the
    // counters between their caches than they save (measured).
    constexpr std::size_t kFewestPieces = 8;
    const std::size_t tiles = (nSites + kTileSites - 1) / kTileSites;
    return threads > 1 && tiles >= kFewestPieces * pieceGrain(count, pieceBytes);
}

bool mayHoldSpace(const unsigned char* p, std::size_t n) {
    Bytes16 low = {};
    std::size_t i = 0;
    for (; i + sizeof(Bytes16) <= n; i += sizeof(Bytes16)) {
        Bytes16 chars;
        std::memcpy(&chars, p + i, sizeof chars);
        low |= static_cast<Bytes16>(chars <= 0x20);
    }
    unsigned char any = 0;
    for (std::size_t k = 0; k < sizeof(Bytes16); ++k) any |= low[k];
    for (; i < n; ++i) any |= static_cast<unsigned char>(p[i] <= 0x20);
    return any != 0;
}

void tallyBatch(const unsigned char* const* sequences, std::size_t count, std::size_t nSites, TallyTarget target,
                std::size_t threads, std::size_t pieceBytes, bool foldCase) {
    const auto range = [&](std::size_t first, std::size_t last) {
        if (foldCase) {
            if (target.packed) {
                tallyBatchInto<true, true>(sequences, count, nSites, first, last, target.counters);
            } else {
                tallyBatchInto<false, true>(sequences, count, nSites, first, last, target.counters);
            }
        } else if (target.packed) {
            tallyBatchInto<true, false>(sequences, count, nSites, first, last, target.counters);
        } else {
            tallyBatchInto<false, false>(sequences, count, nSites, first, last, target.counters);
        }
    };
    if (!batchIsSplit(count, nSites, threads, pieceBytes)) {
        range(0, nSites);
        return;
    }
    const std::size_t tiles = (nSites + kTileSites - 1) / kTileSites;
    const std::size_t grain = pieceGrain(count, pieceBytes);
    oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, tiles, grain),
                              [&](const oneapi::tbb::blocked_range<std::size_t>& r) {
                                  range(r.begin() * kTileSites, std::min(nSites, r.end() * kTileSites));
                              });
}

void tallyRun(const unsigned char*& p, const unsigned char* stop, TallyTarget target, std::size_t site) {
    if (target.packed) {
        tallyRunAt<true>(p, stop, target.counters, site);
    } else {
        tallyRunAt<false>(p, stop, target.counters, site);
    }
}

}  // namespace nuvex
