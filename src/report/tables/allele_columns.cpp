#include "report/tables/allele_columns.h"

#include "input/vcf/allele_code.h"

namespace nuvex {

void siteAlleleCodes(const SiteBlock& block, std::size_t site, std::vector<std::uint8_t>& codes) {
    codes.clear();
    if (block.variants.empty()) return;
    const VariantSite& variant = block.variants[site];
    alleleCodesOf(variant.ref, variant.alt, codes);
}

void putGenotypeCounts(FieldCursor& row, const std::vector<std::uint8_t>& codes, const GenotypeCounts& counts) {
    bool first = true;
    for (std::size_t k = 0; k < codes.size(); ++k) {
        if (codes[k] == 0) continue;
        for (std::size_t j = 0; j <= k; ++j) {
            if (codes[j] == 0) continue;
            const std::uint32_t n = counts[kSymbolOfPair[codes[j]][codes[k]]];
            if (n == 0) continue;
            if (!first) row.ch(',');
            first = false;
            row.integer(static_cast<std::int64_t>(j), 0).ch('/').integer(static_cast<std::int64_t>(k), 0).ch(':').integer(n, 0);
        }
    }
    if (first) row.ch('.');
}

}  // namespace nuvex
