#include "stats/pop_site_stats.h"

namespace nuvex {

PopSiteStats computePopSiteStats(const GenotypeCounts& c) {
    PopSiteStats st;
    const std::uint32_t genotyped = genotypedOf(c);
    if (genotyped == 0) return st;  // nothing estimable; fis stays empty

    const double n = genotyped;
    st.n = n;
    const double twoN = 2.0 * n;
    for (int u = 1; u <= kAlleleCount; ++u) {
        const auto& het = kHeterozygotesCarrying[u];
        const double copies = 2.0 * c[kHomozygoteOf[u]] + c[het[0]] + c[het[1]] + c[het[2]] + c[het[3]];
        st.freq[u] = copies / twoN;
    }
    for (int u = 1; u <= kAlleleCount; ++u) {
        st.sumSq += st.freq[u] * st.freq[u];
        st.sumCube += st.freq[u] * st.freq[u] * st.freq[u];
    }
    for (int k = kFirstHeterozygote; k <= kLastHeterozygote; ++k) st.hetCount += c[k];
    st.ho = st.hetCount / n;
    st.hs = 1.0 - st.sumSq;
    double pairSum = 0.0;
    for (int u = 1; u <= kAlleleCount; ++u) {
        for (int v = u + 1; v <= kAlleleCount; ++v) pairSum += st.freq[u] * st.freq[v];
    }
    st.expectedHet = 2.0 * n * pairSum;
    const double gap = st.hs - st.ho;
    // For two alleles the denominator is hs squared, so chi2 = N * Fis^2 on
    // one degree of freedom. Left unguarded: a fixed population gives 0/0.
    st.chi2 = n * (gap * gap) / (st.sumSq + st.sumSq * st.sumSq - 2.0 * st.sumCube);
    if (st.hs != 0.0) st.fis = 1.0 - st.ho / (1.0 - st.sumSq);
    return st;
}

}  // namespace nuvex
