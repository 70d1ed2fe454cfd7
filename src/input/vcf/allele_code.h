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

// Classes of one encoded allele of a call (a byte of VCF text, a BCF GT
// value) for reading common calls from a table: 0 missing, 1 ... 5 an
// allele of the record, or one of these.
inline constexpr std::uint8_t kPastAlt = 6;    // an allele index past the record's alleles
inline constexpr std::uint8_t kOtherByte = 7;  // anything else: read the call the slow way
inline constexpr std::uint8_t kNeedsSlowRead = 0xff;
inline constexpr std::uint8_t kIndexError = 0xfe;

// Symbol of a diploid call from its two classes: 1 ... 15, 0 when an allele
// is missing, else kIndexError or kNeedsSlowRead.
inline constexpr std::array<std::array<std::uint8_t, 8>, 8> kSymbolOfClasses = [] {
    std::array<std::array<std::uint8_t, 8>, 8> table{};
    for (std::size_t a = 0; a < 8; ++a) {
        for (std::size_t b = 0; b < 8; ++b) {
            if (a == kOtherByte || b == kOtherByte) {
                table[a][b] = kNeedsSlowRead;
            } else if (a == kPastAlt || b == kPastAlt) {
                table[a][b] = kIndexError;
            } else {
                table[a][b] = kSymbolOfAllelePair[a][b];
            }
        }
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
