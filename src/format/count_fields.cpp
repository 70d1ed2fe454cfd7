/*
 * Formats each count once, in place, at eight-byte steps.
 */
#include "format/count_fields.h"

namespace nuvex {

CountFields::CountFields(std::uint64_t largest) {
    const std::size_t limit = largest < kCountFieldLimit ? static_cast<std::size_t>(largest) : kCountFieldLimit;
    // putInt blanks more bytes than the field holds, so the last entry needs this room until the
    // loop ends.
    fields_.resize((limit + 1) * kStride + kFieldRoom);
    for (std::size_t count = 0; count <= limit; ++count) {
        putInt(fields_.data() + count * kStride, static_cast<std::int64_t>(count), 5);
    }
    fields_.resize((limit + 1) * kStride);
    inTable_ = limit + 1;
}

}  // namespace nuvex
