/*
 * Expands packed .bed genotypes through a table built per pair of alleles, so that decoding a
 * variant needs no bit tests.
 */
#include "input/plink/bed_decode.h"

#include <cstring>

namespace nuvex {

BedDecodeTable makeBedDecodeTable(std::uint8_t homozygousA1, std::uint8_t heterozygous, std::uint8_t homozygousA2) {
    // Indexed by the 2-bit code: 00, 01, 10, 11.
    const std::array<std::uint8_t, 4> byCode = {homozygousA1, 0, heterozygous, homozygousA2};
    BedDecodeTable table{};
    for (std::size_t byte = 0; byte < table.size(); ++byte) {
        for (std::size_t slot = 0; slot < 4; ++slot) {
            table[byte][slot] = byCode[(byte >> (2 * slot)) & 3U];
        }
    }
    return table;
}

void decodeBedVariant(const std::uint8_t* bytes, std::size_t nIndividuals, const BedDecodeTable& table, std::uint8_t* out) {
    const std::size_t whole = nIndividuals / 4;
    for (std::size_t i = 0; i < whole; ++i) {
        std::memcpy(out + 4 * i, table[bytes[i]].data(), 4);
    }
    // With 10 individuals, two whole bytes fill out[0] to out[7] and the first two slots of the
    // third fill out[8] and out[9]; a 4-byte copy there would write past the end.
    const std::size_t rest = nIndividuals % 4;
    if (rest != 0) {
        const auto& last = table[bytes[whole]];
        for (std::size_t slot = 0; slot < rest; ++slot) out[4 * whole + slot] = last[slot];
    }
}

}  // namespace nuvex
