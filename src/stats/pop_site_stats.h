#pragma once
// Within-population statistics of every population at every site.

#include <array>
#include <cstddef>
#include <vector>

#include "input/sample_data.h"
#include "stats/not_estimable.h"

namespace nuvex {

struct PopSiteStats {
    double n = 0.0;                         // individuals with a genotype at this site, N(p,s)
    PerAllele<double> freq;                 // a, c, g, t, - among the 2N gene copies
    double sumSq = 0.0;                     // Q2
    double sumCube = 0.0;                   // Q3
    double hetCount = 0.0;                  // heterozygous individuals
    double ho = 0.0;                        // hetCount / N
    double hs = 0.0;                        // 1 - Q2
    double expectedHet = 0.0;               // expected heterozygous individuals
    double chi2 = 0.0;
    double fis = kNotEstimable;
};

// Indexed by population, then site (both from 0): one population's sites lie
// together, in the order its report table prints them.
struct PopSiteStatsTable {
    std::size_t nSites = 0;
    std::vector<PopSiteStats> cells;

    const PopSiteStats& at(std::size_t population, std::size_t site) const {
        return cells[population * nSites + site];
    }
};

PopSiteStatsTable computePopSiteStats(const SampleData& sample);

}  // namespace nuvex
