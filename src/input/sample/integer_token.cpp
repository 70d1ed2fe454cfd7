/*
 * Turns a token into a signed 64-bit value in one pass over its characters: the sign and prefix
 * fix the base and limit, then each digit is range-checked as it is added to an unsigned
 * magnitude, which gets its sign last.
 */
#include "input/sample/integer_token.h"

#include <limits>

namespace nuvex {

namespace {

int digitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // Above every base used here, so the caller's single test against the base rejects it.
    return 99;
}

}  // namespace

IntegerToken parseIntegerToken(std::string_view token) {
    IntegerToken result;
    std::size_t pos = 0;
    bool negative = false;
    if (pos < token.size() && (token[pos] == '+' || token[pos] == '-')) {
        negative = token[pos] == '-';
        ++pos;
    }
    int base = 10;
    // A lone "0" fails both size tests and stays decimal, giving 0.
    if (token.size() - pos >= 2 && token[pos] == '0' && (token[pos + 1] == 'x' || token[pos + 1] == 'X')) {
        base = 16;
        pos += 2;
    } else if (token.size() - pos >= 2 && token[pos] == '0') {
        base = 8;
        pos += 1;
    }
    // Catches an empty token, a bare sign and a bare "0x".
    if (pos >= token.size()) {
        result.error = IntegerTokenError::kNotAnInteger;
        return result;
    }
    // Accumulate the magnitude as unsigned so that INT64_MIN is representable.
    const std::uint64_t limit = negative ? static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1
                                         : static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::uint64_t magnitude = 0;
    bool overflow = false;
    for (; pos < token.size(); ++pos) {
        const int digit = digitValue(token[pos]);
        if (digit >= base) {
            result.error = IntegerTokenError::kNotAnInteger;
            return result;
        }
        // Checked without a division a digit: a file's many site labels
        // are read here.
        std::uint64_t next = 0;
        if (__builtin_mul_overflow(magnitude, static_cast<std::uint64_t>(base), &next) ||
            __builtin_add_overflow(next, static_cast<std::uint64_t>(digit), &next) || next > limit) {
            // The loop goes on after an overflow, since a later bad character must still yield
            // kNotAnInteger.
            overflow = true;
        }
        if (!overflow) magnitude = next;
    }
    if (overflow) {
        result.error = IntegerTokenError::kOutOfRange;
        return result;
    }
    // Negated while unsigned, where wrapping is defined: magnitude 2^63 stays 2^63 and converts to
    // INT64_MIN.
    result.value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return result;
}

}  // namespace nuvex
