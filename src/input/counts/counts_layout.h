#pragma once
// The layout of a counts file, which its writer and its reader share: the
// tally of a run as tab-separated text, so that runs over parts of an input
// can be read back as one.
//
//   ##nuvex-counts<TAB>1
//   #title<TAB>the report's title line, escaped
//   #population<TAB>1<TAB>label<TAB>individuals      one line per population, in order
//   site  or  chrom pos id ref alt,  then genotypes_P and missing_P for each population P
//   one row per site
//
// A genotypes cell lists the symbols present as SYMBOL:COUNT, comma-separated
// in symbol order ("." when none is); missing is the number of individuals
// without a genotype there. Text fields escape a backslash, a tab, a line
// feed and a carriage return as \\, \t, \n and \r.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace nuvex {

inline constexpr std::string_view kCountsMagic = "##nuvex-counts";
inline constexpr int kCountsVersion = 1;
inline constexpr std::string_view kCountsTitle = "#title";
inline constexpr std::string_view kCountsPopulation = "#population";
inline constexpr std::string_view kCountsGenotypes = "genotypes_";
inline constexpr std::string_view kCountsMissing = "missing_";

// The header line's column names, line end included: the site's
// description, then each population's genotypes and missing.
inline std::string countsColumns(bool variants, std::size_t nPopulations) {
    std::string header = variants ? "chrom\tpos\tid\tref\talt" : "site";
    for (std::size_t p = 1; p <= nPopulations; ++p) {
        header += '\t' + std::string(kCountsGenotypes) + std::to_string(p) + '\t' + std::string(kCountsMissing) +
                  std::to_string(p);
    }
    return header + '\n';
}

// A text field as the file holds it.
inline std::string escapeCountsText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    return out;
}

// The text of an escaped field; nothing for an escape the writer never makes.
inline std::optional<std::string> unescapeCountsText(std::string_view field) {
    std::string out;
    out.reserve(field.size());
    for (std::size_t i = 0; i < field.size(); ++i) {
        if (field[i] != '\\') {
            out += field[i];
            continue;
        }
        if (++i == field.size()) return std::nullopt;
        switch (field[i]) {
            case '\\': out += '\\'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            default: return std::nullopt;
        }
    }
    return out;
}

}  // namespace nuvex
