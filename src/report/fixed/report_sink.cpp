#include "report/fixed/report_sink.h"

#include <algorithm>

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

private:
    TextOutput& out_;
    TextBuffer buffer_;
    bool ok_ = true;
};

void writePopulationTables(ReportText& text, const Tally& tally, const std::vector<std::int64_t>& labels) {
    std::uint64_t largest = 0;
    for (const PopulationTally& population : tally.populations) largest = std::max(largest, population.individuals());
    const CountFields fields(largest);
    const std::size_t blockSites = blockSitesFor(1);
    std::vector<GenotypeCounts> counts(blockSites);
    std::vector<PopSiteStats> stats(blockSites);
    for (const PopulationTally& population : tally.populations) {
        writePopulationHeading(text.buffer(), population.label(), population.individuals());
        for (std::size_t first = 0; first < tally.nSites && text.ok(); first += blockSites) {
            const std::size_t count = std::min(blockSites, tally.nSites - first);
            population.blockCounts(first, count, counts.data());
            for (std::size_t s = 0; s < count; ++s) stats[s] = computePopSiteStats(counts[s]);
            writePopulationRows(text.buffer(), fields, labels.data() + first, counts.data(), stats.data(), count);
            text.flushIfFull();
        }
    }
    writeLegend(text.buffer());
}

// The per-allele section, computing the pooled estimates a block at a time;
// what the per-site section and the histogram need of each site is kept.
void writePooledSections(ReportText& text, const Tally& tally, const std::vector<std::int64_t>& labels) {
    writeAlleleHeading(text.buffer());
    std::vector<SiteLine> lines(tally.nSites);
    OverallSums overall;
    EstimateHistogram histogram;
    BlockStats stats;
    const std::size_t blockSites = blockSitesFor(tally.nPopulations());
    for (std::size_t first = 0; first < tally.nSites && text.ok(); first += blockSites) {
        const std::size_t count = std::min(blockSites, tally.nSites - first);
        computeBlockStats(tally, first, count, stats);
        for (std::size_t s = 0; s < count; ++s) {
            const SiteStats& site = stats.sites[s];
            writeAlleleSite(text.buffer(), labels[first + s], stats.alleles[s]);
            lines[first + s] = {site.fis, site.f, site.hoW, site.ht};
            overall.add(site, stats.pooling[s]);
            histogram.add(site);
        }
        text.flushIfFull();
    }
    writeSiteHeading(text.buffer());
    for (std::size_t s = 0; s < tally.nSites; ++s) {
        writeSiteLine(text.buffer(), labels[s], lines[s]);
        text.flushIfFull();
    }
    writeOverall(text.buffer(), overall.result());
    writeHistogram(text.buffer(), histogram);
}

}  // namespace

bool writeFixedReport(TextOutput& out, std::string_view title, const Tally& tally,
                      const std::vector<std::int64_t>& labels, const std::tm& localTime) {
    ReportText text(out);
    writeHeader(text.buffer(), title, localTime);
    writePopulationTables(text, tally, labels);
    writePooledSections(text, tally, labels);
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
    if (info_.wholeTally != nullptr) return writeFixedReport(out_, info_.title, *info_.wholeTally, *info_.wholeLabels, time_);
    for (PopulationTally& population : kept_.populations) population.shrinkTo(kept_.nSites);
    return writeFixedReport(out_, info_.title, kept_, keptLabels_, time_);
}

}  // namespace nuvex
