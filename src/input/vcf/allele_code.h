#pragma once
// Alleles of a VCF record as the genotype code's alleles, and the genotype
// symbol of a pair of them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/genotype_code.h"

namespace nuvex {

inline constexpr std::uint8_t kGapAllele = 5;

// Allele index of a one-letter VCF allele: a, c, g, t (either case) or '*',
// the allele of an overlapping deletion, which is the gap; 0 for any other.
inline constexpr std::array<std::uint8_t, 256> kAlleleOfBase = [] {
    std::array<std::uint8_t, 256> table{};
    table['A'] = table['a'] = 1;
    table['C'] = table['c'] = 2;
    table['G'] = table['g'] = 3;
    table['T'] = table['t'] = 4;
    table['*'] = kGapAllele;
    return table;
}();

// Genotype symbol index of two alleles (1 ... 5), in either order; 0 when
// either is 0.
inline constexpr std::array<std::array<std::uint8_t, kAlleleCount + 1>, kAlleleCount + 1> kSymbolOfAllelePair = [] {
    std::array<std::array<std::uint8_t, kAlleleCount + 1>, kAlleleCount + 1> table{};
    for (int k = 1; k <= kSymbolCount; ++k) {
        const GenotypeCode& code = kGenotypeCodes[static_cast<std::size_t>(k)];
        table[static_cast<std::size_t>(code.allele1)][static_cast<std::size_t>(code.allele2)] = static_cast<std::uint8_t>(k);
        table[static_cast<std::size_t>(code.allele2)][static_cast<std::size_t>(code.allele1)] = static_cast<std::uint8_t>(k);
    }
    return table;
}();

// The allele of a VCF allele string, 0 unless it is a single base or '*'.
inline std::uint8_t alleleOf(std::string_view allele) {
    return allele.size() == 1 ? kAlleleOfBase[static_cast<unsigned char>(allele[0])] : 0;
}

// A chromosome and position for a message, printable and short whatever the
// file holds.
inline std::string locusText(std::string_view chrom, std::int64_t pos) {
    constexpr std::size_t kShown = 40;
    std::string out;
    for (std::size_t i = 0; i < chrom.size() && i < kShown; ++i) {
        const auto c = static_cast<unsigned char>(chrom[i]);
        out += (c > 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    if (chrom.size() > kShown) out += "...";
    return out + ":" + std::to_string(pos);
}

}  // namespace nuvex
