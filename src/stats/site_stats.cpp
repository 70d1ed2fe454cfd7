/*
 * Pools one site's per-population statistics: a single pass gathers weighted and count-based sums,
 * from which fis, the variance components and f follow, while the pooled allele frequencies give
 * hs.
 */
#include "stats/site_stats.h"

namespace nuvex {

SiteStats computeSiteStats(const PopSiteStats* pops, std::size_t nPops, const SitePooling& pool,
                           const PerAllele<AlleleSiteStats>& alleles) {
    SiteStats site;
    double hoW = 0.0;
    double sumW = 0.0;
    for (std::size_t p = 0; p < nPops; ++p) {
        const PopSiteStats& st = pops[p];
        // Also keeps weight() from dividing 0 by 0 where no population is genotyped.
        if (st.n == 0.0) continue;
        const double w = pool.weight(st);
        sumW += w;
        hoW += w * st.ho;
        site.hsW += w * st.hs;
        site.hetTotal += st.n * st.ho;
        site.hsN += st.n * st.hs;
    }
    if (pool.r == 0.0) return site;
    site.hoW = hoW;
    if (site.hsW != 0.0) site.fis = 1.0 - hoW / site.hsW;
    const double nbar = pool.meanSampleSize;
    const double c1 = (2.0 * nbar - 1.0) / (2.0 * nbar);
    // At nbar 1 each genotyped population holds one individual, so this is 0 / 0: f then holds a
    // nan rather than staying empty, and isEstimable rejects it.
    site.wcB = (site.hsN - c1 * site.hetTotal) / (pool.r * (nbar - 1.0));
    site.wcC = site.hetTotal / (pool.r * nbar);
    if (site.wcB + site.wcC != 0.0) site.f = site.wcB / (site.wcB + site.wcC);
    double sumPbarSq = 0.0;
    bool oneAllele = false;
    for (int u = 1; u <= kAlleleCount; ++u) {
        sumPbarSq += alleles[u].pbar * alleles[u].pbar;
        oneAllele = oneAllele || alleles[u].pbar == 1.0;
    }
    site.hs = 1.0 - sumPbarSq;
    site.hsReport = oneAllele ? 1.0 - sumW * sumW : *site.hs;
    return site;
}

}  // namespace nuvex
