#include "input/plink/bed_decode.h"

#include <algorithm>
#include <cstring>

namespace nuvex {

namespace {

// Byte value -> the number of its four individuals with each code, one
// count per byte of the word (code 00 in the lowest byte).
constexpr std::array<std::uint32_t, 256> makeCodeCountTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::size_t byte = 0; byte < table.size(); ++byte) {
        for (std::size_t slot = 0; slot < 4; ++slot) {
            table[byte] += std::uint32_t{1} << (8 * ((byte >> (2 * slot)) & 3U));
        }
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCodeCountTable = makeCodeCountTable();

// Each byte adds at most 4 to a count; 63 bytes keep every count below 256.
constexpr std::size_t kBytesPerFlush = 63;

}  // namespace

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
    const std::size_t rest = nIndividuals % 4;
    if (rest != 0) {
        const auto& last = table[bytes[whole]];
        for (std::size_t slot = 0; slot < rest; ++slot) out[4 * whole + slot] = last[slot];
    }
}

BedCodeCounts countBedCodes(const std::uint8_t* bytes, std::size_t first, std::size_t last) {
    BedCodeCounts counts;
    const auto single = [&](std::size_t i) { ++counts.byCode[(bytes[i / 4] >> (2 * (i % 4))) & 3U]; };
    std::size_t i = first;
    for (; i < last && i % 4 != 0; ++i) single(i);
    const std::size_t wholeEnd = i + (last - i) / 4 * 4;
    std::size_t byte = i / 4;
    const std::size_t byteEnd = wholeEnd / 4;
    while (byte < byteEnd) {
        const std::size_t stop = byte + std::min(kBytesPerFlush, byteEnd - byte);
        std::uint32_t packed = 0;
        for (; byte < stop; ++byte) packed += kCodeCountTable[bytes[byte]];
        for (std::size_t code = 0; code < 4; ++code) counts.byCode[code] += (packed >> (8 * code)) & 0xFFU;
    }
    for (i = wholeEnd; i < last; ++i) single(i);
    return counts;
}

}  // namespace nuvex
