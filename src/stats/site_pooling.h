#pragma once
// How the populations are pooled at one site.

#include <cstddef>

#include "stats/pop_site_stats.h"

namespace nuvex {

// Only populations with at least one genotype at the site take part:
// w(p,s) = N(p,s) / totalN, r = how many of them, meanSampleSize = totalN / r.
// With no missing data these are the run-wide N(p) / nSequences,
// nPopulations and mean sample size.
struct SitePooling {
    double totalN = 0.0;
    double r = 0.0;
    double meanSampleSize = 0.0;

    double weight(const PopSiteStats& st) const { return st.n / totalN; }
};

// From the statistics of the site's populations, pops[0 ... nPops - 1].
SitePooling computeSitePooling(const PopSiteStats* pops, std::size_t nPops);

}  // namespace nuvex
