#pragma once
// Weir & Cockerham's (1984) variance components of one site, summed over its
// alleles: among populations (a), among individuals within populations (b)
// and within individuals (c), with the sample sizes and weights of f.

#include <cstddef>

#include "stats/block_stats.h"

namespace nuvex {

struct VarianceComponents {
    double a = 0.0;  // nan where fewer than two populations are genotyped
    double b = 0.0;
    double c = 0.0;
    double fst() const { return a / (a + b + c); }
};

// Site s of the block.
VarianceComponents computeVarianceComponents(const BlockStats& block, std::size_t s);

}  // namespace nuvex
