#include "format/text_buffer.h"

#include <algorithm>
#include <cstring>

namespace nuvex {

void TextBuffer::grow(std::size_t n) {
    const std::size_t used = size();
    const std::size_t capacity = static_cast<std::size_t>(end_ - data_.get());
    std::size_t wanted = capacity == 0 ? std::max<std::size_t>(n, detail::kBlankRun) : capacity * 2;
    while (wanted - used < n) wanted *= 2;
    auto bigger = std::make_unique_for_overwrite<char[]>(wanted);
    if (used != 0) std::memcpy(bigger.get(), data_.get(), used);
    data_ = std::move(bigger);
    cur_ = data_.get() + used;
    end_ = data_.get() + wanted;
}

}  // namespace nuvex
