#pragma once
// Pooled estimates per site and allele: weighted mean frequency Pbar, Fis from
// weighted homozygote excess, and the Weir & Cockerham (1984) f.

#include <cstddef>
#include <optional>

#include "stats/pop_site_stats.h"
#include "stats/site_pooling.h"

namespace nuvex {

struct AlleleSiteStats {
    double pbar = 0.0;
    double sumSqW = 0.0;
    double homW = 0.0;
    std::optional<double> fis;  // empty where the allele is absent or fixed in every population
    double hetCarriers = 0.0;
    double expHet = 0.0;
    double a = 0.0;
    double b = 0.0;
    std::optional<double> f;  // empty where a + b is 0
};

// One site's five alleles, from its populations' statistics and counts
// (pops[p], counts[p] for p = 0 ... nPops - 1) pooled as `pool` says.
PerAllele<AlleleSiteStats> computeAlleleSiteStats(const PopSiteStats* pops, const GenotypeCounts* counts, std::size_t nPops,
                                                  const SitePooling& pool);

}  // namespace nuvex
