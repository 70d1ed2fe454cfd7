#pragma once
// The pairwise table: one row per unordered pair of populations, in the
// populations' order, with Weir & Cockerham's and Hudson's Fst and their
// block jackknife intervals. It takes the analysed blocks in site order and
// writes everything once they have all come.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/text_output.h"
#include "pipeline/pipeline.h"
#include "report/tables/column_sink.h"
#include "stats/pairwise/pairwise_fst.h"

namespace nuvex {

class TextBuffer;

// The header and every row, NA wherever a value cannot be estimated.
void putPairwiseTable(const PairwiseResult& result, const std::vector<PopulationInfo>& populations, TextBuffer& text);
// The same kept by column.
void storePairwiseTable(const PairwiseResult& result, const std::vector<PopulationInfo>& populations, KeptColumns& out);

class PairwiseTableSink : public BlockSink {
public:
    PairwiseTableSink(TextOutput& out, const PairwiseOptions& options) : out_(&out), options_(options) {}
    // The table kept by column in `columns`, not written.
    PairwiseTableSink(KeptColumns& columns, const PairwiseOptions& options) : columns_(&columns), options_(options) {}

    void begin(const RunInfo& info) override;
    // The populations of each site as the pairs need them, on the block's
    // thread: what is left for write is the pairs' own sums.
    void format(const AnalysedBlock& block, TextBuffer& text) const override;
    bool write(const AnalysedBlock& block, const TextBuffer& text) override;
    bool finish() override;
    std::vector<std::string> notes() const override { return notes_; }

private:
    TextOutput* out_ = nullptr;
    KeptColumns* columns_ = nullptr;
    PairwiseOptions options_;
    std::vector<PopulationInfo> populations_;
    std::size_t threads_ = 1;
    std::optional<PairwiseAccumulator> sums_;
    std::vector<PairPopulation> sites_;  // of the block being written
    std::vector<std::string> notes_;
};

}  // namespace nuvex
