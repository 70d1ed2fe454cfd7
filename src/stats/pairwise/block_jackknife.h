#pragma once
// Intervals of a ratio of sums by the weighted block jackknife (Busing,
// Meijer & van der Leeden 1999), as Bhatia et al. (2013) use for Fst: each
// block of consecutive sites is left out in turn, and blocks weigh by how
// many sites they hold, so that uneven blocks (a chromosome's last, a block
// with few polymorphic sites) count for what they carry.

#include <cstddef>
#include <optional>
#include <span>

#include "stats/summary/block_bootstrap.h"

namespace nuvex {

// Fewer blocks than this give no interval: the jackknife's variance would
// rest on too few pseudovalues to mean anything.
inline constexpr std::size_t kMinJackknifeBlocks = 20;

// One block's share of a ratio: the sums of its numerator and denominator
// over the block's sites, and how many sites those are.
struct JackknifeBlock {
    double numerator = 0.0;
    double denominator = 0.0;
    double sites = 0.0;
};

// The 95% interval estimate ± 1.96 standard errors of the ratio Σnum / Σden
// (or 1 − that, `complement`), from the blocks that hold at least one site.
// Empty when fewer than kMinJackknifeBlocks blocks hold a site, or a ratio
// left without one block, or the interval's half width, is not finite.
std::optional<PercentileInterval> jackknifeInterval(std::span<const JackknifeBlock> blocks, bool complement);

}  // namespace nuvex
