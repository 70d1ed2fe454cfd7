#pragma once
// A token from an input file shown in an error message.

#include <string>
#include <string_view>

namespace nuvex {

// Printable ASCII only, and short, so that a hostile file cannot send
// control sequences to the user's terminal or flood it.
inline std::string quotedToken(std::string_view token) {
    constexpr std::size_t kShown = 24;
    std::string out = "'";
    for (std::size_t i = 0; i < token.size() && i < kShown; ++i) {
        const auto c = static_cast<unsigned char>(token[i]);
        out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    if (token.size() > kShown) out += "...";
    out += "'";
    return out;
}

}  // namespace nuvex
