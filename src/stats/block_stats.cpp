#include "stats/block_stats.h"

#include <numbers>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include "stats/counts_memo.h"

namespace nuvex {

namespace {

// Population-sites of exact tests a thread takes at least at a time.
constexpr std::size_t kExactGrain = 16;

}  // namespace

void computeBlockStats(const Tally& tally, std::size_t first, std::size_t count, BlockStats& out) {
    const std::size_t nPops = tally.nPopulations();
    out.nSites = count;
    out.nPopulations = nPops;
    out.counts.resize(count * nPops);
    out.pop.resize(count * nPops);
    out.pooling.resize(count);
    out.alleles.resize(count);
    out.sites.resize(count);

    // Each population's counts are read once, in memory order, a site block
    // at a time, and laid out site-major for the pooling.
    std::vector<GenotypeCounts> column(count);
    for (std::size_t p = 0; p < nPops; ++p) {
        tally.populations[p].blockCounts(first, count, column.data());
        for (std::size_t s = 0; s < count; ++s) out.counts[s * nPops + p] = column[s];
    }
    for (std::size_t i = 0; i < count * nPops; ++i) out.pop[i] = computePopSiteStats(out.counts[i]);
    for (std::size_t s = 0; s < count; ++s) {
        const PopSiteStats* pops = out.popAt(s);
        out.pooling[s] = computeSitePooling(pops, nPops);
        out.alleles[s] = computeAlleleSiteStats(pops, out.countsAt(s), nPops, out.pooling[s]);
        out.sites[s] = computeSiteStats(pops, nPops, out.pooling[s], out.alleles[s]);
    }
}

void computeBlockTailsAndComponents(BlockStats& out) {
    const std::size_t nPops = out.nPopulations;
    out.pChi2.resize(out.nSites * nPops);
    out.components.resize(out.nSites);
    for (std::size_t i = 0; i < out.nSites * nPops; ++i) out.pChi2[i] = chiSquare1UpperTail(out.pop[i].chi2);
    for (std::size_t s = 0; s < out.nSites; ++s) {
        out.components[s] = computeVarianceComponents(out.popAt(s), nPops, out.pooling[s], out.alleles[s], out.sites[s]);
    }
}

namespace {

// Fisher's combination at each site, from -log10 p so that tiny p values add.
void combineBlockExactTests(BlockStats& out) {
    const std::size_t nPops = out.nPopulations;
    out.combined.resize(out.nSites);
    std::vector<double> lnP;
    for (std::size_t s = 0; s < out.nSites; ++s) {
        lnP.clear();
        for (std::size_t p = 0; p < nPops; ++p) {
            const PopSiteStats& st = out.popAt(s)[p];
            if (st.n == 0.0 || alleleStatesOf(st) < 2) continue;
            lnP.push_back(-out.exact[s * nPops + p].mlog10PExact * std::numbers::ln10);
        }
        out.combined[s] = fisherCombine(lnP);
    }
}

}  // namespace

void computeBlockExactTests(const std::int64_t* labels, const HweExactOptions& options, BlockStats& out, bool parallel,
                            RunProgress* progress) {
    const std::size_t nPops = out.nPopulations;
    const std::size_t count = out.nSites * nPops;
    out.exact.resize(count);
    // Population-sites with the same counts have the same test, but for the
    // Markov chain's, keyed by the site and population: the first of each
    // counts in the block is tested, and the others take its result when it
    // was summed exactly.
    out.firstWithCounts.resize(count);
    CountsMemo<std::size_t> firsts(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t* first = firsts.find(out.counts[i]);
        out.firstWithCounts[i] = first != nullptr ? *first : i;
        if (first == nullptr) firsts.add(out.counts[i], i);
    }
    const auto test = [&](std::size_t i) {
        const std::size_t s = i / nPops;
        const std::uint64_t key = hweStreamKey(i % nPops, static_cast<std::uint64_t>(labels[s]));
        out.exact[i] = hweExactTest(genotypeMatrixOf(out.counts[i]), options, key);
    };
    // Each population-site is counted as tested once, by the pass that
    // tests or copies it, a few at a time: a handful of slow sites (long
    // chains, many tables) still move the progress line.
    const auto firstsOnly = [&](std::size_t i) {
        if (out.firstWithCounts[i] != i) return false;
        test(i);
        return true;
    };
    const auto repeats = [&](std::size_t i) {
        const std::size_t first = out.firstWithCounts[i];
        if (first == i) return false;
        if (out.exact[first].method == HweMethod::kExact) {
            out.exact[i] = out.exact[first];
        } else {
            test(i);
        }
        return true;
    };
    const auto counted = [&](const auto& pass, std::size_t begin, std::size_t end) {
        std::uint64_t done = 0;
        for (std::size_t i = begin; i != end; ++i) {
            done += pass(i) ? 1 : 0;
            if (progress != nullptr && done == kExactGrain) {
                progress->addTested(done);
                done = 0;
            }
        }
        if (progress != nullptr && done != 0) progress->addTested(done);
    };
    if (!parallel) {
        counted(firstsOnly, 0, count);
        counted(repeats, 0, count);
        combineBlockExactTests(out);
        return;
    }
    // A multi-allelic population-site can cost ten thousand times a
    // biallelic one, and a block may hold many: its tests are shared out
    // among the threads that are free. Each result depends on its own
    // counts and key alone, so the split changes no byte. Isolated, so that
    // a thread waiting here takes no other block's work meanwhile.
    const auto shareOut = [&](const auto& pass) {
        oneapi::tbb::parallel_for(
            oneapi::tbb::blocked_range<std::size_t>(0, count, kExactGrain),
            [&](const oneapi::tbb::blocked_range<std::size_t>& range) { counted(pass, range.begin(), range.end()); });
    };
    oneapi::tbb::this_task_arena::isolate([&] {
        shareOut(firstsOnly);
        shareOut(repeats);
    });
    combineBlockExactTests(out);
}

}  // namespace nuvex
