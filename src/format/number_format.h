#pragma once
// The few printf conversions the report uses, %W.Pf for doubles and %Wi for
// integers, writing at a raw pointer. The output equals C's printf
// for the same format, digit for digit, except that a value that is not a
// number prints "nan" whatever its sign bit.
//
// Reports are mostly numbers, so the common case is inlined: a value is
// scaled to an integer and its digits written from a two-digit table, unless
// it lies so close to a rounding tie that only exact decimal expansion can
// tell; such values, huge ones and non-finite ones go to std::to_chars.
//
// The put* functions write at `out` and return the end of what they wrote.
// Each needs kFieldRoom bytes of room past `out` (plus the width, for a width
// beyond kFastWidth): the fast paths write a run of blanks before the digits.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace nuvex {

inline constexpr std::size_t kFieldRoom = 400;  // a double has at most 309 integer digits
inline constexpr int kFastWidth = 24;           // widths the fast paths pad themselves

namespace detail {

inline constexpr std::size_t kBlankRun = 32;  // blanks a fast conversion lays down (>= kFastWidth, >= 21 digits)

inline constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

inline constexpr std::array<std::uint64_t, 20> kPowersOfTen = [] {
    std::array<std::uint64_t, 20> powers{};
    std::uint64_t p = 1;
    for (std::size_t i = 0; i < powers.size(); ++i, p *= 10) powers[i] = p;
    return powers;
}();

// Decimal digits of v (1 for 0), from its bit length: no chain of divisions.
inline int digitCount(std::uint64_t v) {
    v |= 1;  // the same digits, and 0 counts as one
    const int bits = 64 - std::countl_zero(v);
    const int guess = bits * 1233 >> 12;  // 1233 / 4096 is just above log10(2)
    return guess + (v >= kPowersOfTen[static_cast<std::size_t>(guess)] ? 1 : 0);
}

// Writes the eight decimal digits of v < 10^8, leading zeros included, at p:
// four pairs from two independent halves, so the divisions do not wait on
// one another.
inline void writeEightDigits(std::uint32_t v, char* p) {
    const std::uint32_t high = v / 10000;
    const std::uint32_t low = v % 10000;
    std::memcpy(p, &kDigitPairs[static_cast<std::size_t>(high / 100) * 2], 2);
    std::memcpy(p + 2, &kDigitPairs[static_cast<std::size_t>(high % 100) * 2], 2);
    std::memcpy(p + 4, &kDigitPairs[static_cast<std::size_t>(low / 100) * 2], 2);
    std::memcpy(p + 6, &kDigitPairs[static_cast<std::size_t>(low % 100) * 2], 2);
}

// Writes the decimal digits of v so that they end just before `end`. Long
// values (the shortest form of a double has up to 17 digits) go eight
// digits at a time in 32-bit arithmetic; the last few as pairs.
inline char* writeDigits(std::uint64_t v, char* end) {
    while (v >= 100000000) {
        end -= 8;
        writeEightDigits(static_cast<std::uint32_t>(v % 100000000), end);
        v /= 100000000;
    }
    auto w = static_cast<std::uint32_t>(v);
    while (w >= 100) {
        end -= 2;
        std::memcpy(end, &kDigitPairs[static_cast<std::size_t>(w % 100) * 2], 2);
        w /= 100;
    }
    if (w >= 10) {
        end -= 2;
        std::memcpy(end, &kDigitPairs[static_cast<std::size_t>(w) * 2], 2);
    } else {
        *--end = static_cast<char>('0' + w);
    }
    return end;
}

// The fast %W.Pf for P = 0 or 4; nullptr when the value must go the exact way.
template <int kPrecision>
inline char* putFixedFast(char* out, double value, int width) {
    // Below 2^32 the scaled value's ulp is at most 2^-20, so a fraction more
    // than 2^-19 from one half rounds the exact binary value the same way.
    constexpr double kFastLimit = 4294967296.0;
    constexpr double kTieMargin = 1.0 / 524288.0;
    constexpr double kScale[] = {1e0, 1e1, 1e2, 1e3, 1e4};
    constexpr std::uint32_t kUnit[] = {1, 10, 100, 1000, 10000};

    const auto bits = std::bit_cast<std::uint64_t>(value);
    const bool negative = (bits >> 63) != 0;  // printf keeps the sign of -0.0 and of tiny negatives
    const double scaled = std::bit_cast<double>(bits & ~(std::uint64_t{1} << 63)) * kScale[kPrecision];
    if (!(scaled < kFastLimit)) return nullptr;  // also nan and inf
    // Signed conversions are single instructions; the value is below 2^32.
    const auto whole = static_cast<std::int64_t>(scaled);
    const double offset = (scaled - static_cast<double>(whole)) - 0.5;  // the subtraction is exact
    if (std::bit_cast<double>(std::bit_cast<std::uint64_t>(offset) & ~(std::uint64_t{1} << 63)) < kTieMargin) {
        return nullptr;
    }
    // Away from a tie, adding one half cannot carry across an integer by
    // rounding, so truncation rounds to nearest; no branch on the direction.
    const auto q = static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled + 0.5));

    if constexpr (kPrecision == 4) {
        // The report's usual fields, %7.4f and %8.4f of a value that rounds
        // below 10: exactly `width` characters, so the next field's place
        // does not wait for this one's digits.
        if (width >= 7 && scaled < 99999.0) {
            if (width > 7) std::memset(out, ' ', kBlankRun);
            char* const at = out + (width - 7);
            const auto frac = static_cast<std::uint32_t>(q % 10000);
            at[0] = negative ? '-' : ' ';
            at[1] = static_cast<char>('0' + q / 10000);
            at[2] = '.';
            std::memcpy(at + 3, &kDigitPairs[frac / 100 * 2], 2);
            std::memcpy(at + 5, &kDigitPairs[frac % 100 * 2], 2);
            return out + width;
        }
    }

    // Digits are stored straight into place over a run of blanks; building
    // them elsewhere and copying would stall on store forwarding.
    const std::uint64_t integral = q / kUnit[kPrecision];
    const int length = (negative ? 1 : 0) + digitCount(integral) + (kPrecision > 0 ? kPrecision + 1 : 0);
    const int field = length > width ? length : width;
    std::memset(out, ' ', kBlankRun);
    char* const end = out + field;
    // The sign goes first: without one, the digits overwrite it. Signs are
    // as likely as not in the report's columns, so there is no branch.
    end[-length] = '-';
    char* start = end;
    if constexpr (kPrecision > 0) {
        auto frac = static_cast<std::uint32_t>(q % kUnit[kPrecision]);
        if constexpr (kPrecision % 2 == 1) {
            *--start = static_cast<char>('0' + frac % 10);
            frac /= 10;
        }
        for (int i = 0; i < kPrecision / 2; ++i) {
            start -= 2;
            std::memcpy(start, &kDigitPairs[(frac % 100) * 2], 2);
            frac /= 100;
        }
        *--start = '.';
    }
    writeDigits(integral, start);
    return end;
}

}  // namespace detail

