#pragma once
// What follows from a population's genotype counts alone, found again by the
// counts: a population-site that repeats counts met before takes what was
// made for them (its exact test, its row of text) instead of making it
// afresh. In small populations most population-sites repeat one of a few
// hundred count tables.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "model/tally.h"

namespace nuvex {

template <typename Value>
class CountsMemo {
public:
    // Keeps at most `capacity` counts.
    explicit CountsMemo(std::size_t capacity = 4096)
        : capacity_(capacity), slots_(std::bit_ceil(std::max<std::size_t>(2 * capacity, 2)), 0) {}

    // What was kept for counts c, or nullptr.
    const Value* find(const GenotypeCounts& c) const {
        for (std::size_t i = slotOf(c);; i = (i + 1) & (slots_.size() - 1)) {
            const std::uint32_t entry = slots_[i];
            if (entry == 0) return nullptr;
            if (keys_[entry - 1] == c) return &values_[entry - 1];
        }
    }

    // Keeps value for counts c (not kept yet), while there is room.
    void add(const GenotypeCounts& c, const Value& value) {
        if (full()) return;
        std::size_t i = slotOf(c);
        while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
        keys_.push_back(c);
        values_.push_back(value);
        slots_[i] = static_cast<std::uint32_t>(keys_.size());
    }

    bool full() const { return keys_.size() >= capacity_; }

    void clear() {
        std::fill(slots_.begin(), slots_.end(), 0u);
        keys_.clear();
        values_.clear();
    }

private:
    std::size_t slotOf(const GenotypeCounts& c) const {
        std::uint64_t h = 0;
        for (std::size_t k = 0; k < c.size(); k += 2) {
            h = (h ^ (c[k] | std::uint64_t{c[k + 1]} << 32)) * 0x9e3779b97f4a7c15ULL;
        }
        return static_cast<std::size_t>(h >> 32) & (slots_.size() - 1);
    }

    std::size_t capacity_;
    // At most half full: 0 is an empty slot, else an entry's index plus one.
    std::vector<std::uint32_t> slots_;
    std::vector<GenotypeCounts> keys_;
    std::vector<Value> values_;
};

}  // namespace nuvex
