#pragma once
// Pooled estimates per site over all alleles at once, and over all sites.

#include <cmath>
#include <cstddef>
#include <optional>

#include "stats/allele_site_stats.h"
#include "stats/pop_site_stats.h"
#include "stats/site_pooling.h"

namespace nuvex {

// What is not estimable at the site is empty: a zero denominator, or no
// genotype anywhere.
struct SiteStats {
    std::optional<double> hoW;  // weighted observed heterozygosity
    double hsW = 0.0;           // weighted within-population expected heterozygosity
    std::optional<double> fis;  // empty where hsW is 0
    double hetTotal = 0.0;      // heterozygous individuals over all populations
    double hsN = 0.0;
    // Weir & Cockerham's components among individuals within populations
    // (b) and within individuals (c), summed over the alleles; f = b / (b + c).
    double wcB = 0.0;
    double wcC = 0.0;
    std::optional<double> f;  // empty where b + c is 0
    // 1 - sum of squared pooled frequencies: the expected heterozygosity of
    // the pooled populations, the site table's hs (exactly 0 at a site with
    // one allele).
    std::optional<double> hs;
    // The same as the fixed report prints it under its heading Hs: at a site
    // with one allele, 1 - the square of the populations' weights summed in
    // floating point, which uneven populations can take a rounding below 0.
    std::optional<double> hsReport;
};

// One site from its populations' statistics (pops[0 ... nPops - 1]) and its
// per-allele estimates. A site without a genotype anywhere has nothing
// estimable, hoW included.
SiteStats computeSiteStats(const PopSiteStats* pops, std::size_t nPops, const SitePooling& pool,
                           const PerAllele<AlleleSiteStats>& alleles);

struct OverallStats {
    double fis = 0.0;
    double f = 0.0;
};

// Whether a site's Fis, and its f, are estimable: not empty (a zero
// denominator) nor nan or infinite (f where the mean sample size is 1, for
// which Weir & Cockerham's estimator is not defined).
inline bool isEstimable(const std::optional<double>& value) { return value && std::isfinite(*value); }

// Fis and f over all sites: ratios of sums taken in site order, so that the
// result does not depend on how the sites were split into blocks. A site
// whose own Fis or f is not estimable is left out of that ratio's sums, as
// it is out of the histogram.
class OverallSums {
public:
    void add(const SiteStats& site, const SitePooling& pool) {
        if (pool.r == 0.0) return;  // no genotype at this site
        if (isEstimable(site.fis)) {
            sumFisHs_ += *site.fis * site.hsW;
            sumHs_ += site.hsW;
        }
        if (isEstimable(site.f)) {
            sumB_ += site.wcB;
            sumC_ += site.wcC;
        }
    }
    OverallStats result() const { return {sumFisHs_ / sumHs_, sumB_ / (sumB_ + sumC_)}; }
    // The same ratios, empty where their denominator is 0 (no site entered
    // it): not estimable, where result() gives the report its nan.
    std::optional<double> fis() const { return sumHs_ == 0.0 ? std::nullopt : std::optional(sumFisHs_ / sumHs_); }
    std::optional<double> f() const { return sumB_ + sumC_ == 0.0 ? std::nullopt : std::optional(sumB_ / (sumB_ + sumC_)); }

private:
    double sumFisHs_ = 0.0;
    double sumHs_ = 0.0;
    double sumB_ = 0.0;
    double sumC_ = 0.0;
};

}  // namespace nuvex
