#pragma once
// The population summary as a tab-separated table: one row per population in
// input order, then the row pooled over them (kPooledLabel), each ending
// with the settings of the intervals. It takes the analysed blocks in site
// order and writes everything once they have all come.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/text_output.h"
#include "pipeline/pipeline.h"
#include "report/tables/column_sink.h"
#include "stats/summary/population_summary.h"

namespace nuvex {

class TextBuffer;

// The seed as text that no table reader takes for a number, which would
// round a seed past 2^53: "0x6e75_7665_7848_5745", hexadecimal in groups of
// four digits (R reads a plain 0x... as a number; Python's int(text, 16)
// reads this as it is).
std::string seedText(std::uint64_t seed);

// The header and every row, NA wherever a value cannot be estimated.
void putSummaryTable(const PopulationSummary& summary, TextBuffer& text);
// The same kept by column.
void storeSummaryTable(const PopulationSummary& summary, KeptColumns& out);

class SummaryTableSink : public BlockSink {
public:
    SummaryTableSink(TextOutput& out, const SummaryOptions& options) : out_(&out), options_(options) {}
    // The table kept by column in `columns`, not written.
    SummaryTableSink(KeptColumns& columns, const SummaryOptions& options) : columns_(&columns), options_(options) {}

    void begin(const RunInfo& info) override;
    void format(const AnalysedBlock&, TextBuffer&) const override {}
    bool write(const AnalysedBlock& block, const TextBuffer& text) override;
    bool finish() override;
    // Why the intervals are NA or their blocks longer than asked.
    std::vector<std::string> notes() const override { return notes_; }

private:
    TextOutput* out_ = nullptr;
    KeptColumns* columns_ = nullptr;
    SummaryOptions options_;
    std::size_t threads_ = 1;
    RunProgress* progress_ = nullptr;
    std::optional<SummaryAccumulator> sums_;
    std::vector<std::string> notes_;
};

}  // namespace nuvex
