#include "report/fixed/report_sink.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "format/text_buffer.h"
#include "pipeline/ordered_blocks.h"
#include "report/fixed/sections.h"
#include "stats/block_stats.h"
#include "stats/counts_memo.h"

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

// Every site's line of the per-site section, kept from the per-allele pass
// until that section is written: four numbers and a byte of flags a site,
// where four optionals would take twice the numbers' room.
class HeldSiteLines {
public:
    explicit HeldSiteLines(std::size_t nSites = 0) : values_(nSites), estimable_(nSites) {}
    std::size_t size() const { return values_.size(); }
    void set(std::size_t s, const SiteLine& line) {
        const std::optional<double> values[] = {line.fis, line.f, line.hoW, line.hs};
        std::uint8_t estimable = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            values_[s][i] = values[i].value_or(0.0);
            estimable |= values[i] ? static_cast<std::uint8_t>(1u << i) : std::uint8_t{0};
        }
        estimable_[s] = estimable;
    }
    SiteLine at(std::size_t s) const {
        const auto value = [&](std::size_t i) {
            return (estimable_[s] >> i & 1u) != 0 ? std::optional(values_[s][i]) : std::nullopt;
        };
        return {value(0), value(1), value(2), value(3)};
    }

private:
    std::vector<std::array<double, 4>> values_;
    std::vector<std::uint8_t> estimable_;
};

// What the per-site section and the overall line need, gathered while the
// per-allele section is written.
struct PooledSummary {
    HeldSiteLines lines;
    OverallSums overall;
    EstimateHistogram histogram;
};

// What a position of the pass computes: one population's block of rows (or
// none), then per-allele blocks alleleFirst ... alleleFirst + alleleCount - 1.
struct PassBlock {
    bool rows = false;
    std::size_t rowBlock = 0;
    std::size_t alleleFirst = 0;
    std::size_t alleleCount = 0;
};

// The most text a site of the per-allele section takes, as ReportPassSizes
// counts it.
constexpr std::size_t kAlleleBytesPerSite = 256;

// The order of the pass: every row block in turn, the first per-allele
// blocks shared out among them (on one thread none: nothing would overlap),
// then the rest of the per-allele blocks one at a time. The writer is bound
// by the rows' bytes and the pooled estimates by their arithmetic, so mixing
// the two keeps the threads busy while the writer writes; riding with a row
// block, the per-allele blocks take no place of their own among the blocks
// in flight, which would leave too few rows in flight to keep every thread
// busy.
std::vector<PassBlock> passOrder(std::size_t rowBlocks, std::size_t alleleBlocks, std::size_t alleleSites, std::size_t threads,
                                 std::size_t heldBytes) {
    const std::size_t early =
        threads <= 1 || rowBlocks == 0 ? 0 : std::min(alleleBlocks, heldBytes / kAlleleBytesPerSite / alleleSites);
    std::vector<PassBlock> order;
    order.reserve(rowBlocks + alleleBlocks - early);
    std::size_t alleles = 0;
    for (std::size_t r = 0; r < rowBlocks; ++r) {
        const std::size_t due = (r + 1) * early / rowBlocks;
        order.push_back({true, r, alleles, due - alleles});
        alleles = due;
    }
    for (; alleles < alleleBlocks; ++alleles) order.push_back({false, 0, alleles, 1});
    return order;
}

// A population's block of rows is counted, analysed and written a few sites
// at a time, so that what it works on stays in the core's cache.
constexpr std::size_t kChunkSites = 64;

// A thread's own buffers for one position of the pass.
struct PassWork {
    std::array<GenotypeCounts, kChunkSites> counts;
    CountsMemo<TextSpan> repeatedRows{4096};
    BlockStats pooled;
    TextBuffer rows{1 << 16};
    TextBuffer alleles{1 << 12};
    // What the overall line and the histogram take of each site of the
    // per-allele blocks, in site order.
    std::vector<SiteStats> sites;
    std::vector<SitePooling> pooling;
};

