#pragma once
// Many tests at once: how many a correction for their number rejects.

#include <cstdint>
#include <span>
#include <vector>

namespace nuvex {

// The significance level of the summary's counts of rejected tests.
inline constexpr double kTestLevel = 0.05;

// How many of `tested` p values Benjamini and Hochberg's procedure rejects at
// false discovery rate `level`: the largest k with p(k) <= level * k / tested,
// p(1) <= p(2) <= ... the p values in increasing order. Only the p values at
// most `level` can be rejected, so `small` need hold no others (it is sorted
// here). 0 when tested is 0.
std::uint64_t benjaminiHochbergRejected(std::vector<double>& small, std::uint64_t tested, double level = kTestLevel);

// How many of `small` are below level / tested (Bonferroni's correction).
std::uint64_t bonferroniRejected(std::span<const double> small, std::uint64_t tested, double level = kTestLevel);

}  // namespace nuvex
