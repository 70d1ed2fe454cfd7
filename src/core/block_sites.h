#pragma once
// How many sites a block of the analysis holds.

#include <algorithm>
#include <cstddef>

namespace nuvex {

// Enough population-sites to pay for handing the block to a thread, few
// enough that its statistics stay in cache. A multiple of the tally's tiles
// of 16 sites.
inline constexpr std::size_t kPopSitesPerBlock = 4096;

inline std::size_t blockSitesFor(std::size_t nPopulations, std::size_t popSites = kPopSitesPerBlock) {
    const std::size_t sites = popSites / std::max<std::size_t>(nPopulations, 1);
    return std::max<std::size_t>(16, sites / 16 * 16);
}

}  // namespace nuvex
