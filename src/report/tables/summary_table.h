#pragma once
// The population summary as a tab-separated table: one row per population in
// input order, then the row "all" pooled over them. It takes the analysed
// blocks in site order and writes everything once they have all come.

#include <optional>
#include <string_view>

#include "format/text_output.h"
#include "pipeline/pipeline.h"
#include "stats/summary/population_summary.h"

namespace nuvex {

class TextBuffer;

inline constexpr std::string_view kSummaryColumns =
    "pop\tn_individuals\tn_sites\tn_polymorphic\tmean_n\tho\ths\tfis\tfis_lo\tfis_hi\tn_tested\tn_p05\t"
    "n_bonferroni\tn_fdr05\tmlog10_p_global\tmlog10_p_deficit\tmlog10_p_excess\tf\tf_lo\tf_hi\tfst\tfst_lo\tfst_hi\n";

// The header and every row, NA wherever a value cannot be estimated.
void putSummaryTable(const PopulationSummary& summary, TextBuffer& text);

class SummaryTableSink : public BlockSink {
public:
    SummaryTableSink(TextOutput& out, const SummaryOptions& options) : out_(out), options_(options) {}

    void begin(const RunInfo& info) override;
    void format(const AnalysedBlock&, TextBuffer&) const override {}
    bool write(const AnalysedBlock& block, const TextBuffer& text) override;
    bool finish() override;

private:
    TextOutput& out_;
    SummaryOptions options_;
    std::size_t threads_ = 1;
    std::optional<SummaryAccumulator> sums_;
};

}  // namespace nuvex
