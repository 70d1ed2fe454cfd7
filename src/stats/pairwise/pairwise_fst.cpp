#include "stats/pairwise/pairwise_fst.h"

#include <atomic>
#include <bit>
#include <cmath>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "core/thread_handoff.h"
#include "stats/pairwise/block_jackknife.h"

namespace nuvex {

namespace {

// Pairs a thread sums at a time: a few hundred thousand terms per block of
// the analysis, enough to pay for the hand-off.
constexpr std::size_t kPairsPerTask = 16;

}  // namespace

PairPopulation pairPopulation(const PopSiteStats& stats, const GenotypeCounts&) {
    PairPopulation pop;
    pop.n = stats.n;
    if (stats.n == 0.0) return pop;
    pop.het = stats.hetCount;
    pop.hs = stats.hs;
    // Each population's expected heterozygosity times 2N / (2N − 1) is
    // unbiased for its own.
    pop.hudson = stats.hs * (2.0 * stats.n) / (2.0 * stats.n - 1.0);
    pop.freq = stats.freq;
    for (int u = 1; u <= kAlleleCount; ++u) {
        if (stats.freq[u] > 0.0) pop.alleles |= 1u << (u - 1);
    }
    return pop;
}

PairSizes pairSizes(double n1, double n2) {
    // Three divisions, independent of each other, for what every pair-site
    // of these sizes shares.
    PairSizes k;
    k.n1 = n1;
    k.n2 = n2;
    const double total = n1 + n2;
    k.wc = total != 2.0;
    const double overTotal = 1.0 / total;
    const double overProduct = 1.0 / (n1 * n2);
    const double overTotalLess2 = 1.0 / (total - 2.0);
    k.w1 = n1 * overTotal;
    k.w2 = n2 * overTotal;
    k.cross = n1 * n2 * overTotal * overTotal;
    k.overNc = 0.25 * total * total * overProduct;
    k.overNbarLess1 = 2.0 * overTotalLess2;
    k.c1 = (total - 1.0) * overTotal;
    k.overTotal = overTotal;
    return k;
}

namespace {

inline PairSiteTerms termsOf(const PairPopulation& one, const PairPopulation& two, const PairSizes& k) {
    PairSiteTerms terms;
    const unsigned alleles = one.alleles | two.alleles;
    if ((alleles & (alleles - 1)) == 0) return terms;  // one allele state in the pair, or none genotyped
    terms.used = true;
    // Over the alleles present (absent ones add exact zeros): the shared
    // frequency products, the squared differences between the two and the
    // squared pooled frequencies.
    double shared = 0.0, spread = 0.0, pooled = 0.0;
    for (unsigned rest = alleles; rest != 0; rest &= rest - 1) {
        const int u = std::countr_zero(rest) + 1;
        const double p1 = one.freq[u], p2 = two.freq[u];
        shared += p1 * p2;
        spread += (p1 - p2) * (p1 - p2);
        const double pbar = k.w1 * p1 + k.w2 * p2;
        pooled += pbar * pbar;
    }
    // Hudson: the mean of the two within-population heterozygosities, and
    // between them the chance that two gene copies, one from each, differ.
    terms.hw = 0.5 * (one.hudson + two.hudson);
    terms.hb = 1.0 - shared;
    if (!k.wc) return terms;  // one individual each: θ is not defined
    terms.wc = true;
    // Weir & Cockerham (1984) with r = 2, summed over the alleles. With two
    // samples n_c = 2·n1·n2 / (n1 + n2) and Σu s²u = 2·n1·n2·Σu (p1u − p2u)²
    // / (n1 + n2)², so that (n̄ / n_c)·Σ s² is half the squared differences;
    // Σu h̄u = 2H / (n1 + n2) for H heterozygotes in all.
    const double het = one.het + two.het;
    const double s2 = 2.0 * k.cross * spread;
    const double pq = 1.0 - pooled;
    const double a = 0.5 * spread - k.overNc * (pq - 0.5 * s2 - 0.5 * het * k.overTotal) * k.overNbarLess1;
    const double hsN = one.n * one.hs + two.n * two.hs;
    const double b = (hsN - k.c1 * het) * 0.5 * k.overNbarLess1;
    const double c = het * k.overTotal;
    terms.wcA = a;
    terms.wcTotal = a + b + c;
    return terms;
}

}  // namespace

PairSiteTerms pairSiteTerms(const PairPopulation& one, const PairPopulation& two, const PairSizes& sizes) {
    return termsOf(one, two, sizes);
}

PairSiteTerms pairSiteTerms(const PairPopulation& one, const PairPopulation& two) {
    if (one.n == 0.0 || two.n == 0.0) return {};
    return termsOf(one, two, pairSizes(one.n, two.n));
}

PairwiseAccumulator::PairwiseAccumulator(std::size_t nPopulations, const PairwiseOptions& options)
    : nPopulations_(nPopulations), options_(options), pairs_(nPopulations < 2 ? 0 : nPopulations * (nPopulations - 1) / 2) {
    for (std::size_t i = 0; i + 1 < nPopulations; ++i) {
        for (std::size_t j = i + 1; j < nPopulations; ++j) pairOf_.emplace_back(i, j);
    }
    if (options_.intervals && !pairs_.empty()) {
        blocks_ = std::make_unique<BlockSums>(pairs_.size() * kPairBlockColumns, options_.block, options_.maxBlocks);
    }
}

void PairwiseAccumulator::add(const BlockStats& block, std::uint64_t first) {
    std::vector<PairPopulation> sites(block.nSites * nPopulations_);
    for (std::size_t i = 0; i < sites.size(); ++i) sites[i] = pairPopulation(block.pop[i], block.counts[i]);
    add(sites.data(), block.nSites, first, 1);
}

void PairwiseAccumulator::addPairs(const PairPopulation* sites, std::size_t nSites, double* const* rows, std::size_t from,
                                   std::size_t to) {
    for (std::size_t s = 0; s < nSites; ++s) {
        const PairPopulation* pops = sites + s * nPopulations_;
        double* row = rows != nullptr ? rows[s] : nullptr;
        PairSizes sizes = pairSizes(1.0, 1.0);
        for (std::size_t pair = from; pair < to; ++pair) {
            const auto [i, j] = pairOf_[pair];
            const PairPopulation& one = pops[i];
            const PairPopulation& two = pops[j];
            if (one.n == 0.0 || two.n == 0.0) continue;
            // Without missing genotypes every pair has the same sizes.
            if (one.n != sizes.n1 || two.n != sizes.n2) sizes = pairSizes(one.n, two.n);
            const PairSiteTerms t = termsOf(one, two, sizes);
            if (!t.used) continue;
            Sums& sums = pairs_[pair];
            ++sums.sites;
            sums.hw += t.hw;
            sums.hb += t.hb;
            if (t.wc) {
                sums.wcA += t.wcA;
                sums.wcTotal += t.wcTotal;
            }
            if (row == nullptr) continue;
            double* cell = row + pair * kPairBlockColumns;
            if (t.wc) {
                cell[0] += t.wcA;
                cell[1] += t.wcTotal;
            }
            cell[2] += t.hw;
            cell[3] += t.hb;
            cell[4] += 1.0;
        }
    }
}

void PairwiseAccumulator::add(const PairPopulation* sites, std::size_t nSites, std::uint64_t first, std::size_t threads) {
    if (pairs_.empty() || nSites == 0) return;
    // Every block the sites fall in, merged first if need be: the rows'
    // places do not move while the pairs are summed.
    rows_.clear();
    if (blocks_) {
        blocks_->rowFor(first + nSites - 1);
        for (std::size_t s = 0; s < nSites; ++s) rows_.push_back(blocks_->rowFor(first + s));
    }
    double* const* rows = blocks_ ? rows_.data() : nullptr;
    if (threads <= 1) {
        addPairs(sites, nSites, rows, 0, pairs_.size());
        return;
    }
    // Each pair's sums are its own and taken in site order, so sharing the
    // pairs among threads changes no byte. Isolated, so that the thread
    // that waits here takes no other block's work meanwhile.
    std::atomic<std::size_t> partsDone{0};
    handOff(&pairs_);
    oneapi::tbb::this_task_arena::isolate([&] {
        oneapi::tbb::parallel_for(oneapi::tbb::blocked_range<std::size_t>(0, pairs_.size(), kPairsPerTask),
                                  [&](const oneapi::tbb::blocked_range<std::size_t>& range) {
                                      takeOver(&pairs_);
                                      addPairs(sites, nSites, rows, range.begin(), range.end());
                                      partsDone.fetch_add(1, std::memory_order_acq_rel);
                                  });
    });
    (void)partsDone.load(std::memory_order_acquire);
}

PairwiseResult PairwiseAccumulator::result() const {
    PairwiseResult out;
    if (blocks_) {
        out.sitesPerBlock = blocks_->sitesPerBlock();
        out.blocks = blocks_->blocks();
    }
    std::vector<JackknifeBlock> wc, hudson;
    std::size_t pair = 0;
    for (std::size_t i = 0; i + 1 < nPopulations_; ++i) {
        for (std::size_t j = i + 1; j < nPopulations_; ++j, ++pair) {
            const Sums& sums = pairs_[pair];
            PairwiseRow row;
            row.pop1 = i;
            row.pop2 = j;
            row.nSites = sums.sites;
            if (sums.wcTotal != 0.0) row.fstWc = sums.wcA / sums.wcTotal;
            if (sums.hb != 0.0) row.fstHudson = 1.0 - sums.hw / sums.hb;
            if (blocks_) {
                wc.clear();
                hudson.clear();
                for (std::size_t k = 0; k < blocks_->blocks(); ++k) {
                    const double* cell = blocks_->row(k) + pair * kPairBlockColumns;
                    wc.push_back({cell[0], cell[1], cell[4]});
                    hudson.push_back({cell[2], cell[3], cell[4]});
                }
                if (row.fstWc && std::isfinite(*row.fstWc)) row.fstWcInterval = jackknifeInterval(wc, false);
                if (row.fstHudson && std::isfinite(*row.fstHudson)) row.fstHudsonInterval = jackknifeInterval(hudson, true);
            }
            out.rows.push_back(row);
        }
    }
    return out;
}

}  // namespace nuvex
