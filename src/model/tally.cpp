/*
 * Keeps one population's genotype counts in whichever of four tables matches the current counter
 * width, and converts between widths as counts or individuals grow. Counter i means the same site
 * and slot at every width, because packing only changes where it lies in a byte, so tables convert
 * row by row without reordering. setSites and makeRoomFor widen first and grow second, so storage
 * is sized for the final width. Parts tallied apart are joined by makeRoomFor and then
 * addCounters; narrow packs a finished 8-bit table.
 */
#include "model/tally.h"

#include <algorithm>
#include <cstring>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

#include "model/tally_layout.h"

namespace nuvex {

namespace {

// A site's slots lie kTileSites apart, not side by side: site 20 has its slot 0 at 260 and its
// slot 3 at 308. The base is worked out anew for each site because a block may start inside a tile
// or cross into the next.
template <typename Counter>
void copyBlock(const Counter* counters, std::size_t first, std::size_t count, GenotypeCounts* out) {
    for (std::size_t s = 0; s < count; ++s) {
        const std::size_t base = tallyIndex(first + s, 0);
        for (std::size_t k = 0; k <= kSymbolCount; ++k) out[s][k] = counters[base + k * kTileSites];
    }
}

}  // namespace

void PopulationTally::blockCounts(std::size_t first, std::size_t count, GenotypeCounts* out) const {
    switch (bits_) {
        case 4:
            for (std::size_t s = 0; s < count; ++s) {
                const std::size_t base = tallyIndex(first + s, 0);
                for (std::size_t k = 0; k <= kSymbolCount; ++k) {
                    // Sites 20 and 28 share a byte here: their slot 3 counters, 308 and 316, both
                    // fall in byte 156, at shifts 0 and 4.
                    const std::size_t i = base + k * kTileSites;
                    out[s][k] = (counts4_[packedByte(i)] >> packedShift(i)) & 0xfu;
                }
            }
            break;
        case 8: copyBlock(counts8_.data(), first, count, out); break;
        case 16: copyBlock(counts16_.data(), first, count, out); break;
        default: copyBlock(counts32_.data(), first, count, out); break;
    }
}

// The caller sets the individuals separately; the width is taken as 4 bits without looking at
// them.
void PopulationTally::adoptPacked(std::vector<std::uint8_t>&& packed) {
    counts4_ = std::move(packed);
    counts8_ = {};
    bits_ = 4;
}

void PopulationTally::unpack(const std::vector<std::uint8_t>& packed, std::size_t threads) {
    counts8_.clear();
    counts8_.resize(packed.size() * 2);  // uninitialised: every counter is written below
    const std::uint8_t* in = packed.data();
    std::uint8_t* out = counts8_.data();
    // A row of 16 counters is 8 bytes, the low halves first: eight at a time.
    static_assert(kPackedRow == sizeof(std::uint64_t));
    const auto rows = [&](std::size_t first, std::size_t last) {
        constexpr std::uint64_t kLow = 0x0f0f0f0f0f0f0f0fULL;
        for (std::size_t row = first * kPackedRow; row < last * kPackedRow; row += kPackedRow) {
            std::uint64_t packedRow;
            std::memcpy(&packedRow, in + row, sizeof packedRow);
            // The mask keeps the low half of each byte. After the shift by 4 it also drops the
            // bits that came across from the neighbouring byte, so the result does not depend on
            // the machine's byte order.
            const std::uint64_t low = packedRow & kLow;
            const std::uint64_t high = (packedRow >> 4) & kLow;
            std::memcpy(out + 2 * row, &low, sizeof low);
            std::memcpy(out + 2 * row + kPackedRow, &high, sizeof high);
        }
    };
    const std::size_t nRows = packed.size() / kPackedRow;
    // Pieces of 64 KiB of counters, only when there are many of them.
    constexpr std::size_t kPieceRows = (std::size_t{1} << 16) / kTileSites;
    // With kPieceRows at 4096, threads are used from 32768 rows on, which is 32768 sites.
    if (threads <= 1 || nRows < 8 * kPieceRows) {
        rows(0, nRows);
    } else {
        oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, nRows, kPieceRows),
                                  [&](const oneapi::tbb::blocked_range<std::size_t>& r) { rows(r.begin(), r.end()); });
    }
    counts4_ = {};
    bits_ = 8;
}

