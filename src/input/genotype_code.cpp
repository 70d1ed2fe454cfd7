/*
 * Looks a byte up in the symbol table, turning index 0 into nullopt.
 */
#include "input/genotype_code.h"

namespace nuvex {

std::optional<int> genotypeIndexOf(char c) {
    const int index = kSymbolIndexByByte[static_cast<unsigned char>(c)];
    if (index == 0) return std::nullopt;
    return index;
}

}  // namespace nuvex
