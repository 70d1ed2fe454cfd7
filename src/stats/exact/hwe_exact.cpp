// The exact test at one population and site: the observed table sorted by
// allele copy counts, then handed to the method its size calls for.

#include "stats/exact/hwe_exact.h"

#include <algorithm>
#include <stdexcept>

#include "core/genotype_code.h"
#include "stats/exact/tables.h"
#include "stats/exact/three_alleles.h"

namespace nuvex {

namespace exact {

// Only the upper triangle (j >= i) of g is read, so a count stored below the diagonal would be
// missed.
ObservedTable observedTableOf(const GenotypeMatrix& g) {
    ObservedTable t;
    for (int i = 0; i < kHweAlleles; ++i) {
        for (int j = i; j < kHweAlleles; ++j) {
            // Compared by subtraction, as t.n never passes the limit: adding first could wrap
            // around and slip past the test.
            if (g[i][j] > kHweMaxIndividuals - t.n) {
                throw std::invalid_argument(
                    "Hardy-Weinberg exact test: the genotype counts add up to more than 2^62 "
                    "individuals at one site");
            }
            t.n += g[i][j];
        }
    }
    AlleleCounts copies{};
    for (int i = 0; i < kHweAlleles; ++i) {
        // A homozygote carries two copies of its allele, a heterozygote one of each of its two.
        copies[i] += 2 * g[i][i];
        for (int j = i + 1; j < kHweAlleles; ++j) {
            copies[i] += g[i][j];
            copies[j] += g[i][j];
            t.hObs += g[i][j];
        }
    }
    for (int i = 0; i < kHweAlleles; ++i) {
        if (copies[i] > 0) t.present[t.k++] = i;
    }
    // Ascending copy counts (insertion sort: k <= 5, ties keep state order).
    for (int x = 1; x < t.k; ++x) {
        for (int y = x; y > 0 && copies[t.present[y]] < copies[t.present[y - 1]]; --y) {
            std::swap(t.present[y], t.present[y - 1]);
        }
    }
    // For copies {6, 0, 2, 4, 0}, present becomes {2, 3, 0} and sorted {2, 4, 6}; the enumeration
    // relies on the two commonest coming last.
    for (int x = 0; x < t.k; ++x) t.sorted[x] = copies[t.present[x]];
    return t;
}

double lnObservedWeight(const GenotypeMatrix& g, const ObservedTable& t) {
    double lnObs = 0.0;
    for (int x = 0; x < t.k; ++x) {
        for (int y = x; y < t.k; ++y) {
            const std::uint64_t c = cellCount(g, t.present[x], t.present[y]);
            // The log of 2^heterozygotes over the product of the cell factorials, the same scale
            // as enumerateTables: cells AA 1, AB 2, BB 1 give 2 ln 2 - ln 2 = ln 2.
            lnObs += (x != y ? static_cast<double>(c) * kLn2 : 0.0) - lnFactorial(c);
        }
    }
    return lnObs;
}

}  // namespace exact

HweExactResult hweExactTest(const GenotypeMatrix& g, const HweExactOptions& options, std::uint64_t streamKey) {
    using namespace exact;
    const ObservedTable t = observedTableOf(g);
    // Also taken when nobody is counted (k is 0).
    if (t.k <= 1) {
        // One table, the observed one: half its probability off for the mid-p.
        HweExactResult only;
        only.pMidp = 0.5;
        return only;
    }
    if (t.k == 2) return twoAlleleTest(t.sorted[0], t.sorted[1], cellCount(g, t.present[0], t.present[1]));

    std::uint64_t tables = 0;
    // Counting stops once the tables exceed exactLimit, so a huge site costs little before it goes
    // to the Markov chain, the only user of streamKey here.
    const bool fits = t.k == 3 ? countThreeTables(t.sorted, options.exactLimit, tables)
                               : countTables(t.k, t.sorted, 0, 1, options.exactLimit, tables);
    if (!fits) return monteCarloTest(g, t, options, streamKey);

    const double lnObs = lnObservedWeight(g, t);
    // When this is empty, three alleles fall through to the general enumeration.
    if (const std::optional<ThreeAlleleTable> three = linearThreeAlleleTable(g, t, lnObs)) {
        return threeAlleleTest(*three);
    }
    return enumerationTest(t, lnObs);
}

GenotypeMatrix genotypeMatrixOf(const std::array<std::uint32_t, 16>& symbolCounts) {
    GenotypeMatrix m{};
    // Symbol 0 is left out of the matrix.
    for (int k = 1; k <= kSymbolCount; ++k) {
        const int a = kGenotypeCodes[k].allele1 - 1;
        const int b = kGenotypeCodes[k].allele2 - 1;
        // Smaller allele first, to fill the triangle observedTableOf reads.
        m[std::min(a, b)][std::max(a, b)] += symbolCounts[k];
    }
    return m;
}

}  // namespace nuvex
