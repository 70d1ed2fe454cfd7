#pragma once
// The 15-symbol diploid genotype code: four bases, the gap state and all their
// heterozygous pairs. Indices start at 1; index 0 is never a symbol.

#include <array>
#include <cstddef>
#include <cstdint>

namespace nuvex {

inline constexpr int kAlleleCount = 5;   // a, c, g, t, - (indices 1 ... 5)
inline constexpr int kSymbolCount = 15;  // A C G T R Y M W S K 1 2 3 4 - (indices 1 ... 15)

struct Allele {
    int index;
    char letter;  // as printed in the report
};

struct GenotypeCode {
    int index;
    char symbol;
    bool heterozygous;
    int allele1;  // Allele indices carried; equal for a homozygote
    int allele2;
};

inline constexpr std::array<Allele, kAlleleCount + 1> kAlleles = {{
    {0, '\0'},
    {1, 'a'},
    {2, 'c'},
    {3, 'g'},
    {4, 't'},
    {5, '-'},
}};

inline constexpr std::array<GenotypeCode, kSymbolCount + 1> kGenotypeCodes = {{
    {0, '\0', false, 0, 0},
    {1, 'A', false, 1, 1},
    {2, 'C', false, 2, 2},
    {3, 'G', false, 3, 3},
    {4, 'T', false, 4, 4},
    {5, 'R', true, 1, 3},
    {6, 'Y', true, 2, 4},
    {7, 'M', true, 1, 2},
    {8, 'W', true, 1, 4},
    {9, 'S', true, 2, 3},
    {10, 'K', true, 3, 4},
    {11, '1', true, 1, 5},
    {12, '2', true, 2, 5},
    {13, '3', true, 3, 5},
    {14, '4', true, 4, 5},
    {15, '-', false, 5, 5},
}};

inline constexpr int kFirstHeterozygote = 5;  // R
inline constexpr int kLastHeterozygote = 14;  // 4

namespace detail {

constexpr std::array<int, kAlleleCount + 1> makeHomozygoteOf() {
    std::array<int, kAlleleCount + 1> of{};
    for (int k = 1; k <= kSymbolCount; ++k) {
        if (!kGenotypeCodes[k].heterozygous) of[static_cast<std::size_t>(kGenotypeCodes[k].allele1)] = k;
    }
    return of;
}

constexpr std::array<std::array<int, 4>, kAlleleCount + 1> makeHeterozygotesCarrying() {
    std::array<std::array<int, 4>, kAlleleCount + 1> carrying{};
    std::array<std::size_t, kAlleleCount + 1> found{};
    for (int k = 1; k <= kSymbolCount; ++k) {
        const GenotypeCode& code = kGenotypeCodes[k];
        if (!code.heterozygous) continue;
        for (const int u : {code.allele1, code.allele2}) {
            const auto a = static_cast<std::size_t>(u);
            carrying[a][found[a]++] = k;
        }
    }
    return carrying;
}

// The symbol of each unordered allele pair, [allele][allele] from 1.
constexpr std::array<std::array<std::uint8_t, kAlleleCount + 1>, kAlleleCount + 1> makeSymbolOfPair() {
    std::array<std::array<std::uint8_t, kAlleleCount + 1>, kAlleleCount + 1> of{};
    for (int k = 1; k <= kSymbolCount; ++k) {
        const auto a = static_cast<std::size_t>(kGenotypeCodes[k].allele1);
        const auto b = static_cast<std::size_t>(kGenotypeCodes[k].allele2);
        of[a][b] = static_cast<std::uint8_t>(k);
        of[b][a] = static_cast<std::uint8_t>(k);
    }
    return of;
}

// Byte -> allele 1 ... 4 for the four bases in either case, 0 otherwise.
constexpr std::array<std::uint8_t, 256> makeAlleleOfBase() {
    std::array<std::uint8_t, 256> of{};
    for (int u = 1; u <= 4; ++u) {
        const char letter = kAlleles[static_cast<std::size_t>(u)].letter;
        of[static_cast<unsigned char>(letter)] = static_cast<std::uint8_t>(u);
        of[static_cast<unsigned char>(letter - 'a' + 'A')] = static_cast<std::uint8_t>(u);
    }
    return of;
}

}  // namespace detail

// Derived from the table above, never typed apart from it.
// Homozygous symbol of each allele: a -> A, c -> C, g -> G, t -> T, - -> -.
inline constexpr std::array<int, kAlleleCount + 1> kHomozygoteOf = detail::makeHomozygoteOf();

// The four heterozygous symbols that carry each allele, in symbol order, the
// order in which the allele's gene-copy count adds them (a: R M W 1, ...).
inline constexpr std::array<std::array<int, 4>, kAlleleCount + 1> kHeterozygotesCarrying = detail::makeHeterozygotesCarrying();

// The genotype symbol of two alleles, in either order: kSymbolOfPair[1][3]
// is R; 0 when either allele is 0. Every reader's calls go through it.
inline constexpr std::array<std::array<std::uint8_t, kAlleleCount + 1>, kAlleleCount + 1> kSymbolOfPair =
    detail::makeSymbolOfPair();

// The allele of a base written as a letter, A, C, G or T in either case
// (kAlleleOfBase['g'] is 3); 0 for any other byte. Readers add their own
// notations for the gap and for no allele.
inline constexpr std::array<std::uint8_t, 256> kAlleleOfBase = detail::makeAlleleOfBase();

inline constexpr std::uint8_t kGapAllele = kAlleleCount;  // the gap state, '-'

static_assert(kHomozygoteOf[5] == 15 && kHeterozygotesCarrying[1][3] == 11 && kSymbolOfPair[4][2] == 6);
static_assert(kAlleleOfBase['T'] == 4 && kAlleleOfBase['c'] == 2 && kAlleleOfBase['-'] == 0 &&
              kAlleles[kGapAllele].letter == '-');

// One value per allele, indexed by allele 1 ... 5 like the table above.
template <typename T>
struct PerAllele {
    std::array<T, kAlleleCount> values{};

    T& operator[](int allele) { return values[static_cast<std::size_t>(allele - 1)]; }
    const T& operator[](int allele) const { return values[static_cast<std::size_t>(allele - 1)]; }
};

namespace detail {
constexpr std::array<std::uint8_t, 256> makeSymbolIndexByByte() {
    std::array<std::uint8_t, 256> table{};
    for (int k = 1; k <= kSymbolCount; ++k) {
        table[static_cast<unsigned char>(kGenotypeCodes[k].symbol)] = static_cast<std::uint8_t>(k);
    }
    return table;
}
}  // namespace detail

// Byte -> symbol index, 0 for every byte that is not a genotype symbol.
// Matching is exact and case-sensitive.
inline constexpr std::array<std::uint8_t, 256> kSymbolIndexByByte = detail::makeSymbolIndexByByte();

}  // namespace nuvex
