#pragma once
// Pooled estimates per site and allele: weighted mean frequency Pbar, Fis from
// weighted homozygote excess, and the Weir & Cockerham (1984) f.

#include <array>
#include <cstddef>
#include <vector>

#include "input/sample_data.h"
#include "stats/pop_site_stats.h"

namespace nuvex {

// How the populations are pooled at one site. Only populations with at least
// one genotype there take part: w(p,s) = N(p,s) / totalN, r = how many of them,
// meanSampleSize = totalN / r. With no missing data these are the run-wide
// N(p) / nSequences, nPopulations and mean sample size.
struct SitePooling {
    double totalN = 0.0;
    double r = 0.0;
    double meanSampleSize = 0.0;

    double weight(const PopSiteStats& st) const { return st.n / totalN; }
};

struct AlleleSiteStats {
    double pbar = 0.0;
    double sumSqW = 0.0;
    double homW = 0.0;
    double fis = kNotEstimable;
    double hetCarriers = 0.0;
    double expHet = 0.0;
    double a = 0.0;
    double b = 0.0;
    double f = kNotEstimable;
};

struct AlleleSiteStatsTable {
    std::vector<PerAllele<AlleleSiteStats>> sites;  // [site][allele 1 ... 5]
    std::vector<SitePooling> pooling;                                   // [site]
};

AlleleSiteStatsTable computeAlleleSiteStats(const SampleData& sample, const PopSiteStatsTable& popStats);

}  // namespace nuvex
