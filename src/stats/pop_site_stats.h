#pragma once
// Within-population statistics of one population at one site.

#include <optional>

#include "core/genotype_code.h"
#include "model/tally.h"

namespace nuvex {

// Shares (ho, hs) and numbers of individuals (hetCount, expectedHet) side by
// side: the report's Ho and Hs columns print the numbers. Fis is empty where
// it is not estimable (hs exactly 0), a state apart from every number: the
// counts and the chi-square take any value, 9999 too, and the chi-square's
// unguarded 0 / 0 is a nan that the report prints as such.
struct PopSiteStats {
    double n = 0.0;            // individuals with a genotype at this site, N(p,s)
    PerAllele<double> freq;    // a, c, g, t, - among the 2N gene copies
    double sumSq = 0.0;        // Q2
    double sumCube = 0.0;      // Q3
    double hetCount = 0.0;     // heterozygous individuals
    double ho = 0.0;           // observed heterozygosity as a share, hetCount / N
    double hs = 0.0;           // expected heterozygosity as a share, 1 - Q2
    double expectedHet = 0.0;  // expected heterozygous individuals
    double chi2 = 0.0;
    std::optional<double> fis;  // empty where hs is 0: fixed, or no genotype here
};

// The statistics of one population at one site from its genotype counts.
// Individuals without a genotype symbol there are left out of N: counting
// them would deflate the frequencies, inflate Hs and Fis and make the
// chi-square flag departures that are not in the data.
PopSiteStats computePopSiteStats(const GenotypeCounts& counts);

// How many of the five allele states occur in the population at the site.
inline int alleleStatesOf(const PopSiteStats& st) {
    int states = 0;
    for (int u = 1; u <= kAlleleCount; ++u) states += st.freq[u] > 0.0 ? 1 : 0;
    return states;
}

}  // namespace nuvex
