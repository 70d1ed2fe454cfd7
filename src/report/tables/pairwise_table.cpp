/*
 * Gathers per-population records from the analysed blocks and turns their accumulated sums into
 * one row per pair of populations, as text or as typed columns. format packs a block's records
 * into the text buffer as raw bytes, write unpacks them and adds them to the sums, and finish
 * computes the result once for both the table and the notes. begin has to come first, since write
 * and finish use the accumulator without testing that it exists. Both forms of the table take
 * their columns from the same list, so they agree in names and order.
 */
#include "report/tables/pairwise_table.h"

#include <cstring>
#include <type_traits>

#include "format/text_buffer.h"
#include "report/tables/table_fields.h"
#include "stats/pairwise/block_jackknife.h"

namespace nuvex {

namespace {

// The block's records travel through the sink's text buffer as bytes.
static_assert(std::is_trivially_copyable_v<PairPopulation>);

// One row: a pair of populations.
struct PairLine {
    // Both members are references, so a PairLine must not outlive the result or the population
    // list; the callers build one for a single row.
    const PairwiseRow& r;
    const std::vector<PopulationInfo>& populations;
};

// The columns after pop1, the first population's label.
constexpr auto kColumns = std::make_tuple(
    TableColumn{"pop2", [](auto& f, const PairLine& l) { f.text(l.populations[l.r.pop2].label); }},
    TableColumn{"n_sites", [](auto& f, const PairLine& l) { f.integer(static_cast<std::int64_t>(l.r.nSites), 0); }},
    TableColumn{"fst_wc", [](auto& f, const PairLine& l) { tableValue(f, l.r.fstWc); }},
    TableColumn{"fst_wc_lo", [](auto& f, const PairLine& l) { intervalBound(f, l.r.fstWcInterval, &PercentileInterval::lo); }},
    TableColumn{"fst_wc_hi", [](auto& f, const PairLine& l) { intervalBound(f, l.r.fstWcInterval, &PercentileInterval::hi); }},
    TableColumn{"fst_hudson", [](auto& f, const PairLine& l) { tableValue(f, l.r.fstHudson); }},
    TableColumn{"fst_hudson_lo",
                [](auto& f, const PairLine& l) { intervalBound(f, l.r.fstHudsonInterval, &PercentileInterval::lo); }},
    TableColumn{"fst_hudson_hi",
                [](auto& f, const PairLine& l) { intervalBound(f, l.r.fstHudsonInterval, &PercentileInterval::hi); }});

}  // namespace

void putPairwiseTable(const PairwiseResult& result, const std::vector<PopulationInfo>& populations, TextBuffer& text) {
    text.append(std::string("pop1") + columnNames(kColumns) + "\n");
    for (const PairwiseRow& r : result.rows) {
        const std::string& one = populations[r.pop1].label;
        const std::string& two = populations[r.pop2].label;
        // The room covers both labels, because pop2 is written from the column list into this same
        // row, while pop1 is written ahead of it.
        FieldCursor row(text, columnCount(kColumns), one.size() + two.size() + 3 * columnCount(kColumns) + 8);
        row.text(one);
        putColumns(row, kColumns, PairLine{r, populations});
        row.ch('\n');
    }
}

void storePairwiseTable(const PairwiseResult& result, const std::vector<PopulationInfo>& populations, KeptColumns& out) {
    out.name(std::string("pop1") + columnNames(kColumns));
    out.label("pop1", populations);
    out.label("pop2", populations);
    ColumnSet& rows = out.blocks.emplace_back();
    // The names include pop1, so the set has one column more than kColumns: pop1 is column 0 and
    // the list is stored from column 1.
    rows.reset(out.names.size());
    for (const PairwiseRow& r : result.rows) {
        rows.columns[0].addText(populations[r.pop1].label);
        storeColumns(rows, 1, kColumns, PairLine{r, populations});
    }
}

void PairwiseTableSink::begin(const RunInfo& info) {
    populations_ = *info.populations;
    threads_ = info.threads;
    sums_.emplace(populations_.size(), options_);
}

void PairwiseTableSink::format(const AnalysedBlock& block, TextBuffer& text) const {
    const BlockStats& stats = *block.stats;
    // With no pair to compare the buffer stays empty, and write then reads zero records from it.
    if (stats.nPopulations < 2) return;
    // The records run site by site, with the populations in order within each: with 3 populations,
    // population 1 of site 2 (both from 0) is record 2 * 3 + 1 = 7.
    const std::size_t n = stats.nSites * stats.nPopulations;
    char* out = text.reserveTail(n * sizeof(PairPopulation));
    for (std::size_t i = 0; i < n; ++i) {
        const PairPopulation pop = pairPopulation(stats.pop[i], stats.counts[i]);
        // Copied as bytes because the buffer's tail is plain char storage, which need not be
        // aligned for a PairPopulation.
        std::memcpy(out + i * sizeof(PairPopulation), &pop, sizeof pop);
    }
    text.commit(out + n * sizeof(PairPopulation));
}

bool PairwiseTableSink::write(const AnalysedBlock& block, const TextBuffer& text) {
    const std::size_t n = text.size() / sizeof(PairPopulation);
    sites_.resize(n);
    // An empty vector's data may be null, which memcpy must not be given even for zero bytes.
    if (n > 0) std::memcpy(sites_.data(), text.text().data(), n * sizeof(PairPopulation));
    // The accumulator is given the number of sites, not of records: 6 records of 2 populations are
    // 3 sites.
    sums_->add(sites_.data(), block.stats->nSites, block.first, threads_);
    return true;
}

bool PairwiseTableSink::finish() {
    TextBuffer text(1 << 12);
    const PairwiseResult result = sums_->result();
    // Each constructor sets just one of the two destinations, so this test also tells whether out_
    // may be used.
    if (columns_ != nullptr) {
        storePairwiseTable(result, populations_, *columns_);
    } else {
        putPairwiseTable(result, populations_, text);
    }
    // Tested ahead of the block count, so that a table without pairs gets this note alone and not
    // one about its intervals.
    if (populations_.size() < 2) {
        notes_.push_back("the pairwise table has no pair to compare: the input has one population");
    } else if (options_.intervals && result.blocks < kMinJackknifeBlocks) {
        notes_.push_back("the pairwise table's intervals are NA: its sites make " + std::to_string(result.blocks) +
                         (result.blocks == 1 ? " block" : " blocks") + " of --block " + std::to_string(result.sitesPerBlock) +
                         " sites, and the jackknife needs " + std::to_string(kMinJackknifeBlocks) +
                         " (a smaller --block gives more)");
    }
    // With kept columns the test stops before out_, which is null then; otherwise the outcome of
    // the write is the sink's own.
    return columns_ != nullptr || out_->write(text.text());
}

}  // namespace nuvex
