#include "report/tables/pairwise_table.h"

#include "format/text_buffer.h"
#include "report/tables/table_fields.h"

namespace nuvex {

namespace {

void putEstimate(FieldCursor& row, double estimate, const PercentileInterval& interval) {
    tableValue(row.ch('\t'), estimate);
    tableValue(row.ch('\t'), interval.lo);
    tableValue(row.ch('\t'), interval.hi);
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
    sums_.emplace(populations_.size(), options_);
}

bool PairwiseTableSink::write(const AnalysedBlock& block, const TextBuffer&) {
    sums_->add(*block.stats, block.first);
    return true;
}

bool PairwiseTableSink::finish() {
    TextBuffer text(1 << 12);
    putPairwiseTable(sums_->result(), populations_, text);
    return out_.write(text.text());
}

}  // namespace nuvex
