/*
 * Checks the genotype lookup tables against one another. The first test pins the byte-to-index
 * table to a written-out list of symbols. The other two go through the alleles, counted from 1,
 * and follow each table entry into kGenotypeCodes, whose allele pair must agree with the indices
 * used to reach it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "core/genotype_code.h"

namespace nuvex {
namespace {

TEST(GenotypeCode, OnlyTheFifteenSymbolsAreRecognisedCaseSensitively) {
    const std::string symbols = "ACGTRYMWSK1234-";
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        // Index 0 is kept for bytes that are no symbol, so 'A' gives 1 and '-' gives 15.
        EXPECT_EQ(kSymbolIndexByByte[static_cast<unsigned char>(symbols[i])], i + 1) << symbols[i];
    }
    for (int c = 0; c < 256; ++c) {
        if (symbols.find(static_cast<char>(c)) != std::string::npos) continue;
        EXPECT_EQ(kSymbolIndexByByte[static_cast<std::size_t>(c)], 0) << c;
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
    // Ten heterozygotes listed twice make 20; an entry outside the range checked above would raise
    // the total.
    EXPECT_EQ(listed.size(), 20u);
}

TEST(GenotypeCode, EachAllelePairHasTheSymbolCarryingIt) {
    for (int u = 1; u <= kAlleleCount; ++u) {
        for (int v = 1; v <= kAlleleCount; ++v) {
            const GenotypeCode& code = kGenotypeCodes[static_cast<std::size_t>(kSymbolOfPair[u][v])];
            // Smaller and larger are compared, so [2][5] and [5][2] may lead to the same code.
            EXPECT_EQ(std::min(code.allele1, code.allele2), std::min(u, v));
            EXPECT_EQ(std::max(code.allele1, code.allele2), std::max(u, v));
        }
    }
    EXPECT_EQ(kGenotypeCodes[static_cast<std::size_t>(kSymbolOfPair[1][3])].symbol, 'R');
    EXPECT_EQ(kGenotypeCodes[static_cast<std::size_t>(kSymbolOfPair[5][2])].symbol, '2');
}

}  // namespace
}  // namespace nuvex
