#pragma once
// Pooled estimates per site over all alleles at once, and over all sites.

#include <vector>

#include "input/sample_data.h"
#include "stats/allele_site_stats.h"
#include "stats/pop_site_stats.h"

namespace nuvex {

struct SiteStats {
    double hoW = 0.0;       // weighted observed heterozygosity
    double hsW = 0.0;       // weighted expected heterozygosity
    double fis = kNotEstimable;
    double hetTotal = 0.0;  // heterozygous individuals over all populations
    double hsN = 0.0;
    double a = 0.0;
    double b = 0.0;
    double f = kNotEstimable;
    double ht = kNotEstimable;  // 1 - sum of squared pooled frequencies, printed as Hs
};

struct OverallStats {
    double fis = 0.0;
    double f = 0.0;
};

struct SiteStatsResult {
    std::vector<SiteStats> sites;
    OverallStats overall;
};

SiteStatsResult computeSiteStats(const SampleData& sample, const PopSiteStatsTable& popStats,
                                 const AlleleSiteStatsTable& alleleStats);

}  // namespace nuvex
