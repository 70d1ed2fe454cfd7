/*
 * Turns raw input tokens into text for error messages, quoted putting its quotes around what
 * printable returns.
 */
#include "input/input_error.h"

namespace nuvex {

std::string printable(std::string_view token, std::size_t shown) {
    std::string out;
    for (std::size_t i = 0; i < token.size() && i < shown; ++i) {
        const auto c = static_cast<unsigned char>(token[i]);
        out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    // With shown at 40, a 41-byte token comes out as 43 characters.
    if (token.size() > shown) out += "...";
    return out;
}

std::string quoted(std::string_view token) {
    std::string out(1, '\'');
    out += printable(token);
    out += '\'';
    return out;
}

}  // namespace nuvex
