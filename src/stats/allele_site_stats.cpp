#include "stats/allele_site_stats.h"

namespace nuvex {

PerAllele<AlleleSiteStats> computeAlleleSiteStats(const PopSiteStats* pops, const GenotypeCounts* counts,
                                                  std::size_t nPops, const SitePooling& pool) {
    PerAllele<AlleleSiteStats> alleles;
    for (std::size_t p = 0; p < nPops; ++p) {
        const PopSiteStats& st = pops[p];
        if (st.n == 0.0) continue;
        const double w = pool.weight(st);
        const GenotypeCounts& c = counts[p];
        for (int u = 1; u <= kAlleleCount; ++u) {
            AlleleSiteStats& al = alleles[u];
            const double freq = st.freq[u];
            const auto& het = kHeterozygotesCarrying[u];
            al.pbar += w * freq;
            al.sumSqW += w * (freq * freq);
            al.homW += w * c[kHomozygoteOf[u]] / st.n;
            al.hetCarriers += c[het[0]];
            al.hetCarriers += c[het[1]];
            al.hetCarriers += c[het[2]];
            al.hetCarriers += c[het[3]];
            al.expHet += 2.0 * st.n * freq * (1.0 - freq);
        }
    }
    if (pool.r == 0.0) return alleles;  // no genotype anywhere: nothing is estimable

    const double nbar = pool.meanSampleSize;
    const double c1 = (2.0 * nbar - 1.0) / (2.0 * nbar);
    for (int u = 1; u <= kAlleleCount; ++u) {
        AlleleSiteStats& al = alleles[u];
        const double spread = al.pbar - al.sumSqW;  // zero when absent or fixed everywhere
        al.fis = spread == 0.0 ? kNotEstimable : (al.homW - al.sumSqW) / spread;
        // a and b are twice Weir & Cockerham's components b and c for this
        // allele, so a / (a + b) is their f = 1 - c / (b + c).
        al.a = (al.expHet - c1 * al.hetCarriers) / (pool.r * (nbar - 1.0));
        al.b = al.hetCarriers / (pool.r * nbar);
        al.f = al.a + al.b == 0.0 ? kNotEstimable : al.a / (al.a + al.b);
    }
    return alleles;
}

}  // namespace nuvex
