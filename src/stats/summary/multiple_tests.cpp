/*
 * Both counts scale the level by tested, not by small.size(), so p values left out of small still
 * count as tests.
 */
#include "stats/summary/multiple_tests.h"

#include <algorithm>

namespace nuvex {

std::uint64_t benjaminiHochbergRejected(std::vector<double>& small, std::uint64_t tested, double level) {
    if (tested == 0) return 0;
    std::sort(small.begin(), small.end());
    const double m = static_cast<double>(tested);
    std::uint64_t rejected = 0;
    for (std::size_t i = 0; i < small.size(); ++i) {
        const double k = static_cast<double>(i + 1);
        // No early stop: for two tests with p 0.03 and 0.04 at level 0.05, the first exceeds 0.025
        // but the second is within 0.05, so both are rejected.
        if (small[i] <= level * k / m) rejected = i + 1;
    }
    return rejected;
}

std::uint64_t bonferroniRejected(std::span<const double> small, std::uint64_t tested, double level) {
    if (tested == 0) return 0;
    const double threshold = level / static_cast<double>(tested);
    return static_cast<std::uint64_t>(std::count_if(small.begin(), small.end(), [&](double p) { return p < threshold; }));
}

}  // namespace nuvex
