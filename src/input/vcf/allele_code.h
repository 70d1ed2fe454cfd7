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

// An allele that stands for no allele: gVCF's "<NON_REF>" and "<*>" (any
// allele not named), and "0" or ".", which PLINK and VCF write for a missing
// one. A call naming it is missing, and it is not among the alleles analysed.
inline bool isNoAllele(std::string_view allele) {
    if (allele.size() == 1) return allele[0] == '0' || allele[0] == '.';
    return allele == "<NON_REF>" || allele == "<*>";
}

// The most alleles a record may have for its genotypes to be those of the
// five allele states: more are skipped.
inline constexpr std::size_t kMaxAnalysedAlleles = kAlleleCount;

// Reads a record's alleles in turn, REF first, into the code of each allele
// index (0: no allele). When every allele is a single base, '*' or no allele,
// the codes are the bases' own. Otherwise (an indel, a multi-base allele, a
// symbolic allele such as "<DEL>", a breakend) the record is analysed by
// allele index: once finished, the i-th allele analysed has the i-th allele
// state, so that its genotypes are those of the record of bases a, c, g, t
// and the gap in index order, and so are its statistics.
class RecordAlleles {
public:
    explicit RecordAlleles(std::vector<std::uint8_t>& codes) : codes_(codes) { codes_.clear(); }

    // False when the single-base allele repeats an earlier one, case aside.
    bool add(std::string_view allele) {
        const std::uint8_t code = alleleOf(allele);
        if (code == 0) {
            const bool none = isNoAllele(allele);
            codes_.push_back(none ? 0 : kOtherAllele);
            analysed_ += none ? 0 : 1;
            byIndex_ = byIndex_ || !none;
            return true;
        }
        codes_.push_back(code);
        ++analysed_;
        const unsigned bit = 1u << code;
        if ((seen_ & bit) != 0) return false;
        seen_ |= bit;
        return true;
    }

    // After the last allele: the codes of a record analysed by index
    // numbered in order (of one with too many alleles, those past the
    // fifth as no allele).
    void finish() {
        if (!byIndex_) return;
        std::uint8_t next = 0;
        for (std::uint8_t& code : codes_) {
            if (code != 0) code = next < kAlleleCount ? ++next : std::uint8_t{0};
        }
    }

    // An allele other than a single base, '*' and no allele.
    bool byIndex() const { return byIndex_; }
    bool tooMany() const { return analysed_ > kMaxAnalysedAlleles; }

private:
    static constexpr std::uint8_t kOtherAllele = 0x80;  // until finished

    std::vector<std::uint8_t>& codes_;
    std::size_t analysed_ = 0;
    unsigned seen_ = 0;
    bool byIndex_ = false;
};

// Calls `each` on REF, then on each allele of ALT ("." being none).
template <typename Each>
void forEachAllele(std::string_view ref, std::string_view alt, const Each& each) {
    each(ref);
    if (alt == ".") return;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = alt.find(',', start);
        each(alt.substr(start, comma == std::string_view::npos ? alt.npos : comma - start));
        if (comma == std::string_view::npos) return;
        start = comma + 1;
    }
}

// Of a record analysed by index, the first allele longer than one letter
// that repeats an earlier one (a sequence case aside, a symbolic allele as
// written); empty when none does. Single bases were checked as they came.
inline std::string_view repeatedLongAllele(std::string_view ref, std::string_view alt) {
    const auto same = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        if (a.front() == '<') return a == b;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
        }
        return true;
    };
    std::array<std::string_view, kMaxAnalysedAlleles> earlier;
    std::size_t n = 0;
    std::string_view repeated;
    forEachAllele(ref, alt, [&](std::string_view allele) {
        if (!repeated.empty() || allele.size() < 2 || isNoAllele(allele)) return;
        for (std::size_t k = 0; k < n; ++k) {
            if (same(earlier[k], allele)) repeated = allele;
        }
        if (n < earlier.size()) earlier[n++] = allele;
    });
    return repeated;
}

// Whether a record of this REF and ALT is read by index, as its reader read it.
inline bool readByIndex(std::string_view ref, std::string_view alt) {
    bool other = false;
    forEachAllele(ref, alt, [&](std::string_view allele) { other = other || (alleleOf(allele) == 0 && !isNoAllele(allele)); });
    return other;
}

// The code of each allele index of a record described by its REF and ALT as
// the readers gave them, read as the readers read them; true when the
// record is analysed by index.
inline bool alleleCodesOf(std::string_view ref, std::string_view alt, std::vector<std::uint8_t>& codes) {
    RecordAlleles alleles(codes);
    forEachAllele(ref, alt, [&](std::string_view allele) { alleles.add(allele); });
    alleles.finish();
    return alleles.byIndex();
}

inline std::string repeatedAlleleText(std::string_view allele) {
    return "ALT " + quoted(allele) + " repeats an allele of the record";
}

// A chromosome and position for a message, printable and short whatever the
// file holds.
inline std::string locusText(std::string_view chrom, std::int64_t pos) { return printable(chrom) + ":" + std::to_string(pos); }

}  // namespace nuvex