// The steps run in sequence, so one call can cross several widths: from 4 bits, a value of 300
// goes through 8 to 16. A tally already wide enough is untouched, and none is ever narrowed here.
void PopulationTally::widenFor(std::uint64_t value) {
    if (bits_ == 4 && value > kMax4) unpack(std::vector<std::uint8_t>(std::move(counts4_)));
    if (bits_ == 8 && value > kMax8) {
        counts16_.assign(counts8_.begin(), counts8_.end());
        counts8_ = {};
        bits_ = 16;
    }
    if (bits_ == 16 && value > kMax16) {
        counts32_.assign(counts16_.begin(), counts16_.end());
        counts16_ = {};
        bits_ = 32;
    }
}

// individuals_ must already include the staged individuals, since it alone decides the width. With
// 15 of them a sum such as 9 + 6 still fits in half a byte; with 16 the table is unpacked first.
// The table must already be as long as `staged`.
void PopulationTally::addStaged(const std::vector<std::uint8_t>& staged) {
    widenFor(individuals_);
    if (bits_ == 4) {
        for (std::size_t i = 0; i < staged.size(); ++i) addPacked(counts4_.data(), i, staged[i]);
    } else if (bits_ == 8) {
        for (std::size_t i = 0; i < staged.size(); ++i) counts8_[i] = static_cast<std::uint8_t>(counts8_[i] + staged[i]);
    } else if (bits_ == 16) {
        for (std::size_t i = 0; i < staged.size(); ++i) counts16_[i] = static_cast<std::uint16_t>(counts16_[i] + staged[i]);
    } else {
        for (std::size_t i = 0; i < staged.size(); ++i) counts32_[i] += staged[i];
    }
}

// Sizes go by whole tiles, so 17 sites take 512 counters, or 256 bytes at 4 bits. Old counters
// keep their places, as tiles are added or cut only at the end. The explicit 0 matters for
// counts8_, whose allocator would otherwise leave new counters uninitialised.
void PopulationTally::resizeFor(std::size_t nSites) {
    const std::size_t size = tallySize(nSites);
    switch (bits_) {
        case 4: counts4_.resize(size / 2, 0); break;
        case 8: counts8_.resize(size, 0); break;
        case 16: counts16_.resize(size, 0); break;
        default: counts32_.resize(size, 0); break;
    }
}

void PopulationTally::setSite(std::size_t site, const GenotypeCounts& counts) { setSites(site, 1, &counts); }

void PopulationTally::setSites(std::size_t first, std::size_t count, const GenotypeCounts* counts) {
    if (count == 0) return;
    std::uint32_t largest = 0;
    for (std::size_t s = 0; s < count; ++s) {
        for (const std::uint32_t c : counts[s]) largest = std::max(largest, c);
    }
    // Widening comes before any store, so the narrowing casts below lose no bits.
    widenFor(largest);
    const std::size_t held = bits_ == 4    ? counts4_.size() * 2
                             : bits_ == 8  ? counts8_.size()
                             : bits_ == 16 ? counts16_.size()
                                           : counts32_.size();
    const std::size_t last = first + count - 1;
    if (tallyIndex(last, kSymbolSlots - 1) >= held) {
        // Grow by half again, so that a tally set site by site is copied a
        // bounded number of times; past half a million sites by a quarter,
        // so that the room grown past the last site stays small beside the
        // tally (a copy more of it costs less than that memory held).
        const std::size_t sites = held / kSymbolSlots;
        // With room for 1600 sites, setting site 1600 makes room for 2400. An empty tally gets
        // just the sites asked for, and last + 1 also wins when a large block passes the growth
        // step.
        resizeFor(std::max(last + 1, sites + (sites < (std::size_t{1} << 19) ? sites / 2 : sites / 4)));
    }
    // Slot 0 is never counted; the others take the site's counts.
    const auto setAll = [&](auto store) {
        for (std::size_t s = 0; s < count; ++s) {
            for (std::size_t k = 0; k <= kSymbolCount; ++k) store(tallyIndex(first + s, k), k == 0 ? 0 : counts[s][k]);
        }
    };
    switch (bits_) {
        case 4:
            setAll([&](std::size_t i, std::uint32_t c) {
                const auto shift = packedShift(i);
                std::uint8_t& byte = counts4_[packedByte(i)];
                // The half is cleared before the count goes in, so setting a site again replaces
                // its count, while the site sharing the byte keeps its own.
                byte = static_cast<std::uint8_t>((byte & ~(0xfu << shift)) | (c << shift));
            });
            break;
        case 8: setAll([&](std::size_t i, std::uint32_t c) { counts8_[i] = static_cast<std::uint8_t>(c); }); break;
        case 16: setAll([&](std::size_t i, std::uint32_t c) { counts16_[i] = static_cast<std::uint16_t>(c); }); break;
        default: setAll([&](std::size_t i, std::uint32_t c) { counts32_[i] = c; }); break;
    }
}

