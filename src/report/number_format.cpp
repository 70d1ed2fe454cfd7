/*
 * Holds the slower parts of number output: exact fixed-point conversion through std::to_chars and
 * the growth of the text buffer.
 */
#include "report/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace nuvex {

namespace {

// Fixed notation of any double, in `out` of kFieldRoom characters:
// std::to_chars rounds the exact binary value as printf does; nan carries no
// sign.
std::size_t exactFixed(double value, int precision, char* out) {
    if (std::isnan(value)) {
        std::memcpy(out, "nan", 3);
        return 3;
    }
    if (std::isinf(value)) {
        std::memcpy(out, value < 0 ? "-inf" : "inf", value < 0 ? 4 : 3);
        return value < 0 ? 4 : 3;
    }
    // std::to_chars writes no terminating zero, so the length comes from the end pointer.
    const auto result = std::to_chars(out, out + kFieldRoom, value, std::chars_format::fixed, precision);
    return static_cast<std::size_t>(result.ptr - out);
}

}  // namespace

char* putFixedExact(char* out, double value, int width, int precision) {
    // The digits go to a scratch array first because the padding depends on their length.
    char buf[kFieldRoom];
    return putRightAligned(out, std::string_view(buf, exactFixed(value, precision, buf)), width);
}

void TextBuffer::grow(std::size_t n) {
    const std::size_t used = size();
    const std::size_t capacity = static_cast<std::size_t>(end_ - data_.get());
    std::size_t wanted = capacity == 0 ? std::max<std::size_t>(n, detail::kBlankRun) : capacity * 2;
    while (wanted - used < n) wanted *= 2;
    auto bigger = std::make_unique_for_overwrite<char[]>(wanted);
    if (used != 0) std::memcpy(bigger.get(), data_.get(), used);
    // This frees the old block, so the copy has to come first and both pointers are set anew;
    // views taken from text() earlier no longer hold.
    data_ = std::move(bigger);
    cur_ = data_.get() + used;
    end_ = data_.get() + wanted;
}

std::string formatFixedExact(double value, int width, int precision) {
    TextBuffer out(64);
    // A negative width counts as zero here, since converting it to std::size_t would give a huge
    // size.
    out.commit(putFixedExact(out.reserveTail(kFieldRoom + static_cast<std::size_t>(std::max(width, 0))), value, width,
                             precision));
    return std::string(out.text());
}

}  // namespace nuvex
