#include <gtest/gtest.h>

#include <set>
#include <string>

#include "input/genotype_code.h"

namespace nuvex {
namespace {

TEST(GenotypeCode, OnlyTheFifteenSymbolsAreRecognisedCaseSensitively) {
    const std::string symbols = "ACGTRYMWSK1234-";
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        EXPECT_EQ(genotypeIndexOf(symbols[i]), static_cast<int>(i) + 1) << symbols[i];
    }
    for (int c = 0; c < 256; ++c) {
        if (symbols.find(static_cast<char>(c)) != std::string::npos) continue;
        EXPECT_FALSE(genotypeIndexOf(static_cast<char>(c)).has_value()) << c;
    }
}

TEST(GenotypeCode, CarrierListsAgreeWithTheAllelesEachSymbolCarries) {
    std::multiset<int> listed;
    for (int u = 1; u <= kAlleleCount; ++u) {
        const GenotypeCode& hom = kGenotypeCodes[static_cast<std::size_t>(kHomozygoteOf[u])];
        EXPECT_FALSE(hom.heterozygous);
        EXPECT_EQ(hom.allele1, u);
        EXPECT_EQ(hom.allele2, u);
        for (int k : kHeterozygotesCarrying[u]) {
            const GenotypeCode& het = kGenotypeCodes[static_cast<std::size_t>(k)];
            EXPECT_TRUE(het.heterozygous) << het.symbol;
            EXPECT_TRUE(het.allele1 == u || het.allele2 == u) << het.symbol << " under " << kAlleles[u].letter;
            listed.insert(k);
        }
    }
    for (int k = kFirstHeterozygote; k <= kLastHeterozygote; ++k) {
        EXPECT_EQ(listed.count(k), 2u) << kGenotypeCodes[static_cast<std::size_t>(k)].symbol;
    }
    EXPECT_EQ(listed.size(), 20u);
}

}  // namespace
}  // namespace nuvex
