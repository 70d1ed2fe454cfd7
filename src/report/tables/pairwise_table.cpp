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

void putEstimate(FieldCursor& row, const std::optional<double>& estimate, const std::optional<PercentileInterval>& interval) {
    tableValue(row.ch('\t'), estimate);
    if (!interval) {
        row.text("\tNA\tNA");
        return;
    }
    tableValue(row.ch('\t'), interval->lo);
    tableValue(row.ch('\t'), interval->hi);
}

}  // namespace

void putPairwiseTable(const PairwiseResult& result, const std::vector<PopulationInfo>& populations, TextBuffer& text) {
    text.append(kPairwiseColumns);
    for (const PairwiseRow& r : result.rows) {
        const std::string& one = populations[r.pop1].label;
        const std::string& two = populations[r.pop2].label;
        FieldCursor row(text, 8, one.size() + two.size() + 32);
        row.text(one).ch('\t').text(two);
        row.ch('\t').integer(static_cast<std::int64_t>(r.nSites), 0);
        putEstimate(row, r.fstWc, r.fstWcInterval);
        putEstimate(row, r.fstHudson, r.fstHudsonInterval);
        row.ch('\n');
    }
}

void PairwiseTableSink::begin(const RunInfo& info) {
    populations_ = *info.populations;
    threads_ = info.threads;
    sums_.emplace(populations_.size(), options_);
}

void PairwiseTableSink::format(const AnalysedBlock& block, TextBuffer& text) const {
    const BlockStats& stats = *block.stats;
    if (stats.nPopulations < 2) return;
    const std::size_t n = stats.nSites * stats.nPopulations;
    char* out = text.reserveTail(n * sizeof(PairPopulation));
    for (std::size_t i = 0; i < n; ++i) {
        const PairPopulation pop = pairPopulation(stats.pop[i], stats.counts[i]);
        std::memcpy(out + i * sizeof(PairPopulation), &pop, sizeof pop);
    }
    text.commit(out + n * sizeof(PairPopulation));
}

bool PairwiseTableSink::write(const AnalysedBlock& block, const TextBuffer& text) {
    const std::size_t n = text.size() / sizeof(PairPopulation);
    sites_.resize(n);
    if (n > 0) std::memcpy(sites_.data(), text.text().data(), n * sizeof(PairPopulation));
    sums_->add(sites_.data(), block.stats->nSites, block.first, threads_);
    return true;
}

bool PairwiseTableSink::finish() {
    TextBuffer text(1 << 12);
    const PairwiseResult result = sums_->result();
    putPairwiseTable(result, populations_, text);
    if (populations_.size() < 2) {
        notes_.push_back("the pairwise table has no pair to compare: the input has one population");
    } else if (options_.intervals && result.blocks < kMinJackknifeBlocks) {
        notes_.push_back("the pairwise table's intervals are NA: its sites make " + std::to_string(result.blocks) +
                         (result.blocks == 1 ? " block" : " blocks") + " of --block " + std::to_string(result.sitesPerBlock) +
                         " sites, and the jackknife needs " + std::to_string(kMinJackknifeBlocks) +
                         " (a smaller --block gives more)");
    }
    return out_.write(text.text());
}

}  // namespace nuvex
