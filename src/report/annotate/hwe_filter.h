#pragma once
// The per-population Hardy-Weinberg filter of quality control: a site is
// kept when its test is at least P in every population tested, so that a
// site failing in one population of a multi-ancestry cohort goes, and one
// differentiated between them (which a test over everyone would fail)
// stays.

#include <cstddef>
#include <vector>

#include "stats/block_stats.h"

namespace nuvex {

// The Hardy-Weinberg filter: a record is kept when its test is at least
// `p` in every population tested.
struct HweFilter {
    double p = 0.0;
    bool midp = false;  // the mid-p in place of the exact test's p
};

// Whether the tests of site s of the block pass the filter in every
// population with a genotype there; the smallest p of those tested in
// `minP` and the failing populations' numbers in `failing`.
bool passesHwe(const BlockStats& stats, std::size_t s, const HweFilter& filter, double& minP,
               std::vector<std::size_t>* failing = nullptr);

}  // namespace nuvex
