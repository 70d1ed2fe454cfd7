#pragma once
// Decoding of the genotype bytes of a variant-major PLINK 1 .bed file.
//
// Each byte holds four individuals, two bits each, starting from the
// low-order bits: 00 homozygous for allele 1, 01 missing, 10 heterozygous,
// 11 homozygous for allele 2. A table maps every byte value to its four
// symbol indices at once, so decoding costs one table load and one 4-byte
// store per byte.

#include <array>
#include <cstddef>
#include <cstdint>

namespace nuvex {

// The four symbol indices (1 ... 15, 0 = missing) of each byte value, in
// individual order.
using BedDecodeTable = std::array<std::array<std::uint8_t, 4>, 256>;

// The table for a variant whose three genotypes have the given symbol
// indices (0 for a genotype that counts as missing).
BedDecodeTable makeBedDecodeTable(std::uint8_t homozygousA1, std::uint8_t heterozygous, std::uint8_t homozygousA2);

// Writes the symbols of `nIndividuals` individuals from the ceil(n / 4)
// bytes at `bytes` to `out` (n bytes). The unused high bits of the last byte
// are ignored.
void decodeBedVariant(const std::uint8_t* bytes, std::size_t nIndividuals, const BedDecodeTable& table, std::uint8_t* out);

}  // namespace nuvex
