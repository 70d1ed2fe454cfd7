#pragma once
// Alleles of a VCF record as the genotype code's alleles, and the genotype
// symbol of a pair of them.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/genotype_code.h"
#include "input/input_error.h"

namespace nuvex {

// Allele index of a one-letter VCF allele: a base (either case) or '*', the
// allele of an overlapping deletion, which is the gap; 0 for any other.
inline constexpr std::array<std::uint8_t, 256> kAlleleOfVcfBase = [] {
    std::array<std::uint8_t, 256> table = kAlleleOfBase;
    table['*'] = kGapAllele;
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
                table[a][b] = kSymbolOfPair[a][b];
            }
        }
    }
    return table;
}();

// The allele of a VCF allele string, 0 unless it is a single base or '*'.
inline std::uint8_t alleleOf(std::string_view allele) {
    return allele.size() == 1 ? kAlleleOfVcfBase[static_cast<unsigned char>(allele[0])] : 0;
}

// Reads a record's alleles in turn, REF first, into the code of each allele
// index. A symbolic ALT ("<*>", "<NON_REF>", any "<...>") has code 0, so a
// call naming it is missing and the record stands as if it were absent.
// Single-base alleles other than these must differ, case aside.
class RecordAlleles {
public:
    explicit RecordAlleles(std::vector<std::uint8_t>& codes) : codes_(codes) { codes_.clear(); }

    // False when the allele repeats an earlier one of the record.
    bool add(std::string_view allele) {
        const bool symbolic = !codes_.empty() && allele.size() >= 2 && allele.front() == '<' && allele.back() == '>';
        const std::uint8_t code = symbolic ? 0 : alleleOf(allele);
        codes_.push_back(code);
        if (code == 0) {
            singleBases_ = singleBases_ && symbolic;
            return true;
        }
        const unsigned bit = 1u << code;
        if ((seen_ & bit) != 0) return false;
        seen_ |= bit;
        return true;
    }

    // Every allele a single base, '*' or symbolic.
    bool singleBases() const { return singleBases_; }

private:
    std::vector<std::uint8_t>& codes_;
    unsigned seen_ = 0;
    bool singleBases_ = true;
};

inline std::string repeatedAlleleText(std::string_view allele) {
    return "ALT " + quoted(allele) + " repeats an allele of the record";
}

// A chromosome and position for a message, printable and short whatever the
// file holds.
inline std::string locusText(std::string_view chrom, std::int64_t pos) { return printable(chrom) + ":" + std::to_string(pos); }

}  // namespace nuvex
