#pragma once
// What decided an input's counts (TallyBasis in genotype_source.h): the
// placement of its individuals as a counts file records it, and the words
// for two that differ.
//
// The placement is recorded as digests rather than the names: a cohort's
// header of many thousand samples stays one short line. The pairs are
// digested as the MD5 of the lines "NAME<TAB>LABEL\n" sorted bytewise (as
// `LC_ALL=C sort | md5sum` makes it), the names left out as that of the
// lines "NAME\n", so that the order of the population map's lines, its
// comments and the samples' order in the input do not count: only which
// individual went where.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "input/genotype_source.h"

namespace nuvex {

// The MD5 of `text`, in lower-case hex.
std::string md5Hex(std::string_view text);

// The basis of individuals `names` (in the input's order) placed in
// `populations` by `populationOf` (-1: left out); the records' part left as
// it comes.
TallyBasis placementBasis(const std::vector<std::string>& names, const std::vector<int>& populationOf,
                          const std::vector<PopulationInfo>& populations);

// What differs between the basis of `name` and that of `other` (`otherName`),
// in words that complete "NAME cannot be read as one with OTHER: ", or
// nothing when they agree. The regions are not compared (shards differ in
// them by design), nor a basis not recorded.
std::optional<std::string> basisDifference(const TallyBasis& basis, const std::string& name, const TallyBasis& other,
                                           const std::string& otherName);

}  // namespace nuvex
