#pragma once
// Weir & Cockerham's (1984) variance components of one site, summed over its
// alleles: among populations (a), among individuals within populations (b)
// and within individuals (c), with the sample sizes and weights of f.

#include <cstddef>
#include <optional>

#include "stats/allele_site_stats.h"
#include "stats/pop_site_stats.h"
#include "stats/site_pooling.h"
#include "stats/site_stats.h"

namespace nuvex {

struct VarianceComponents {
    // a is not estimable (empty) where fewer than two populations are
    // genotyped; all three are 0 at a site with one allele.
    std::optional<double> a = 0.0;
    double b = 0.0;
    double c = 0.0;
    // Empty without a; 0 / 0, not finite, where nothing varies.
    std::optional<double> fst() const {
        if (!a) return std::nullopt;
        return *a / (*a + b + c);
    }
};

// One site from its populations' statistics (pops[0 ... nPops - 1]) and its
// pooled, per-allele and per-site estimates.
VarianceComponents computeVarianceComponents(const PopSiteStats* pops, std::size_t nPops, const SitePooling& pool,
                                             const PerAllele<AlleleSiteStats>& alleles, const SiteStats& site);

}  // namespace nuvex
