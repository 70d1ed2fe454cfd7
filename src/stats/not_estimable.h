#pragma once

#include <cstddef>

namespace nuvex {

// Stored in place of an estimate whose denominator is exactly zero. The report
// tests for it by equality and otherwise prints it as a number.
inline constexpr double kNotEstimable = 9999.0;

// The pooling loops visit sites in blocks of this many, and within a block
// the populations in order: each per-site sum still adds its populations in
// order, while a block's accumulators stay in cache and each population's
// table is read in memory order.
inline constexpr std::size_t kSiteBlock = 256;

}  // namespace nuvex
