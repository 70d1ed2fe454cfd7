#include "stats/variance_components.h"

namespace nuvex {

VarianceComponents computeVarianceComponents(const PopSiteStats* pops, std::size_t nPops, const SitePooling& pool,
                                             const PerAllele<AlleleSiteStats>& alleles, const SiteStats& site) {
    VarianceComponents vc;
    int present = 0;
    for (int u = 1; u <= kAlleleCount; ++u) present += alleles[u].pbar > 0.0 ? 1 : 0;
    // One allele: nothing varies at any level, whatever the number and the
    // sizes of the samples (so fst = 0 / 0 is not estimable).
    if (present <= 1) return vc;
    // The site's b and c, so that f = b / (b + c) is the report's f to the
    // last bit.
    vc.b = site.wcB;
    vc.c = site.wcC;
    const double r = pool.r;
    if (r < 2.0) {
        vc.a.reset();  // no spread among populations to measure
        return vc;
    }
    const double nbar = pool.meanSampleSize;
    double sumSqN = 0.0;
    for (std::size_t p = 0; p < nPops; ++p) sumSqN += pops[p].n * pops[p].n;
    const double nc = (pool.totalN - sumSqN / pool.totalN) / (r - 1.0);
    double a = 0.0;
    for (int u = 1; u <= kAlleleCount; ++u) {
        const double pbar = alleles[u].pbar;
        double s2 = 0.0;
        for (std::size_t p = 0; p < nPops; ++p) {
            if (pops[p].n == 0.0) continue;
            const double d = pops[p].freq[u] - pbar;
            s2 += pops[p].n * d * d;
        }
        s2 /= (r - 1.0) * nbar;
        const double hbar = alleles[u].hetCarriers / pool.totalN;
        a += nbar / nc * (s2 - (pbar * (1.0 - pbar) - (r - 1.0) / r * s2 - hbar / 4.0) / (nbar - 1.0));
    }
    vc.a = a;
    return vc;
}

}  // namespace nuvex