// Every population's rows, population by population, then the per-allele
// section, as one pass of blocks: one set of buffers serves them all, no
// thread waits for the rows to drain before the pooled estimates start, and
// the per-allele text computed among the rows waits in memory for them.
class RowsAndAllelesPass {
public:
    RowsAndAllelesPass(ReportText& text, const Tally& tally, const std::vector<std::int64_t>& labels, std::size_t threads,
                       const ReportPassSizes& sizes, PooledSummary& summary, RunProgress* progress)
        : text_(text),
          tally_(tally),
          labels_(labels),
          threads_(threads),
          summary_(summary),
          progress_(progress),
          fields_(largestPopulation(tally)),
          rowSites_(std::max<std::size_t>(1, sizes.rowSites)),
          perPopulation_(std::max<std::size_t>(1, blocksOf(tally.nSites, rowSites_))),
          rowBlocks_(tally.nPopulations() * perPopulation_),
          alleleSites_(blockSitesFor(tally.nPopulations(), sizes.allelePopSites)),
          order_(passOrder(rowBlocks_, blocksOf(tally.nSites, alleleSites_), alleleSites_, threads, sizes.heldAlleleBytes)),
          heldRoom_(heldRoomOf(order_, alleleSites_)) {}

    void run() {
        summary_.lines = HeldSiteLines(tally_.nSites);
        if (rowBlocks_ == 0) openAlleleSection();
        forEachBlockInOrder<PassWork>(
            order_.size(), threads_, [] { return std::make_unique<PassWork>(); },
            [&](std::size_t i, PassWork& work) { compute(order_[i], work); },
            [&](std::size_t i, PassWork& work) { write(order_[i], work); });
        if (!alleleSectionOpen_) openAlleleSection();
    }

private:
    // The most per-allele text computed among the rows, held until they are
    // written.
    static std::size_t heldRoomOf(const std::vector<PassBlock>& order, std::size_t alleleSites) {
        std::size_t room = 0;
        for (const PassBlock& block : order) room += block.rows ? block.alleleCount * alleleSites * kAlleleBytesPerSite : 0;
        return room;
    }

    static std::uint64_t largestPopulation(const Tally& tally) {
        std::uint64_t largest = 0;
        for (const PopulationTally& population : tally.populations) largest = std::max(largest, population.individuals());
        return largest;
    }

    // Row block i: a population's sites first ... first + count - 1.
    std::pair<std::size_t, std::size_t> rowsOf(std::size_t i) const {
        const std::size_t first = i % perPopulation_ * rowSites_;
        return {first, first < tally_.nSites ? std::min(rowSites_, tally_.nSites - first) : 0};
    }

    // On a worker: a position's rows and per-allele blocks into its buffers.
    void compute(const PassBlock& block, PassWork& work) {
        work.rows.clear();
        work.alleles.clear();
        work.sites.clear();
        work.pooling.clear();
        if (block.rows) writeRows(block.rowBlock, work);
        for (std::size_t a = 0; a < block.alleleCount; ++a) writeAlleles(block.alleleFirst + a, work);
    }

    void writeRows(std::size_t i, PassWork& work) const {
        const PopulationTally& population = tally_.populations[i / perPopulation_];
        const auto [first, count] = rowsOf(i);
        if (i % perPopulation_ == 0) writePopulationHeading(work.rows, population.label(), population.individuals());
        // A site whose counts came before in the block repeats that row
        // but for its label.
        work.repeatedRows.clear();
        for (std::size_t done = 0; done < count; done += kChunkSites) {
            const std::size_t n = std::min(kChunkSites, count - done);
            population.blockCounts(first + done, n, work.counts.data());
            for (std::size_t s = 0; s < n; ++s) {
                const std::int64_t label = labels_[first + done + s];
                if (const TextSpan* earlier = work.repeatedRows.find(work.counts[s])) {
                    writeRepeatedRow(work.rows, label, *earlier);
                    continue;
                }
                const TextSpan row =
                    writePopulationRow(work.rows, fields_, label, work.counts[s], computePopSiteStats(work.counts[s]));
                work.repeatedRows.add(work.counts[s], row);
            }
        }
    }

