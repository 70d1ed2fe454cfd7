#include "stats/allele_site_stats.h"

#include <algorithm>

namespace nuvex {

namespace {

std::vector<SitePooling> computeSitePooling(const SampleData& sample, const PopSiteStatsTable& popStats) {
    std::vector<SitePooling> pooling(sample.nSites);
    for (std::size_t first = 0; first < sample.nSites; first += kSiteBlock) {
        const std::size_t last = std::min(sample.nSites, first + kSiteBlock);
        for (std::size_t p = 0; p < sample.nPopulations(); ++p) {
            for (std::size_t s = first; s < last; ++s) {
                const double n = popStats.at(p, s).n;
                if (n == 0.0) continue;
                pooling[s].totalN += n;
                pooling[s].r += 1.0;
            }
        }
    }
    for (SitePooling& site : pooling) {
        if (site.r > 0.0) site.meanSampleSize = site.totalN / site.r;
    }
    return pooling;
}

}  // namespace

AlleleSiteStatsTable computeAlleleSiteStats(const SampleData& sample, const PopSiteStatsTable& popStats) {
    AlleleSiteStatsTable table;
    table.pooling = computeSitePooling(sample, popStats);
    table.sites.assign(sample.nSites, {});

    for (std::size_t first = 0; first < sample.nSites; first += kSiteBlock) {
        const std::size_t last = std::min(sample.nSites, first + kSiteBlock);
        for (std::size_t p = 0; p < sample.nPopulations(); ++p) {
            const Population& population = sample.populations[p];
            for (std::size_t s = first; s < last; ++s) {
                const PopSiteStats& st = popStats.at(p, s);
                if (st.n == 0.0) continue;
                const double w = table.pooling[s].weight(st);
                const auto c = population.siteCounts(s);
                for (int u = 1; u <= kAlleleCount; ++u) {
                    AlleleSiteStats& al = table.sites[s][u];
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
        }
    }

    for (std::size_t s = 0; s < sample.nSites; ++s) {
        const SitePooling& pool = table.pooling[s];
        if (pool.r == 0.0) continue;  // no genotype anywhere: nothing is estimable
        const double nbar = pool.meanSampleSize;
        const double c1 = (2.0 * nbar - 1.0) / (2.0 * nbar);
        for (int u = 1; u <= kAlleleCount; ++u) {
            AlleleSiteStats& al = table.sites[s][u];
            const double spread = al.pbar - al.sumSqW;  // zero when absent or fixed everywhere
            al.fis = spread == 0.0 ? kNotEstimable : (al.homW - al.sumSqW) / spread;
            // a and b are twice Weir & Cockerham's components b and c for this
            // allele, so a / (a + b) is their f = 1 - c / (b + c).
            al.a = (al.expHet - c1 * al.hetCarriers) / (pool.r * (nbar - 1.0));
            al.b = al.hetCarriers / (pool.r * nbar);
            al.f = al.a + al.b == 0.0 ? kNotEstimable : al.a / (al.a + al.b);
        }
    }
    return table;
}

}  // namespace nuvex
