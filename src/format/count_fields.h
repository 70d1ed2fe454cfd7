#pragma once
// Genotype counts as "%5.0f" prints them, copied from a table of formatted
// fields: a count never exceeds its population's size, so the table holds
// the fields of 0 ... the largest population, up to kCountFieldLimit, and
// larger counts are converted.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "format/number_format.h"

namespace nuvex {

class CountFields {
public:
    explicit CountFields(std::uint64_t largest);

    // Writes the field of `count` at out (kFieldRoom bytes of room).
    char* put(char* out, std::uint32_t count) const {
        if (count < inTable_) {
            std::memcpy(out, fields_.data() + count * kStride, kStride);
            return out + 5;
        }
        return putInt(out, count, 5);
    }

private:
    static constexpr std::size_t kCountFieldLimit = 4096;
    static constexpr std::size_t kStride = 8;  // fields eight bytes apart, copied whole
    std::vector<char> fields_;
    std::size_t inTable_ = 0;
};

}  // namespace nuvex
