#pragma once
// The columns of a variant's alleles in the record's own order (REF, then
// the ALTs): frequencies and genotype counts by allele index, which a
// reader can take without the bases, and which hold every record, those
// read by index too.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/genotype_code.h"
#include "format/field_cursor.h"
#include "input/genotype_source.h"
#include "input/tally.h"

namespace nuvex {

// The allele state of each allele index of site `site` (0: no allele), as
// its reader read it; empty where the block describes no variants.
void siteAlleleCodes(const SiteBlock& block, std::size_t site, std::vector<std::uint8_t>& codes);

// Room for the allele columns of one row: fields and literal bytes.
inline std::size_t alleleFieldsRoom(const std::vector<std::uint8_t>& codes) { return codes.size() + 3 * kSymbolCount; }
inline std::size_t alleleLiteralRoom(const std::vector<std::uint8_t>& codes) {
    return 3 * codes.size() + 3 * kSymbolCount + 4;
}

// "0.625,0.375": the frequency of each allele index (freqOf an allele
// state), NA for an index that stands for no allele.
template <typename FreqOf>
void putAlleleFreqs(FieldCursor& row, const std::vector<std::uint8_t>& codes, const FreqOf& freqOf) {
    for (std::size_t i = 0; i < codes.size(); ++i) {
        if (i != 0) row.ch(',');
        if (codes[i] == 0) {
            row.text("NA");
        } else {
            freqOf(row, codes[i]);
        }
    }
}

// "0/0:2,0/1:1,1/1:1": each genotype present, as its two allele indices,
// in the VCF's order of genotypes (0/0, 0/1, 1/1, 0/2, 1/2, 2/2, ...).
void putGenotypeCounts(FieldCursor& row, const std::vector<std::uint8_t>& codes, const GenotypeCounts& counts);

}  // namespace nuvex
