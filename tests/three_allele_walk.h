#pragma once
// The three-allele exact test by a walk over every table that matters: the
// reference the leaf sums carried by recurrence are checked against. Slower
// than the production path, and kept with the tests for that reason.

#include <cstdint>
#include <optional>

#include "stats/exact/hwe_exact.h"

namespace nuvex::testing {

// The test of g by the full walk, when hweExactTest would take g to the
// three-allele recurrence with the given table limit (three alleles, the
// tables no more than the limit, every table on the observed one's linear
// scale); else nothing.
std::optional<HweExactResult> threeAlleleFullWalk(const GenotypeMatrix& g,
                                                  std::uint64_t exactLimit = HweExactOptions{}.exactLimit);

}  // namespace nuvex::testing
