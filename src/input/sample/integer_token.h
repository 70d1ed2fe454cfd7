#pragma once
// Integer tokens of the sample file: optional sign, then 0x/0X for hexadecimal,
// a leading 0 for octal, decimal otherwise. The whole token must be the number.

#include <cstdint>
#include <optional>
#include <string_view>

namespace nuvex {

enum class IntegerTokenError { kNotAnInteger, kOutOfRange };

struct IntegerToken {
    std::int64_t value = 0;
    std::optional<IntegerTokenError> error;
};

IntegerToken parseIntegerToken(std::string_view token);

}  // namespace nuvex
