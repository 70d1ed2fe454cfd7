#include "format/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include <fmt/format.h>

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
    const auto result = std::to_chars(out, out + kFieldRoom, value, std::chars_format::fixed, precision);
    return static_cast<std::size_t>(result.ptr - out);
}

}  // namespace

char* putFixedExact(char* out, double value, int width, int precision) {
    char buf[kFieldRoom];
    return putRightAligned(out, std::string_view(buf, exactFixed(value, precision, buf)), width);
}

std::string formatFixedExact(double value, int width, int precision) {
    std::string out(kFieldRoom + static_cast<std::size_t>(std::max(width, 0)), ' ');
    out.resize(static_cast<std::size_t>(putFixedExact(out.data(), value, width, precision) - out.data()));
    return out;
}

// The shortest digits come from fmt's Dragonbox, about twice as fast as
// std::to_chars here; the notation is then chosen as std::to_chars chooses
// it: fixed or scientific, whichever is shorter, fixed on a tie.
char* putShortest(char* out, double value) {
    if (!std::isfinite(value) || value == 0.0) return std::to_chars(out, out + kFieldRoom, value).ptr;
    if (value < 0) {
        *out++ = '-';
        value = -value;
    }
    const auto decimal = fmt::detail::dragonbox::to_decimal(value);
    std::uint64_t significand = decimal.significand;
    int exponent = decimal.exponent;
    // Dragonbox may leave trailing zeros in the digits it returns.
    while (significand % 10 == 0) {
        significand /= 10;
        ++exponent;
    }
    const int digits = detail::digitCount(significand);
    const int scientificExponent = exponent + digits - 1;
    const int exponentDigits = std::abs(scientificExponent) >= 100 ? 3 : 2;
    const int scientificLength = digits + (digits > 1 ? 1 : 0) + 2 + exponentDigits;
    const int fixedLength = exponent >= 0 ? digits + exponent : (digits + exponent > 0 ? digits + 1 : 2 - exponent);
    if (fixedLength <= scientificLength) {
        if (exponent > 0 && value >= 9007199254740992.0) {
            // Past 2^53 std::to_chars writes the exact integer in fixed
            // notation, not the shortest digits padded with zeros.
            return std::to_chars(out, out + kFieldRoom, value).ptr;
        }
        if (exponent >= 0) {
            out = detail::writeDigits(significand, out + digits) + digits;
            std::memset(out, '0', static_cast<std::size_t>(exponent));
            return out + exponent;
        }
        if (digits + exponent > 0) {
            // ddd.ddd: the digits, then the point moved in.
            char* end = out + digits + 1;
            detail::writeDigits(significand, end);
            const int whole = digits + exponent;
            std::memmove(out, out + 1, static_cast<std::size_t>(whole));
            out[whole] = '.';
            return end;
        }
        // 0.000ddd
        out[0] = '0';
        out[1] = '.';
        std::memset(out + 2, '0', static_cast<std::size_t>(-exponent - digits));
        char* end = out + 2 - exponent;
        detail::writeDigits(significand, end);
        return end;
    }
    // d.ddde+XX: the digits are written at out + 1 ..., then the first moves
    // before the point.
    char* p = out + 1;
    if (digits == 1) {
        out[0] = static_cast<char>('0' + significand);
    } else {
        p = out + 1 + digits;
        detail::writeDigits(significand, p);
        out[0] = out[1];
        out[1] = '.';
    }
    *p++ = 'e';
    *p++ = scientificExponent < 0 ? '-' : '+';
    const int magnitude = std::abs(scientificExponent);
    if (magnitude >= 100) *p++ = static_cast<char>('0' + magnitude / 100);
    *p++ = static_cast<char>('0' + magnitude / 10 % 10);
    *p++ = static_cast<char>('0' + magnitude % 10);
    return p;
}

}  // namespace nuvex
