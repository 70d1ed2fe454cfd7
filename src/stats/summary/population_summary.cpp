#include "stats/summary/population_summary.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "stats/summary/multiple_tests.h"
#include "stats/variance_components.h"

namespace nuvex {

namespace {

// The columns of a block's sums: four per population (heterozygous and
// expected heterozygous individuals over its polymorphic sites, Weir &
// Cockerham's b and b + c within it), then the pooled ratios' numerators and
// denominators.
enum PopulationColumn : std::size_t { kHet, kEHet, kWcB, kWcBC, kPopulationColumns };
// The columns of a block's sums: two per population (heterozygous and
// expected heterozygous individuals over its polymorphic sites), then the
// pooled ratios' numerators and denominators.
enum PooledColumn : std::size_t { kFisHs, kHs, kA, kAB, kWcA, kWcTotal, kPooledColumns };

// Weir & Cockerham's components b and c of one population at one site, as
// the pooled ones with r = 1 (the same operations, so that with one
// population its f is the pooled row's to the bit).
struct WithinComponents {
    double b = 0.0;
    double c = 0.0;
    bool estimable = false;  // b + c is not 0 and f is finite (not so where n = 1)
};

WithinComponents withinComponents(const PopSiteStats& st) {
    const double hetTotal = st.n * st.ho;
    const double hsN = st.n * st.hs;
    const double c1 = (2.0 * st.n - 1.0) / (2.0 * st.n);
    WithinComponents wc;
    wc.b = (hsN - c1 * hetTotal) / (1.0 * (st.n - 1.0));
    wc.c = hetTotal / (1.0 * st.n);
    wc.estimable = wc.b + wc.c != 0.0 && std::isfinite(wc.b / (wc.b + wc.c));
    return wc;
}

std::string sitesText(std::uint64_t sites) { return std::to_string(sites) + (sites == 1 ? " site" : " sites"); }

// -ln p, for Fisher's sum: a p value that underflowed to 0 counts as the
// smallest double, so the combination is then a lower bound of the evidence.
double minusLn(double p) { return std::max(0.0, -std::log(std::max(p, std::numeric_limits<double>::denorm_min()))); }

// A ratio of sums, not estimable where the denominator is 0.
std::optional<double> ratio(double numerator, double denominator) {
    if (denominator == 0.0) return std::nullopt;
    return numerator / denominator;
}

// Fisher's combination of `tests.tested` tests, not estimable without one.
std::optional<double> combined(double y, std::uint64_t tested) {
    if (tested == 0) return std::nullopt;
    return fisherMlog10(y, tested);
}

}  // namespace

// Folds one exact test into the counts, the list of small p values and the three Fisher sums.
void SummaryAccumulator::Tests::add(const HweExactResult& test) {
    ++tested;
    // The Markov chain's p is counted as its conservative bound, (r + 1) /
    // (steps + 1): a chain that met no table as rare says p = 0, which a
    // correction must not take as certain.
    const double p = test.method == HweMethod::kExact ? test.pExact : std::pow(10.0, -test.mlog10PExact);
    if (p < kTestLevel) ++p05;
    // The bound is inclusive here, unlike the count above, because a correction over a single test
    // compares with kTestLevel itself.
    if (p <= kTestLevel) small.push_back(p);
    // Multiplying by ln 10 turns -log10 p into -ln p, so 2 becomes about 4.605. Starting from the
    // logarithm avoids the underflow that minusLn() has to bound for the other two sums.
    yExact += std::max(0.0, test.mlog10PExact * std::numbers::ln10);
    yDeficit += minusLn(test.pDeficit);
    yExcess += minusLn(test.pExcess);
}

SummaryAccumulator::SummaryAccumulator(const std::vector<PopulationInfo>& populations, const SummaryOptions& options)
    : populations_(populations), options_(options), pops_(populations.size()) {
    if (options_.bootstrap > 0) {
        blocks_ = std::make_unique<BlockSums>(kPopulationColumns * populations.size() + kPooledColumns, options_.block,
                                              options_.maxBlocks);
    }
}

void SummaryAccumulator::add(const BlockStats& block, std::uint64_t first) {
    const std::size_t nPops = block.nPopulations;
    const bool tests = options_.exactTests && !block.exact.empty();
    for (std::size_t s = 0; s < block.nSites; ++s) {
        double* row = blocks_ ? blocks_->rowFor(first + s) : nullptr;
        const PopSiteStats* pops = block.popAt(s);
        for (std::size_t p = 0; p < nPops; ++p) {
            const PopSiteStats& st = pops[p];
            if (st.n == 0.0) continue;  // not genotyped here
            Sums& pop = pops_[p];
            ++pop.sites;
            for (Sums* sums : {&pop, &all_}) {
                sums->n += st.n;
                sums->het += st.hetCount;
                sums->eHet += st.expectedHet;
            }
            double* own = row != nullptr ? row + kPopulationColumns * p : nullptr;
            if (const WithinComponents wc = withinComponents(st); wc.estimable) {
                pop.wcB += wc.b;
                pop.wcC += wc.c;
                if (own != nullptr) {
                    own[kWcB] += wc.b;
                    own[kWcBC] += wc.b + wc.c;
                }
            }
            const bool polymorphic = alleleStatesOf(st) >= 2;
            if (!polymorphic) continue;  // no exact test can reject here
            ++pop.polymorphic;
            pop.polyHet += st.hetCount;
            pop.polyEHet += st.expectedHet;
            if (tests) {
                pop.tests.add(block.exact[s * nPops + p]);
                all_.tests.add(block.exact[s * nPops + p]);
            }
            if (own != nullptr) {
                own[kHet] += st.hetCount;
                own[kEHet] += st.expectedHet;
            }
        }
        const SitePooling& pool = block.pooling[s];
        if (pool.r == 0.0) continue;  // no genotype at this site
        const SiteStats& site = block.sites[s];
        ++all_.sites;
        int alleles = 0;
        for (int u = 1; u <= kAlleleCount; ++u) alleles += block.alleles[s][u].pbar > 0.0 ? 1 : 0;
        if (alleles >= 2) ++all_.polymorphic;
        overall_.add(site, pool);
        const VarianceComponents& vc = block.components[s];
        const double wcA = vc.a.value_or(0.0);
        const double wcTotal = wcA + vc.b + vc.c;
        const bool partitioned = vc.a && std::isfinite(wcA) && std::isfinite(wcTotal);  // two populations or more
        if (partitioned) {
            sumWcA_ += wcA;
            sumWcTotal_ += wcTotal;
        }
        if (row != nullptr) {
            double* pooled = row + kPopulationColumns * nPops;
            // As in the overall Fis and f: a site whose own value is not estimable is left out.
            if (isEstimable(site.fis)) {
                pooled[kFisHs] += *site.fis * site.hsW;
                pooled[kHs] += site.hsW;
            }
            if (isEstimable(site.f)) {
                pooled[kA] += site.wcB;
                pooled[kAB] += site.wcB + site.wcC;
            }
            if (partitioned) {
                pooled[kWcA] += wcA;
                pooled[kWcTotal] += wcTotal;
            }
        }
    }
}

SummaryRow SummaryAccumulator::rowOf(const Sums& sums, std::string label, std::uint64_t individuals) const {
    SummaryRow row;
    row.label = std::move(label);
    row.nIndividuals = individuals;
    row.nSites = sums.sites;
    row.nPolymorphic = sums.polymorphic;
    if (sums.sites != 0) row.meanN = sums.n / static_cast<double>(sums.sites);
    row.ho = ratio(sums.het, sums.n);
    row.hs = ratio(sums.eHet, sums.n);
    if (sums.polyEHet != 0.0) row.fis = 1.0 - sums.polyHet / sums.polyEHet;
    row.f = ratio(sums.wcB, sums.wcB + sums.wcC);
    row.tested = options_.exactTests;
    if (row.tested) {
        const Tests& tests = sums.tests;
        row.nTested = tests.tested;
        row.nP05 = tests.p05;
        row.nBonferroni = bonferroniRejected(tests.small, tests.tested);
        std::vector<double> small = tests.small;
        row.nFdr05 = benjaminiHochbergRejected(small, tests.tested);
        row.mlog10Global = combined(tests.yExact, tests.tested);
        row.mlog10Deficit = combined(tests.yDeficit, tests.tested);
        row.mlog10Excess = combined(tests.yExcess, tests.tested);
    }
    return row;
}

PopulationSummary SummaryAccumulator::result(std::size_t threads, RunProgress* progress) const {
    PopulationSummary summary;
    const std::size_t nPops = populations_.size();
    std::uint64_t individuals = 0;
    for (std::size_t p = 0; p < nPops; ++p) {
        summary.rows.push_back(rowOf(pops_[p], populations_[p].label, populations_[p].individuals));
        individuals += populations_[p].individuals;
    }
    SummaryRow all = rowOf(all_, kPooledLabel, individuals);
    all.pooled = true;
    all.fis = overall_.fis();
    all.f = overall_.f();
    all.fst = ratio(sumWcA_, sumWcTotal_);
    summary.rows.push_back(std::move(all));
    summary.replicates = options_.bootstrap;
    summary.seed = options_.seed;
    summary.sitesPerBlock = std::max<std::uint64_t>(options_.block, 1);
    if (!blocks_) return summary;
    summary.sitesPerBlock = blocks_->sitesPerBlock();
    summary.blocks = blocks_->blocks();
    if (summary.blocks == 0) return summary;  // no site: nothing to resample, nor to say

    if (summary.sitesPerBlock != std::max<std::uint64_t>(options_.block, 1)) {
        summary.notes.push_back("the summary's intervals resample blocks of " + sitesText(summary.sitesPerBlock) +
                                ", not --block " + std::to_string(options_.block) + ": more than " +
                                std::to_string(options_.maxBlocks) +
                                " blocks would not fit, so neighbouring blocks were merged");
    }
    if (options_.bootstrap < kLeastReplicates) {
        summary.notes.push_back("the summary's intervals are NA: --bootstrap " + std::to_string(options_.bootstrap) +
                                " is fewer than the " + std::to_string(kLeastReplicates) +
                                " replicates whose quantiles make a 95% interval");
        return summary;
    }
    if (summary.blocks < kLeastBlocks) {
        const bool longBlocks = options_.block > 1;
        summary.notes.push_back("the summary's intervals are NA: the sites make " + std::to_string(summary.blocks) +
                                (summary.blocks == 1 ? " block" : " blocks") + " of " + sitesText(summary.sitesPerBlock) +
                                ", fewer than the " + std::to_string(kLeastBlocks) + " whose resamples make a 95% interval" +
                                (longBlocks ? " (a smaller --block makes more)" : " (more sites are needed)"));
        return summary;
    }

    std::vector<SumsRatio> ratios;
    for (std::size_t p = 0; p < nPops; ++p) {
        const std::size_t own = kPopulationColumns * p;
        ratios.push_back({own + kHet, own + kEHet, true});
        ratios.push_back({own + kWcB, own + kWcBC, false});
    }
    const std::size_t pooled = kPopulationColumns * nPops;
    ratios.push_back({pooled + kFisHs, pooled + kHs, false});
    ratios.push_back({pooled + kA, pooled + kAB, false});
    ratios.push_back({pooled + kWcA, pooled + kWcTotal, false});
    const std::vector<std::optional<PercentileInterval>> intervals =
        bootstrapIntervals(*blocks_, ratios, options_.bootstrap, options_.seed, threads, BootstrapVectors::kWidest, progress);
    for (std::size_t p = 0; p < nPops; ++p) {
        summary.rows[p].fisInterval = intervals[2 * p];
        summary.rows[p].fInterval = intervals[2 * p + 1];
    }
    SummaryRow& last = summary.rows.back();
    last.fisInterval = intervals[2 * nPops];
    last.fInterval = intervals[2 * nPops + 1];
    last.fstInterval = intervals[2 * nPops + 2];
    return summary;
}

}  // namespace nuvex