    // Each site's line of the per-site section is kept at its own place, so
    // the workers never touch the same one.
    void writeAlleles(std::size_t block, PassWork& work) {
        const std::size_t first = block * alleleSites_;
        const std::size_t count = std::min(alleleSites_, tally_.nSites - first);
        computeBlockStats(tally_, first, count, work.pooled);
        for (std::size_t s = 0; s < count; ++s) {
            const SiteStats& site = work.pooled.sites[s];
            writeAlleleSite(work.alleles, labels_[first + s], work.pooled.alleles[s]);
            summary_.lines.set(first + s, {site.fis, site.f, site.hoW, site.hsReport});
            work.sites.push_back(site);
            work.pooling.push_back(work.pooled.pooling[s]);
        }
    }

    // On the writer, in the pass's order.
    void write(const PassBlock& block, PassWork& work) {
        if (block.rows) {
            text_.writeBlock(work.rows.text());
            if (progress_ != nullptr) progress_->addRows(rowsOf(block.rowBlock).second);
        }
        // The overall sums are taken in site order, whatever the threads.
        for (std::size_t s = 0; s < work.sites.size(); ++s) {
            summary_.overall.add(work.sites[s], work.pooling[s]);
            summary_.histogram.add(work.sites[s]);
        }
        if (alleleSectionOpen_) {
            text_.writeBlock(work.alleles.text());
        } else if (work.alleles.size() != 0) {
            // Room for every site held back, which the bound makes enough:
            // pages are only taken as the text reaches them.
            if (!heldAlleles_) heldAlleles_ = std::make_unique<TextBuffer>(heldRoom_);
            heldAlleles_->append(work.alleles.text());
        }
        if (block.rows && ++rowsWritten_ == rowBlocks_) openAlleleSection();
    }

    // After the last rows: the legend, the per-allele heading and the
    // per-allele text held back so far.
    void openAlleleSection() {
        writeLegend(text_.buffer());
        writeAlleleHeading(text_.buffer());
        if (heldAlleles_) text_.writeBlock(heldAlleles_->text());
        heldAlleles_.reset();
        alleleSectionOpen_ = true;
    }

    ReportText& text_;
    const Tally& tally_;
    const std::vector<std::int64_t>& labels_;
    const std::size_t threads_;
    PooledSummary& summary_;
    RunProgress* const progress_;
    const CountFields fields_;
    const std::size_t rowSites_;
    const std::size_t perPopulation_;
    const std::size_t rowBlocks_;
    const std::size_t alleleSites_;
    const std::vector<PassBlock> order_;
    const std::size_t heldRoom_;
    std::size_t rowsWritten_ = 0;
    bool alleleSectionOpen_ = false;
    std::unique_ptr<TextBuffer> heldAlleles_;
};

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
            for (std::size_t s = i * kLineBlock; s < last; ++s) writeSiteLine(work, labels[s], summary.lines.at(s));
        },
        [&](std::size_t, TextBuffer& work) { text.writeBlock(work.text()); });
    writeOverall(text.buffer(), summary.overall.result());
    writeHistogram(text.buffer(), summary.histogram);
}

}  // namespace

bool writeFixedReport(TextOutput& out, std::string_view title, const Tally& tally, const std::vector<std::int64_t>& labels,
                      const std::tm& localTime, std::size_t threads, const ReportPassSizes& sizes, RunProgress* progress) {
    ReportText text(out);
    writeHeader(text.buffer(), title, localTime);
    PooledSummary summary;
    RowsAndAllelesPass(text, tally, labels, threads, sizes, summary, progress).run();
    writeSiteSections(text, labels, threads, summary);
    return text.flush();
}

}  // namespace nuvex
