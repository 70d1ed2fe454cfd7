#pragma once
// The 15-symbol diploid genotype code: four bases, the gap state and all their
// heterozygous pairs. Indices start at 1; index 0 is never a symbol.

#include <array>
#include <cstdint>
#include <optional>

namespace nuvex {

inline constexpr int kAlleleCount = 5;    // a, c, g, t, - (indices 1 ... 5)
inline constexpr int kSymbolCount = 15;   // A C G T R Y M W S K 1 2 3 4 - (indices 1 ... 15)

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
    {0, '\0'}, {1, 'a'}, {2, 'c'}, {3, 'g'}, {4, 't'}, {5, '-'},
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

inline constexpr int kFirstHeterozygote = 5;   // R
inline constexpr int kLastHeterozygote = 14;   // 4

// Homozygous symbol of each allele: a -> A, c -> C, g -> G, t -> T, - -> -.
inline constexpr std::array<int, kAlleleCount + 1> kHomozygoteOf = {0, 1, 2, 3, 4, 15};

// The four heterozygous symbols that carry each allele, in the order the
// allele's gene-copy count adds them (a: R M W 1, c: Y M S 2, ...).
inline constexpr std::array<std::array<int, 4>, kAlleleCount + 1> kHeterozygotesCarrying = {{
    {0, 0, 0, 0},
    {5, 7, 8, 11},
    {6, 7, 9, 12},
    {5, 9, 10, 13},
    {6, 8, 10, 14},
    {11, 12, 13, 14},
}};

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

std::optional<int> genotypeIndexOf(char c);

}  // namespace nuvex
