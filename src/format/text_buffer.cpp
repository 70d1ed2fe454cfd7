#include "format/text_buffer.h"

#include <algorithm>
#include <cstring>

namespace nuvex {

void TextBuffer::grow(std::size_t n) {
    const std::size_t used = size();
    const std::size_t capacity = static_cast<std::size_t>(end_ - data_.get());
    // A buffer that has grown past kJumpFrom jumps to at least
    // kGrownCapacity: pages are only touched as they are written, so the
    // jump costs nothing, and a block's text does not pass through every
    // power of two, copied and faulted in afresh at each. Small buffers
    // double as before.
    std::size_t wanted = capacity == 0 ? std::max<std::size_t>(n, detail::kBlankRun) : capacity * 2;
    if (capacity >= kJumpFrom) wanted = std::max(wanted, kGrownCapacity);
    while (wanted - used < n) wanted *= 2;
    auto bigger = std::make_unique_for_overwrite<char[]>(wanted);
    if (used != 0) std::memcpy(bigger.get(), data_.get(), used);
    data_ = std::move(bigger);
    cur_ = data_.get() + used;
    end_ = data_.get() + wanted;
}

}  // namespace nuvex
