#include "report/fixed/report_sink.h"

#include <algorithm>

#include "core/ordered_blocks.h"
#include "format/text_buffer.h"
#include "report/fixed/sections.h"
#include "stats/block_stats.h"

namespace nuvex {

namespace {

// Text is handed to the output in pieces of about this size.
constexpr std::size_t kFlushSize = std::size_t{1} << 18;

class ReportText {
public:
    explicit ReportText(TextOutput& out) : out_(out) {}
    TextBuffer& buffer() { return buffer_; }
    void flushIfFull() {
        if (buffer_.size() >= kFlushSize) flush();
    }
    bool flush() {
        if (ok_ && buffer_.size() != 0) ok_ = out_.write(buffer_.text());
        buffer_.clear();
        return ok_;
    }
    bool ok() const { return ok_; }
    // A block's finished text, handed on without a copy.
    void writeBlock(std::string_view block) {
        flush();
        if (ok_ && !block.empty()) ok_ = out_.write(block);
    }

private:
    TextOutput& out_;
    TextBuffer buffer_;
    bool ok_ = true;
};

std::size_t blocksOf(std::size_t nSites, std::size_t blockSites) { return (nSites + blockSites - 1) / blockSites; }

// Every population's rows as one pass of blocks, population by population,
// so that one set of buffers serves them all.
void writePopulationTables(ReportText& text, const Tally& tally, const std::vector<std::int64_t>& labels,
                           std::size_t threads) {
    std::uint64_t largest = 0;
    for (const PopulationTally& population : tally.populations) largest = std::max(largest, population.individuals());
    const CountFields fields(largest);
    constexpr std::size_t kBlockSites = 2048;
    const std::size_t perPopulation = std::max<std::size_t>(1, blocksOf(tally.nSites, kBlockSites));
    struct Work {
        std::vector<GenotypeCounts> counts;
        std::vector<PopSiteStats> stats;
        TextBuffer text{1 << 16};
    };
    forEachBlockInOrder<Work>(
        tally.nPopulations() * perPopulation, threads, [&] { return std::make_unique<Work>(); },
        [&](std::size_t i, Work& work) {
            const PopulationTally& population = tally.populations[i / perPopulation];
            const std::size_t first = i % perPopulation * kBlockSites;
            const std::size_t count = first < tally.nSites ? std::min(kBlockSites, tally.nSites - first) : 0;
            work.counts.resize(count);
            work.stats.resize(count);
            population.blockCounts(first, count, work.counts.data());
            for (std::size_t s = 0; s < count; ++s) work.stats[s] = computePopSiteStats(work.counts[s]);
            work.text.clear();
            if (i % perPopulation == 0) writePopulationHeading(work.text, population.label(), population.individuals());
            writePopulationRows(work.text, fields, labels.data() + first, work.counts.data(), work.stats.data(), count);
        },
        [&](std::size_t, Work& work) { text.writeBlock(work.text.text()); });
    writeLegend(text.buffer());
}

// The per-allele section, computing the pooled estimates a block at a time;
// what the per-site section and the histogram need of each site is kept.
void writePooledSections(ReportText& text, const Tally& tally, const std::vector<std::int64_t>& labels,
                         std::size_t threads) {
    writeAlleleHeading(text.buffer());
    std::vector<SiteLine> lines(tally.nSites);
    OverallSums overall;
    EstimateHistogram histogram;
    const std::size_t blockSites = blockSitesFor(tally.nPopulations());
    struct Work {
        BlockStats stats;
        TextBuffer text{1 << 16};
    };
    forEachBlockInOrder<Work>(
        blocksOf(tally.nSites, blockSites), threads, [&] { return std::make_unique<Work>(); },
        [&](std::size_t i, Work& work) {
            const std::size_t first = i * blockSites;
            const std::size_t count = std::min(blockSites, tally.nSites - first);
            computeBlockStats(tally, first, count, work.stats);
            work.text.clear();
            for (std::size_t s = 0; s < count; ++s) {
                const SiteStats& site = work.stats.sites[s];
                writeAlleleSite(work.text, labels[first + s], work.stats.alleles[s]);
                lines[first + s] = {site.fis, site.f, site.hoW, site.ht};
            }
        },
        [&](std::size_t, Work& work) {
            // The overall sums are taken in site order, whatever the threads.
            for (std::size_t s = 0; s < work.stats.nSites; ++s) {
                overall.add(work.stats.sites[s], work.stats.pooling[s]);
                histogram.add(work.stats.sites[s]);
            }
            text.writeBlock(work.text.text());
        });
    writeSiteHeading(text.buffer());
    constexpr std::size_t kLineBlock = 8192;
    forEachBlockInOrder<TextBuffer>(
        blocksOf(tally.nSites, kLineBlock), threads, [] { return std::make_unique<TextBuffer>(1 << 16); },
        [&](std::size_t i, TextBuffer& work) {
            work.clear();
            const std::size_t last = std::min(tally.nSites, (i + 1) * kLineBlock);
            for (std::size_t s = i * kLineBlock; s < last; ++s) writeSiteLine(work, labels[s], lines[s]);
        },
        [&](std::size_t, TextBuffer& work) { text.writeBlock(work.text()); });
    writeOverall(text.buffer(), overall.result());
    writeHistogram(text.buffer(), histogram);
}

}  // namespace

bool writeFixedReport(TextOutput& out, std::string_view title, const Tally& tally,
                      const std::vector<std::int64_t>& labels, const std::tm& localTime, std::size_t threads) {
    ReportText text(out);
    writeHeader(text.buffer(), title, localTime);
    writePopulationTables(text, tally, labels, threads);
    writePooledSections(text, tally, labels, threads);
    return text.flush();
}

void ReportSink::begin(const RunInfo& info) {
    info_ = info;
    if (info.wholeTally != nullptr) return;
    for (const PopulationInfo& population : *info.populations) {
        PopulationTally& kept = kept_.populations.emplace_back(population.label);
        kept.setIndividuals(population.individuals);
    }
}

bool ReportSink::write(const AnalysedBlock& block, TextBuffer&) {
    if (info_.wholeTally != nullptr) return true;
    const SiteBlock& sites = *block.sites;
    std::vector<GenotypeCounts> counts(sites.count);
    for (std::size_t p = 0; p < kept_.populations.size(); ++p) {
        sites.tally->populations[p].blockCounts(sites.firstInTally, sites.count, counts.data());
        for (std::size_t s = 0; s < sites.count; ++s) kept_.populations[p].setSite(block.first + s, counts[s]);
    }
    keptLabels_.insert(keptLabels_.end(), sites.labels.begin(), sites.labels.end());
    kept_.nSites = block.first + sites.count;
    return true;
}

bool ReportSink::finish() {
    if (info_.wholeTally != nullptr) return writeFixedReport(out_, info_.title, *info_.wholeTally, *info_.wholeLabels, time_, info_.threads);
    for (PopulationTally& population : kept_.populations) population.shrinkTo(kept_.nSites);
    return writeFixedReport(out_, info_.title, kept_, keptLabels_, time_, info_.threads);
}

}  // namespace nuvex
