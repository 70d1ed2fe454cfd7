/*
 * Makes an input's raw bytes fit to show in messages, and derives the names of files beside an
 * input from its own.
 */
#include "input/input_error.h"

namespace nuvex {

std::string printable(std::string_view token, std::size_t shown) {
    std::string out;
    for (std::size_t i = 0; i < token.size() && i < shown; ++i) {
        const auto c = static_cast<unsigned char>(token[i]);
        out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    if (token.size() > shown) out += "...";
    return out;
}

std::string quoted(std::string_view token) {
    std::string out(1, '\'');
    out += printable(token);
    out += '\'';
    return out;
}

std::string fileOfInput(const std::string& inputName, const FileRole& role) {
    switch (role.kind) {
        case FileRole::Kind::kMember: {
            // The one fileset read is PLINK's, named by its prefix or its .bed.
            const std::string_view first = ".bed";
            std::string_view prefix = inputName;
            // Both "set" and "set.bed" give "set.bim" for ".bim"; unstripped, the latter would
            // give "set.bed.bim".
            if (prefix.ends_with(first)) prefix.remove_suffix(first.size());
            return std::string(prefix) + role.member;
        }
        case FileRole::Kind::kIndex: return inputName + role.member;
        // The map and regions roles land here too, yielding the input's name, not theirs.
        default: return inputName;
    }
}

}  // namespace nuvex
