#include "stats/site_stats.h"

#include <algorithm>

namespace nuvex {

SiteStatsResult computeSiteStats(const SampleData& sample, const PopSiteStatsTable& popStats,
                                 const AlleleSiteStatsTable& alleleStats) {
    SiteStatsResult result;
    result.sites.assign(sample.nSites, SiteStats{});

    for (std::size_t first = 0; first < sample.nSites; first += kSiteBlock) {
        const std::size_t last = std::min(sample.nSites, first + kSiteBlock);
        for (std::size_t p = 0; p < sample.nPopulations(); ++p) {
            for (std::size_t s = first; s < last; ++s) {
                const PopSiteStats& st = popStats.at(p, s);
                if (st.n == 0.0) continue;
                const double w = alleleStats.pooling[s].weight(st);
                SiteStats& site = result.sites[s];
                site.hoW += w * st.ho;
                site.hsW += w * st.hs;
                site.hetTotal += st.n * st.ho;
                site.hsN += st.n * st.hs;
            }
        }
    }

    double sumFisHs = 0.0;
    double sumHs = 0.0;
    double sumA = 0.0;
    double sumB = 0.0;
    for (std::size_t s = 0; s < sample.nSites; ++s) {
        SiteStats& site = result.sites[s];
        const SitePooling& pool = alleleStats.pooling[s];
        if (pool.r == 0.0) {
            // No genotype at this site in any population.
            site.hoW = kNotEstimable;
            continue;
        }
        site.fis = site.hsW == 0.0 ? kNotEstimable : 1.0 - site.hoW / site.hsW;
        const double nbar = pool.meanSampleSize;
        const double c1 = (2.0 * nbar - 1.0) / (2.0 * nbar);
        site.a = (site.hsN - c1 * site.hetTotal) / (pool.r * (nbar - 1.0));
        site.b = site.hetTotal / (pool.r * nbar);
        site.f = site.a + site.b == 0.0 ? kNotEstimable : site.a / (site.a + site.b);
        double sumPbarSq = 0.0;
        for (int u = 1; u <= kAlleleCount; ++u) {
            const double pbar = alleleStats.sites[s][u].pbar;
            sumPbarSq += pbar * pbar;
        }
        site.ht = 1.0 - sumPbarSq;

        // A site with hsW = 0 adds kNotEstimable * 0 = 0 to the Fis numerator.
        sumFisHs += site.fis * site.hsW;
        sumHs += site.hsW;
        sumA += site.a;
        sumB += site.b;
    }
    result.overall.fis = sumFisHs / sumHs;
    result.overall.f = sumA / (sumA + sumB);
    return result;
}

}  // namespace nuvex
