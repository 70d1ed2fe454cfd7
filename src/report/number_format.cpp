#include "report/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace nuvex {

namespace {

// Fixed notation of any double, in `out` of 400 characters: std::to_chars
// rounds the exact binary value as printf does; nan carries no sign.
std::size_t exactFixed(double value, int precision, char* out) {
    if (std::isnan(value)) {
        std::memcpy(out, "nan", 3);
        return 3;
    }
    if (std::isinf(value)) {
        std::memcpy(out, value < 0 ? "-inf" : "inf", value < 0 ? 4 : 3);
        return value < 0 ? 4 : 3;
    }
    const auto result = std::to_chars(out, out + 400, value, std::chars_format::fixed, precision);
    return static_cast<std::size_t>(result.ptr - out);
}

}  // namespace

void TextBuffer::grow(std::size_t n) {
    const std::size_t used = size();
    const std::size_t capacity = static_cast<std::size_t>(end_ - data_.get());
    std::size_t wanted = capacity == 0 ? std::max<std::size_t>(n, kScratch) : capacity * 2;
    while (wanted - used < n) wanted *= 2;
    auto bigger = std::make_unique_for_overwrite<char[]>(wanted);
    if (used != 0) std::memcpy(bigger.get(), data_.get(), used);
    data_ = std::move(bigger);
    cur_ = data_.get() + used;
    end_ = data_.get() + wanted;
}

void TextBuffer::appendRightAligned(std::string_view field, int width) {
    if (width > 0 && static_cast<std::size_t>(width) > field.size()) {
        const std::size_t pad = static_cast<std::size_t>(width) - field.size();
        reserve(pad);
        std::memset(cur_, ' ', pad);
        cur_ += pad;
    }
    append(field);
}

void TextBuffer::appendFixedExact(double value, int width, int precision) {
    char buf[400];
    appendRightAligned(std::string_view(buf, exactFixed(value, precision, buf)), width);
}

void TextBuffer::appendIntWide(std::int64_t value, int width) {
    char buf[48];
    char* end = buf + sizeof buf;
    const std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    char* start = detail::writeDigits(magnitude, end);
    if (value < 0) *--start = '-';
    appendRightAligned(std::string_view(start, static_cast<std::size_t>(end - start)), width);
}

std::string formatFixedExact(double value, int width, int precision) {
    char buf[400];
    TextBuffer out(512);
    out.appendRightAligned(std::string_view(buf, exactFixed(value, precision, buf)), width);
    return std::string(out.text());
}

}  // namespace nuvex
