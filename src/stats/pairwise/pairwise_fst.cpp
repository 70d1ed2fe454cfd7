#include "stats/pairwise/pairwise_fst.h"

#include <cmath>
#include <limits>

#include "stats/pairwise/block_jackknife.h"

namespace nuvex {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Heterozygous individuals carrying allele u.
double carriersOf(const GenotypeCounts& c, int u) {
    const auto& het = kHeterozygotesCarrying[static_cast<std::size_t>(u)];
    double carriers = c[het[0]];
    carriers += c[het[1]];
    carriers += c[het[2]];
    carriers += c[het[3]];
    return carriers;
}

}  // namespace

PairSiteTerms pairSiteTerms(const PopSiteStats& one, const GenotypeCounts& oneCounts, const PopSiteStats& two,
                            const GenotypeCounts& twoCounts) {
    PairSiteTerms terms;
    if (one.n == 0.0 || two.n == 0.0) return terms;
    int states = 0;
    for (int u = 1; u <= kAlleleCount; ++u) states += one.freq[u] > 0.0 || two.freq[u] > 0.0 ? 1 : 0;
    if (states < 2) return terms;
    terms.used = true;

    // Hudson: each population's expected heterozygosity times 2N / (2N − 1)
    // is unbiased for its own; between them, the chance that two gene
    // copies, one from each, differ.
    const double hOne = one.hs * (2.0 * one.n) / (2.0 * one.n - 1.0);
    const double hTwo = two.hs * (2.0 * two.n) / (2.0 * two.n - 1.0);
    terms.hw = 0.5 * (hOne + hTwo);
    double shared = 0.0;
    for (int u = 1; u <= kAlleleCount; ++u) shared += one.freq[u] * two.freq[u];
    terms.hb = 1.0 - shared;

    // Weir & Cockerham with r = 2, in the same steps as the site table's
    // components, so that a run of two populations gives its fst.
    const double totalN = one.n + two.n;
    const double nbar = totalN / 2.0;
    if (nbar == 1.0) return terms;  // one individual each: θ is not defined
    terms.wc = true;
    const double r = 2.0;
    const double c1 = (2.0 * nbar - 1.0) / (2.0 * nbar);
    const double hetTotal = one.n * one.ho + two.n * two.ho;
    const double hsN = one.n * one.hs + two.n * two.hs;
    const double b = (hsN - c1 * hetTotal) / (r * (nbar - 1.0));
    const double c = hetTotal / (r * nbar);
    const double nc = (totalN - (one.n * one.n + two.n * two.n) / totalN) / (r - 1.0);
    const double wOne = one.n / totalN, wTwo = two.n / totalN;
    double a = 0.0;
    for (int u = 1; u <= kAlleleCount; ++u) {
        double pbar = 0.0;
        pbar += wOne * one.freq[u];
        pbar += wTwo * two.freq[u];
        const double dOne = one.freq[u] - pbar, dTwo = two.freq[u] - pbar;
        double s2 = 0.0;
        s2 += one.n * dOne * dOne;
        s2 += two.n * dTwo * dTwo;
        s2 /= (r - 1.0) * nbar;
        double carriers = 0.0;
        carriers += carriersOf(oneCounts, u);
        carriers += carriersOf(twoCounts, u);
        const double hbar = carriers / totalN;
        a += nbar / nc * (s2 - (pbar * (1.0 - pbar) - (r - 1.0) / r * s2 - hbar / 4.0) / (nbar - 1.0));
    }
    terms.wcA = a;
    terms.wcTotal = a + b + c;
    return terms;
}

PairwiseAccumulator::PairwiseAccumulator(std::size_t nPopulations, const PairwiseOptions& options)
    : nPopulations_(nPopulations),
      options_(options),
      pairs_(nPopulations < 2 ? 0 : nPopulations * (nPopulations - 1) / 2) {
    if (options_.intervals && !pairs_.empty()) {
        blocks_ = std::make_unique<BlockSums>(pairs_.size() * kPairBlockColumns, options_.block, options_.maxBlocks);
    }
}

void PairwiseAccumulator::add(const BlockStats& block, std::uint64_t first) {
    if (pairs_.empty()) return;
    for (std::size_t s = 0; s < block.nSites; ++s) {
        const PopSiteStats* pops = block.popAt(s);
        const GenotypeCounts* counts = block.countsAt(s);
        double* row = blocks_ ? blocks_->rowFor(first + s) : nullptr;
        std::size_t pair = 0;
        for (std::size_t i = 0; i + 1 < nPopulations_; ++i) {
            if (pops[i].n == 0.0) {
                pair += nPopulations_ - 1 - i;
                continue;
            }
            for (std::size_t j = i + 1; j < nPopulations_; ++j, ++pair) {
                const PairSiteTerms t = pairSiteTerms(pops[i], counts[i], pops[j], counts[j]);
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
                    cell[2] += 1.0;
                }
                cell[3] += t.hw;
                cell[4] += t.hb;
                cell[5] += 1.0;
            }
        }
    }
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
            row.fstWc = sums.wcTotal == 0.0 ? kNaN : sums.wcA / sums.wcTotal;
            row.fstHudson = sums.hb == 0.0 ? kNaN : 1.0 - sums.hw / sums.hb;
            if (blocks_) {
                wc.clear();
                hudson.clear();
                for (std::size_t k = 0; k < blocks_->blocks(); ++k) {
                    const double* cell = blocks_->row(k) + pair * kPairBlockColumns;
                    wc.push_back({cell[0], cell[1], cell[2]});
                    hudson.push_back({cell[3], cell[4], cell[5]});
                }
                if (std::isfinite(row.fstWc)) row.fstWcInterval = jackknifeInterval(wc, false);
                if (std::isfinite(row.fstHudson)) row.fstHudsonInterval = jackknifeInterval(hudson, true);
            }
            out.rows.push_back(row);
        }
    }
    return out;
}

}  // namespace nuvex
