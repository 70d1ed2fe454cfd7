#include "report/tables/allele_columns.h"

#include <algorithm>
#include <string>

#include "input/vcf/allele_code.h"

namespace nuvex {

void siteAlleleCodes(const SiteBlock& block, std::size_t site, std::vector<std::uint8_t>& codes) {
    codes.clear();
    if (block.variants.empty()) return;
    const VariantSite& variant = block.variants[site];
    alleleCodesOf(variant.ref, variant.alt, codes);
}

void siteGenotypes(const std::vector<std::uint8_t>& codes, SiteGenotypes& genotypes) {
    genotypes.count = 0;
    for (std::size_t k = 0; k < codes.size(); ++k) {
        if (codes[k] == 0) continue;
        for (std::size_t j = 0; j <= k; ++j) {
            // Distinct allele states give at most 15 genotypes; a record
            // that repeats one (a counts file written by hand) names each
            // genotype once, by its first indices.
            if (codes[j] == 0 || genotypes.count == kSymbolCount) continue;
            const std::uint8_t symbol = kSymbolOfPair[codes[j]][codes[k]];
            bool named = false;
            for (std::size_t g = 0; g < genotypes.count; ++g) named = named || genotypes.symbol[g] == symbol;
            if (named) continue;
            const std::string label = std::to_string(j) + "/" + std::to_string(k) + ":";
            std::copy(label.begin(), label.end(), genotypes.label[genotypes.count].begin());
            genotypes.length[genotypes.count] = static_cast<std::uint8_t>(label.size());
            genotypes.symbol[genotypes.count++] = symbol;
        }
    }
}

}  // namespace nuvex
