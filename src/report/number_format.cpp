#include "report/number_format.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace nuvex {

namespace {

constexpr std::array<double, 10> kPow10 = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9};
constexpr std::array<std::uint64_t, 10> kPow10Int = {1, 10, 100, 1000, 10000, 100000, 1000000,
                                                     10000000, 100000000, 1000000000};

// Below this the scaled value's ulp is at most 2^-20, so a fraction more than
// 2^-19 away from one half decides the rounding of the exact decimal value.
constexpr double kFastLimit = 4294967296.0;  // 2^32
constexpr double kTieMargin = 1.0 / 524288.0;  // 2^-19

// Writes the decimal digits of v right to left ending at `end`; returns the start.
char* writeDigits(std::uint64_t v, char* end) {
    do {
        *--end = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return end;
}

std::size_t nonFinite(double value, char* out) {
    if (std::isnan(value)) {
        std::memcpy(out, "nan", 3);
        return 3;
    }
    if (value < 0) {
        std::memcpy(out, "-inf", 4);
        return 4;
    }
    std::memcpy(out, "inf", 3);
    return 3;
}

// Exact fixed notation by std::to_chars, which rounds the binary value exactly
// as printf does. `out` must hold 400 characters.
std::size_t exactFixed(double value, int precision, char* out) {
    if (!std::isfinite(value)) return nonFinite(value, out);
    const auto result = std::to_chars(out, out + 400, value, std::chars_format::fixed, precision);
    return static_cast<std::size_t>(result.ptr - out);
}

}  // namespace

void TextBuffer::appendPadded(const char* digits, std::size_t length, int width) {
    if (static_cast<std::size_t>(width) > length) text_.append(static_cast<std::size_t>(width) - length, ' ');
    text_.append(digits, length);
}

void TextBuffer::appendFixed(double value, int width, int precision) {
    const bool negative = std::signbit(value);
    const double magnitude = std::fabs(value);
    const double scaled = magnitude * kPow10[static_cast<std::size_t>(precision)];
    if (scaled < kFastLimit) {  // false for nan and inf
        const double whole = std::floor(scaled);
        const double fraction = scaled - whole;  // exact
        if (std::fabs(fraction - 0.5) > kTieMargin) {
            const std::uint64_t q = static_cast<std::uint64_t>(whole) + (fraction > 0.5 ? 1 : 0);
            std::array<char, 40> buf;
            char* end = buf.data() + buf.size();
            char* start = end;
            if (precision > 0) {
                const std::uint64_t unit = kPow10Int[static_cast<std::size_t>(precision)];
                std::uint64_t frac = q % unit;
                for (int i = 0; i < precision; ++i) {
                    *--start = static_cast<char>('0' + frac % 10);
                    frac /= 10;
                }
                *--start = '.';
                start = writeDigits(q / unit, start);
            } else {
                start = writeDigits(q, start);
            }
            if (negative) *--start = '-';
            appendPadded(start, static_cast<std::size_t>(end - start), width);
            return;
        }
    }
    std::array<char, 400> buf;
    const std::size_t length = exactFixed(value, precision, buf.data());
    appendPadded(buf.data(), length, width);
}

void TextBuffer::appendInt(std::int64_t value, int width) {
    std::array<char, 24> buf;
    char* end = buf.data() + buf.size();
    const std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    char* start = writeDigits(magnitude, end);
    if (value < 0) *--start = '-';
    appendPadded(start, static_cast<std::size_t>(end - start), width);
}

std::string formatFixedExact(double value, int width, int precision) {
    std::array<char, 400> buf;
    const std::size_t length = exactFixed(value, precision, buf.data());
    std::string out;
    if (static_cast<std::size_t>(width) > length) out.append(static_cast<std::size_t>(width) - length, ' ');
    out.append(buf.data(), length);
    return out;
}

}  // namespace nuvex
