#include "report/fixed/report_sink.h"

#include <algorithm>
#include <array>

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

// What the per-site section and the overall line need, gathered while the
// per-allele section is written.
struct PooledSummary {
    std::vector<SiteLine> lines;
    OverallSums overall;
    EstimateHistogram histogram;
};

// Every population's rows, population by population, then the per-allele
// section, as one pass of blocks: one set of buffers serves them all, and no
// thread waits for the rows to drain before the pooled estimates start.
void writeRowsAndAlleles(ReportText& text, const Tally& tally, const std::vector<std::int64_t>& labels,
                         std::size_t threads, PooledSummary& summary) {
    std::uint64_t largest = 0;
    for (const PopulationTally& population : tally.populations) largest = std::max(largest, population.individuals());
    const CountFields fields(largest);
    // A population's block of rows is counted, analysed and written a few
    // sites at a time, and a block of pooled estimates is small, so that
    // what a block works on stays in the core's cache: with many threads the
    // shared cache and memory are what they wait for. A block of rows still
    // covers many sites, since its text goes to the file in one write and
    // smaller writes cost more than they save (measured).
    constexpr std::size_t kRowBlockSites = 4096;
    constexpr std::size_t kChunkSites = 64;
    constexpr std::size_t kAllelePopSites = 1024;
    const std::size_t perPopulation = std::max<std::size_t>(1, blocksOf(tally.nSites, kRowBlockSites));
    const std::size_t rowBlocks = tally.nPopulations() * perPopulation;
    const std::size_t alleleSites = blockSitesFor(tally.nPopulations(), kAllelePopSites);
    const std::size_t alleleBlocks = blocksOf(tally.nSites, alleleSites);
    summary.lines.resize(tally.nSites);
    struct Work {
        std::array<GenotypeCounts, kChunkSites> counts;
        std::array<PopSiteStats, kChunkSites> stats;
        BlockStats pooled;
        TextBuffer text{1 << 16};
    };
    const auto writeRows = [&](std::size_t i, Work& work) {
        const PopulationTally& population = tally.populations[i / perPopulation];
        const std::size_t first = i % perPopulation * kRowBlockSites;
        const std::size_t count = first < tally.nSites ? std::min(kRowBlockSites, tally.nSites - first) : 0;
        if (i % perPopulation == 0) writePopulationHeading(work.text, population.label(), population.individuals());
        for (std::size_t done = 0; done < count; done += kChunkSites) {
            const std::size_t n = std::min(kChunkSites, count - done);
            population.blockCounts(first + done, n, work.counts.data());
            for (std::size_t s = 0; s < n; ++s) work.stats[s] = computePopSiteStats(work.counts[s]);
            writePopulationRows(work.text, fields, labels.data() + first + done, work.counts.data(), work.stats.data(),
                                n);
        }
    };
    const auto writeAlleles = [&](std::size_t block, Work& work) {
        const std::size_t first = block * alleleSites;
        const std::size_t count = std::min(alleleSites, tally.nSites - first);
        computeBlockStats(tally, first, count, work.pooled);
        for (std::size_t s = 0; s < count; ++s) {
            const SiteStats& site = work.pooled.sites[s];
            writeAlleleSite(work.text, labels[first + s], work.pooled.alleles[s]);
            summary.lines[first + s] = {site.fis, site.f, site.hoW, site.ht};
        }
    };
    const auto writeLegendAndHeading = [&] {
        writeLegend(text.buffer());
        writeAlleleHeading(text.buffer());
    };
    forEachBlockInOrder<Work>(
        rowBlocks + alleleBlocks, threads, [&] { return std::make_unique<Work>(); },
        [&](std::size_t i, Work& work) {
            work.text.clear();
            if (i < rowBlocks) {
                writeRows(i, work);
            } else {
                writeAlleles(i - rowBlocks, work);
            }
        },
        [&](std::size_t i, Work& work) {
            if (i == rowBlocks) writeLegendAndHeading();
            if (i >= rowBlocks) {
                // The overall sums are taken in site order, whatever the threads.
                for (std::size_t s = 0; s < work.pooled.nSites; ++s) {
                    summary.overall.add(work.pooled.sites[s], work.pooled.pooling[s]);
                    summary.histogram.add(work.pooled.sites[s]);
                }
            }
            text.writeBlock(work.text.text());
        });
    if (alleleBlocks == 0) writeLegendAndHeading();
}

// The per-site section from what the per-allele section kept, then the
// overall line and the histogram.
void writeSiteSections(ReportText& text, const std::vector<std::int64_t>& labels, std::size_t threads,
                       const PooledSummary& summary) {
    writeSiteHeading(text.buffer());
    const std::size_t nSites = summary.lines.size();
    constexpr std::size_t kLineBlock = 8192;
    forEachBlockInOrder<TextBuffer>(
        blocksOf(nSites, kLineBlock), threads, [] { return std::make_unique<TextBuffer>(1 << 16); },
        [&](std::size_t i, TextBuffer& work) {
            work.clear();
            const std::size_t last = std::min(nSites, (i + 1) * kLineBlock);
            for (std::size_t s = i * kLineBlock; s < last; ++s) writeSiteLine(work, labels[s], summary.lines[s]);
        },
        [&](std::size_t, TextBuffer& work) { text.writeBlock(work.text()); });
    writeOverall(text.buffer(), summary.overall.result());
    writeHistogram(text.buffer(), summary.histogram);
}

}  // namespace

bool writeFixedReport(TextOutput& out, std::string_view title, const Tally& tally,
                      const std::vector<std::int64_t>& labels, const std::tm& localTime, std::size_t threads) {
    ReportText text(out);
    writeHeader(text.buffer(), title, localTime);
    PooledSummary summary;
    writeRowsAndAlleles(text, tally, labels, threads, summary);
    writeSiteSections(text, labels, threads, summary);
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
    keptCounts_.resize(sites.count);
    for (std::size_t p = 0; p < kept_.populations.size(); ++p) {
        sites.tally->populations[p].blockCounts(sites.firstInTally, sites.count, keptCounts_.data());
        kept_.populations[p].setSites(block.first, sites.count, keptCounts_.data());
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
