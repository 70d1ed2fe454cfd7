#pragma once
// Text appended to a growing buffer, with the few printf conversions the report
// uses: %W.Pf for doubles and %Wi for integers. The output equals C's printf
// for the same format, digit for digit, except that a value that is not a
// number prints "nan" whatever its sign bit.
//
// The report is mostly numbers, so the common case is inlined: a value is
// scaled to an integer and its digits written from a two-digit table, unless
// it lies so close to a rounding tie that only exact decimal expansion can
// tell; such values, huge ones and non-finite ones go to std::to_chars.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace nuvex {

class TextBuffer {
public:
    // The report's buffer takes the default; short-lived ones can start small.
    explicit TextBuffer(std::size_t initialCapacity = kDefaultCapacity) { grow(initialCapacity); }

    void append(std::string_view text) {
        reserve(text.size());
        std::memcpy(cur_, text.data(), text.size());
        cur_ += text.size();
    }
    void append(char c) {
        reserve(1);
        *cur_++ = c;
    }

    // As printf("%W.Pf", value), P from 0 to 9.
    void appendFixed(double value, int width, int precision) {
        if (width <= kFastWidth) {
            if (precision == 4 && appendFixedFast<4>(value, width)) return;
            if (precision == 0 && appendFixedFast<0>(value, width)) return;
        }
        appendFixedExact(value, width, precision);
    }

    // As printf("%Wi", value) (W = 0 for plain "%i").
    void appendInt(std::int64_t value, int width) {
        if (width <= kFastWidth) {
            appendIntFast(value, width);
        } else {
            appendIntWide(value, width);
        }
    }

    // A field already formatted, padded on the left to `width` columns.
    void appendRightAligned(std::string_view field, int width);

    // " %7.4f" for each value, with `separator` in place of the blank: the
    // report's columns of four-decimal values.
    void appendFixedColumns(std::string_view separator, std::initializer_list<double> values) {
        for (const double value : values) {
            append(separator);
            appendFixed(value, 7, 4);
        }
    }

    std::string_view text() const { return {data_.get(), size()}; }
    std::size_t size() const { return static_cast<std::size_t>(cur_ - data_.get()); }
    void clear() { cur_ = data_.get(); }

private:
    static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 19;
    static constexpr int kFastWidth = 24;          // fields the fast path pads itself
    static constexpr std::size_t kScratch = 32;    // bytes a fast conversion may touch (>= kFastWidth, >= 21 digits)

    void reserve(std::size_t n) {
        if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
    }
    void grow(std::size_t n);
    template <int kPrecision>
    bool appendFixedFast(double value, int width);
    void appendIntFast(std::int64_t value, int width);
    void appendIntWide(std::int64_t value, int width);
    void appendFixedExact(double value, int width, int precision);

    std::unique_ptr<char[]> data_;
    char* cur_ = nullptr;
    char* end_ = nullptr;
};

namespace detail {

inline constexpr std::array<char, 200> kDigitPairs = [] {
    std::array<char, 200> pairs{};
    for (int i = 0; i < 100; ++i) {
        pairs[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
        pairs[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
    }
    return pairs;
}();

// Writes the decimal digits of v so that they end just before `end`.
inline char* writeDigits(std::uint64_t v, char* end) {
    while (v >= 100) {
        end -= 2;
        std::memcpy(end, &kDigitPairs[static_cast<std::size_t>(v % 100) * 2], 2);
        v /= 100;
    }
    if (v >= 10) {
        end -= 2;
        std::memcpy(end, &kDigitPairs[static_cast<std::size_t>(v) * 2], 2);
    } else {
        *--end = static_cast<char>('0' + v);
    }
    return end;
}

inline int digitCount(std::uint64_t v) {
    int count = 1;
    while (v >= 100) {
        v /= 100;
        count += 2;
    }
    return count + (v >= 10 ? 1 : 0);
}

}  // namespace detail

template <int kPrecision>
inline bool TextBuffer::appendFixedFast(double value, int width) {
    // Below 2^32 the scaled value's ulp is at most 2^-20, so a fraction more
    // than 2^-19 from one half rounds the exact binary value the same way.
    constexpr double kFastLimit = 4294967296.0;
    constexpr double kTieMargin = 1.0 / 524288.0;
    constexpr double kScale[] = {1e0, 1e1, 1e2, 1e3, 1e4};
    constexpr std::uint32_t kUnit[] = {1, 10, 100, 1000, 10000};

    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const bool negative = (bits >> 63) != 0;  // printf keeps the sign of -0.0 and of tiny negatives
    const double scaled = std::bit_cast<double>(bits & ~(std::uint64_t{1} << 63)) * kScale[kPrecision];
    if (!(scaled < kFastLimit)) return false;  // also nan and inf
    // Signed conversions are single instructions; the value is below 2^32.
    const auto whole = static_cast<std::int64_t>(scaled);
    const double offset = (scaled - static_cast<double>(whole)) - 0.5;  // the subtraction is exact
    if (std::bit_cast<double>(std::bit_cast<std::uint64_t>(offset) & ~(std::uint64_t{1} << 63)) < kTieMargin) return false;
    // Away from a tie, adding one half cannot carry across an integer by
    // rounding, so truncation rounds to nearest; no branch on the direction.
    const auto q = static_cast<std::uint64_t>(static_cast<std::int64_t>(scaled + 0.5));

    // Digits are stored straight into place over a run of blanks; building
    // them elsewhere and copying would stall on store forwarding.
    const std::uint64_t integral = q / kUnit[kPrecision];
    const int length = (negative ? 1 : 0) + detail::digitCount(integral) + (kPrecision > 0 ? kPrecision + 1 : 0);
    const int field = length > width ? length : width;
    reserve(kScratch);
    std::memset(cur_, ' ', kScratch);
    char* const end = cur_ + field;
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
            std::memcpy(start, &detail::kDigitPairs[(frac % 100) * 2], 2);
            frac /= 100;
        }
        *--start = '.';
    }
    detail::writeDigits(integral, start);
    cur_ = end;
    return true;
}

inline void TextBuffer::appendIntFast(std::int64_t value, int width) {
    const std::uint64_t magnitude =
        value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
    const int length = (value < 0 ? 1 : 0) + detail::digitCount(magnitude);
    const int field = length > width ? length : width;
    reserve(kScratch);
    std::memset(cur_, ' ', kScratch);
    char* const end = cur_ + field;
    char* start = detail::writeDigits(magnitude, end);
    if (value < 0) start[-1] = '-';
    cur_ = end;
}

// The same conversion through the standard library's exact formatter; the
// fast path falls back to it and the tests compare the two.
std::string formatFixedExact(double value, int width, int precision);

}  // namespace nuvex
