/*
 * Judges one site of a block population by population, gathering the smallest p and the
 * populations below the threshold in one pass.
 */
#include "report/annotate/hwe_filter.h"

#include <algorithm>

namespace nuvex {

bool passesHwe(const BlockStats& stats, std::size_t s, const HweFilter& filter, double& minP,
               std::vector<std::size_t>* failing) {
    minP = 1.0;
    bool passes = true;
    if (stats.exact.empty()) return true;
    for (std::size_t p = 0; p < stats.nPopulations; ++p) {
        // Results lie site by site: with 3 populations, population 1 of site 2 is at 2 * 3 + 1 =
        // 7.
        const std::size_t at = s * stats.nPopulations + p;
        if (stats.pop[at].n == 0.0) continue;  // no genotype here: no test to fail
        const double value = filter.midp ? stats.exact[at].pMidp : stats.exact[at].pExact;
        minP = std::min(minP, value);
        if (value < filter.p) {
            passes = false;
            if (failing != nullptr) failing->push_back(p);
        }
    }
    return passes;
}

}  // namespace nuvex
