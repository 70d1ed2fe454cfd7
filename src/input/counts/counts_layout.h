#pragma once
// The layout of a counts file, which its writer and its reader share: the
// tally of a run as tab-separated text, so that runs over parts of an input
// can be read back as one.
//
//   ##nuvex-counts<TAB>2
//   #title<TAB>the report's title line, escaped
//   #pass-only<TAB>yes or no                         what decided the counts (version 2 on):
//   #sample-populations<TAB>pairs<TAB>digest         the individuals placed (tally_basis.h),
//   #samples-left-out<TAB>samples<TAB>digest         those left out,
//   #regions<TAB>-r as given                         the regions read, "" for none
//   #regions-file<TAB>-R's file name                 ("." throughout: not recorded)
//   #population<TAB>1<TAB>label<TAB>individuals      one line per population, in order
//   site  or  chrom pos id ref alt,  then genotypes_P and missing_P for each population P
//   one row per site
//   #end<TAB>rows                                    (version 2 on), which a file cut short lacks
//
// A genotypes cell lists the symbols present as SYMBOL:COUNT, comma-separated
// in symbol order ("." when none is); missing is the number of individuals
// without a genotype there. Text fields escape a backslash, a tab, a line
// feed and a carriage return as \\, \t, \n and \r.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "input/genotype_source.h"

namespace nuvex {

inline constexpr std::string_view kCountsMagic = "##nuvex-counts";
// The version written; every version up to it is read (counts_source.cpp
// holds how each is read).
inline constexpr int kCountsVersion = 2;
inline constexpr std::string_view kCountsTitle = "#title";
inline constexpr std::string_view kCountsPassOnly = "#pass-only";
inline constexpr std::string_view kCountsPlaced = "#sample-populations";
inline constexpr std::string_view kCountsLeftOut = "#samples-left-out";
inline constexpr std::string_view kCountsRegions = "#regions";
inline constexpr std::string_view kCountsRegionsFile = "#regions-file";
inline constexpr std::string_view kCountsNotRecorded = ".";
inline constexpr std::string_view kCountsEnd = "#end";
inline constexpr std::string_view kCountsPopulation = "#population";
inline constexpr std::string_view kCountsGenotypes = "genotypes_";
inline constexpr std::string_view kCountsMissing = "missing_";

// The header line's column names, line end included: the site's
// description, then each population's genotypes and missing.
inline std::string countsColumns(bool variants, std::size_t nPopulations) {
    std::string header = variants ? "chrom\tpos\tid\tref\talt" : "site";
    for (std::size_t p = 1; p <= nPopulations; ++p) {
        header +=
            '\t' + std::string(kCountsGenotypes) + std::to_string(p) + '\t' + std::string(kCountsMissing) + std::to_string(p);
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

// The lines that record what decided the counts, line ends included; a
// basis not recorded is written "." throughout.
inline std::string countsBasisLines(const TallyBasis& basis) {
    const auto line = [](std::string_view key, const std::string& a, const std::string* b = nullptr) {
        return std::string(key) + '\t' + a + (b != nullptr ? '\t' + *b : std::string()) + '\n';
    };
    if (!basis.recorded) {
        const std::string dot(kCountsNotRecorded);
        return line(kCountsPassOnly, dot) + line(kCountsPlaced, dot, &dot) + line(kCountsLeftOut, dot, &dot) +
               line(kCountsRegions, dot) + line(kCountsRegionsFile, dot);
    }
    const std::string placed = std::to_string(basis.placed), leftOut = std::to_string(basis.leftOut);
    return line(kCountsPassOnly, basis.passOnly ? "yes" : "no") + line(kCountsPlaced, placed, &basis.placedDigest) +
           line(kCountsLeftOut, leftOut, &basis.leftOutDigest) + line(kCountsRegions, escapeCountsText(basis.regions)) +
           line(kCountsRegionsFile, escapeCountsText(basis.regionsFile));
}

// The last line, after the rows.
inline std::string countsEndLine(std::uint64_t rows) { return std::string(kCountsEnd) + '\t' + std::to_string(rows) + '\n'; }

}  // namespace nuvex