// %W.Pf through std::to_chars, exact for every double.
char* putFixedExact(char* out, double value, int width, int precision);

// As printf("%W.Pf", value), P from 0 to 9.
inline char* putFixed(char* out, double value, int width, int precision) {
    if (width <= kFastWidth) {
        char* end = nullptr;
        if (precision == 4) end = detail::putFixedFast<4>(out, value, width);
        if (precision == 0) end = detail::putFixedFast<0>(out, value, width);
        if (end != nullptr) return end;
    }
    return putFixedExact(out, value, width, precision);
}

// A field already formatted, padded on the left to `width` columns.
inline char* putRightAligned(char* out, std::string_view field, int width) {
    if (width > 0 && static_cast<std::size_t>(width) > field.size()) {
        const std::size_t pad = static_cast<std::size_t>(width) - field.size();
        std::memset(out, ' ', pad);
        out += pad;
    }
    std::memcpy(out, field.data(), field.size());
    return out + field.size();
}

// As printf("%Wi", value) (W = 0 for plain "%i").
inline char* putInt(char* out, std::int64_t value, int width) {
    const std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    const int length = (value < 0 ? 1 : 0) + detail::digitCount(magnitude);
    if (width > kFastWidth) {
        char digits[24];
        char* start = detail::writeDigits(magnitude, digits + sizeof digits);
        if (value < 0) *--start = '-';
        return putRightAligned(out, std::string_view(start, static_cast<std::size_t>(length)), width);
    }
    const int field = length > width ? length : width;
    std::memset(out, ' ', detail::kBlankRun);
    char* const end = out + field;
    end[-length] = '-';  // overwritten by the digits when there is no sign
    detail::writeDigits(magnitude, end);
    return end;
}

inline char* putText(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// The shortest text that std::from_chars (or strtod) reads back as the same
// double, in plain or exponent notation, whichever is shorter; for tables
// read by other programs.
char* putShortest(char* out, double value);

// The same conversion through the standard library's exact formatter; the
// fast path falls back to it and the tests compare the two.
std::string formatFixedExact(double value, int width, int precision);

}  // namespace nuvex
