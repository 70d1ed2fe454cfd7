/*
 * Adds up individuals over the populations genotyped at the site; with none, r stays 0, which
 * computeSiteStats tests for.
 */
#include "stats/site_pooling.h"

namespace nuvex {

SitePooling computeSitePooling(const PopSiteStats* pops, std::size_t nPops) {
    SitePooling pool;
    for (std::size_t p = 0; p < nPops; ++p) {
        if (pops[p].n == 0.0) continue;
        pool.totalN += pops[p].n;
        pool.r += 1.0;
    }
    if (pool.r > 0.0) pool.meanSampleSize = pool.totalN / pool.r;
    return pool;
}

}  // namespace nuvex
