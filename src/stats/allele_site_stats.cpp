#include "stats/allele_site_stats.h"

namespace nuvex {

PerAllele<AlleleSiteStats> computeAlleleSiteStats(const PopSiteStats* pops, const GenotypeCounts* counts, std::size_t nPops,
                                                  const SitePooling& pool) {
    PerAllele<AlleleSiteStats> alleles;
    PerAllele<double> copies{};  // gene copies of each allele over the populations, a whole number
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
            copies[u] += 2.0 * c[kHomozygoteOf[u]] + c[het[0]] + c[het[1]] + c[het[2]] + c[het[3]];
            al.hetCarriers += c[het[0]];
            al.hetCarriers += c[het[1]];
            al.hetCarriers += c[het[2]];
            al.hetCarriers += c[het[3]];
            al.expHet += 2.0 * st.n * freq * (1.0 - freq);
        }
    }
    if (pool.r == 0.0) return alleles;  // no genotype anywhere: nothing is estimable

    // The weights of uneven populations need not sum to 1 in floating point:
    // an allele carried by every gene copy has its shares set from the counts
    // to exactly 1, so that a monomorphic site has no spread at all (an
    // absent allele's sums are exactly 0 already).
    for (int u = 1; u <= kAlleleCount; ++u) {
        if (copies[u] != 2.0 * pool.totalN) continue;
        alleles[u].pbar = 1.0;
        alleles[u].sumSqW = 1.0;
        alleles[u].homW = 1.0;
    }

    const double nbar = pool.meanSampleSize;
    const double c1 = (2.0 * nbar - 1.0) / (2.0 * nbar);
    for (int u = 1; u <= kAlleleCount; ++u) {
        AlleleSiteStats& al = alleles[u];
        const double spread = al.pbar - al.sumSqW;  // zero when absent or fixed everywhere
        if (spread != 0.0) al.fis = (al.homW - al.sumSqW) / spread;
        // a and b are twice Weir & Cockerham's components b and c for this
        // allele, so a / (a + b) is their f = 1 - c / (b + c).
        al.a = (al.expHet - c1 * al.hetCarriers) / (pool.r * (nbar - 1.0));
        al.b = al.hetCarriers / (pool.r * nbar);
        if (al.a + al.b != 0.0) al.f = al.a / (al.a + al.b);
    }
    return alleles;
}

}  // namespace nuvex
