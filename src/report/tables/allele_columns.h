#pragma once
// The columns of a variant's alleles in the record's own order (REF, then
// the ALTs): frequencies and genotype counts by allele index, which a
// reader can take without the bases, and which hold every record, those
// read by index too.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/genotype_code.h"
#include "format/field_cursor.h"
#include "model/site_block.h"
#include "model/tally.h"

namespace nuvex {

// The allele state of each allele index of site `site` (0: no allele), as
// its reader read it; empty where the block describes no variants.
void siteAlleleCodes(const SiteBlock& block, std::size_t site, std::vector<std::uint8_t>& codes);

// The allele states of a site's indices in one number, four bits an index,
// so that rows of the same counts and the same allele order can share their
// allele columns; 0 for a record of more indices than that holds.
inline std::uint32_t alleleCodesKey(const std::vector<std::uint8_t>& codes) {
    if (codes.empty() || codes.size() > 8) return 0;
    std::uint32_t key = 0;
    for (const std::uint8_t code : codes) key = key << 4 | (code + 1u);
    return key;
}

// Room for the allele columns of one row: fields.
inline std::size_t alleleFieldsRoom(const std::vector<std::uint8_t>& codes) { return codes.size() + 3 * kSymbolCount; }

// "0.625,0.375": the frequency of each allele index (freqOf an allele
// state), NA for an index that stands for no allele.
template <typename Out, typename FreqOf>
void putAlleleFreqs(Out& row, const std::vector<std::uint8_t>& codes, const FreqOf& freqOf) {
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (i != 0) row.ch(',');
        if (codes[i] == 0) {
            row.text("NA");
        } else {
            freqOf(row, codes[i]);
        }
    }
}

// A site's genotypes in the VCF's order of genotypes (0/0, 0/1, 1/1, 0/2,
// 1/2, 2/2, ...), each as its symbol and its label "j/k:", made once a site
// for its rows.
struct SiteGenotypes {
    static constexpr std::size_t kLabelRoom = 2 * 20 + 2;  // two indices, '/' and ':'
    std::size_t count = 0;
    std::array<std::uint8_t, kSymbolCount> symbol{};
    std::array<std::array<char, kLabelRoom>, kSymbolCount> label{};
    std::array<std::uint8_t, kSymbolCount> length{};
};
void siteGenotypes(const std::vector<std::uint8_t>& codes, SiteGenotypes& genotypes);

// Room for the allele columns of one row beyond alleleFieldsRoom's fields:
// commas, NA and the genotypes' labels.
inline std::size_t alleleLiteralRoom(const std::vector<std::uint8_t>& codes) {
    return 3 * codes.size() + (SiteGenotypes::kLabelRoom + 1) * kSymbolCount + 4;
}

// "0/0:2,0/1:1,1/1:1": each genotype present, as its two allele indices;
// "." when none is.
template <typename Out>
void putGenotypeCounts(Out& row, const SiteGenotypes& genotypes, const GenotypeCounts& counts) {
    bool first = true;
    for (std::size_t g = 0; g < genotypes.count; ++g) {
        const std::uint32_t n = counts[genotypes.symbol[g]];
        if (n == 0) continue;
        if (!first) row.ch(',');
        first = false;
        row.text({genotypes.label[g].data(), genotypes.length[g]}).integer(n, 0);
    }
    if (first) row.ch('.');
}

}  // namespace nuvex