void PopulationTally::makeRoomFor(std::uint64_t more, std::size_t nSites) {
    const bool empty = counts4_.empty() && counts8_.empty() && counts16_.empty() && counts32_.empty();
    individuals_ += more;
    // With no counters stored there is nothing to convert, so the width is chosen at once for the
    // new total.
    if (empty) bits_ = individuals_ <= kMax8 ? 8 : individuals_ <= kMax16 ? 16 : 32;
    // Parts are added at 8 bits or more.
    if (bits_ == 4) unpack(std::vector<std::uint8_t>(std::move(counts4_)));
    widenFor(individuals_);
    resizeFor(nSites);
}

namespace {

// Adds counters first ... last - 1 of `from` (read by its width) to `to`.
template <typename Counter, typename Read>
void addRange(Counter* to, std::size_t first, std::size_t last, const Read& from) {
    for (std::size_t i = first; i < last; ++i) to[i] = static_cast<Counter>(to[i] + from(i));
}

template <typename Counter>
void addFrom(Counter* to, std::size_t first, std::size_t last, int bits, const std::uint8_t* c4, const std::uint8_t* c8,
             const std::uint16_t* c16, const std::uint32_t* c32) {
    switch (bits) {
        case 4: addRange(to, first, last, [c4](std::size_t i) { return (c4[packedByte(i)] >> packedShift(i)) & 0xfu; }); break;
        case 8: addRange(to, first, last, [c8](std::size_t i) { return c8[i]; }); break;
        case 16: addRange(to, first, last, [c16](std::size_t i) { return c16[i]; }); break;
        default: addRange(to, first, last, [c32](std::size_t i) { return c32[i]; }); break;
    }
}

}  // namespace

// Needs makeRoomFor first: it leaves this tally at 8 bits or more, which is why there is no case
// for 4 here, while `part` may have any width.
void PopulationTally::addCounters(const PopulationTally& part, std::size_t first, std::size_t last) {
    const auto from = [&](auto* to) {
        addFrom(to, first, last, part.bits_, part.counts4_.data(), part.counts8_.data(), part.counts16_.data(),
                part.counts32_.data());
    };
    switch (bits_) {
        case 8: from(counts8_.data()); break;
        case 16: from(counts16_.data()); break;
        default: from(counts32_.data()); break;
    }
}

void PopulationTally::add(PopulationTally&& part, std::size_t nSites) {
    if (individuals_ == 0) {
        // The move replaces the label as well, so this tally's own is set aside and put back. The
        // part's width and size come over unchanged.
        std::string label = std::move(label_);
        *this = std::move(part);
        label_ = std::move(label);
        return;
    }
    makeRoomFor(part.individuals_, nSites);
    addCounters(part, 0, tallySize(nSites));
}

void PopulationTally::narrow() {
    // The individuals bound every counter, so with at most 15 the upper half of each byte is 0 and
    // the shift below cannot spill into the next byte: 3 and 9 become 0x93.
    if (bits_ != 8 || individuals_ > kMax4) return;
    std::vector<std::uint8_t> packed(counts8_.size() / 2);
    // A row of 16 counters: the low halves of its 8 bytes take the first
    // eight, the high halves the last eight (no counter passes 15).
    for (std::size_t row = 0; row < packed.size(); row += kPackedRow) {
        std::uint64_t low, high;
        std::memcpy(&low, counts8_.data() + 2 * row, sizeof low);
        std::memcpy(&high, counts8_.data() + 2 * row + kPackedRow, sizeof high);
        const std::uint64_t both = low | high << 4;
        std::memcpy(packed.data() + row, &both, sizeof both);
    }
    counts4_ = std::move(packed);
    counts8_ = {};
    bits_ = 4;
}

void PopulationTally::restart(std::string_view label, std::size_t nSites) {
    label_.assign(label);
    individuals_ = 0;
    bits_ = 8;
    counts4_.clear();
    counts16_.clear();
    counts32_.clear();
    counts8_.resize(tallySize(nSites));
    // Kept elements still hold old counts and new ones are uninitialised, so the whole table is
    // filled.
    std::fill(counts8_.begin(), counts8_.end(), std::uint8_t{0});
}

// nSites must cover every site set, since whole tiles past it are dropped.
void PopulationTally::shrinkTo(std::size_t nSites) {
    resizeFor(nSites);
    counts4_.shrink_to_fit();
    counts8_.shrink_to_fit();
    counts16_.shrink_to_fit();
    counts32_.shrink_to_fit();
}

}  // namespace nuvex
