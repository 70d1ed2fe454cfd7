#pragma once
// What follows from a population's genotype counts alone, found again by the
// counts within one block: a population-site that repeats the counts of an
// earlier one takes what was made for it (its exact test, its row of text)
// instead of making it afresh. In small populations most population-sites
// repeat one of a few hundred count tables.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "input/tally.h"

namespace nuvex {

template <typename Value>
class CountsMemo {
public:
    // What was kept for counts c, or nullptr.
    const Value* find(const GenotypeCounts& c) const {
        for (std::size_t i = slotOf(c);; i = (i + 1) % kSlots) {
            const Slot& slot = slots_[i];
            if (slot.counts == nullptr) return nullptr;
            if (*slot.counts == c) return &slot.value;
        }
    }

    // Keeps value for counts c, which must stay where they are while the
    // memo is used, as long as the memo has room.
    void add(const GenotypeCounts& c, Value value) {
        if (used_ >= kSlots / 2) return;
        std::size_t i = slotOf(c);
        while (slots_[i].counts != nullptr) i = (i + 1) % kSlots;
        slots_[i] = {&c, value};
        ++used_;
    }

private:
    // Twice a block of the analysis: room for every population-site.
    static constexpr int kSlotBits = 13;
    static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;

    struct Slot {
        const GenotypeCounts* counts = nullptr;
        Value value{};
    };

    static std::size_t slotOf(const GenotypeCounts& c) {
        std::uint64_t h = 0;
        for (std::size_t k = 0; k < c.size(); k += 2) {
            h = (h ^ (c[k] | std::uint64_t{c[k + 1]} << 32)) * 0x9e3779b97f4a7c15ULL;
        }
        return static_cast<std::size_t>(h >> (64 - kSlotBits));
    }

    std::vector<Slot> slots_ = std::vector<Slot>(kSlots);
    std::size_t used_ = 0;
};

}  // namespace nuvex
