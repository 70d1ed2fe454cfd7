#pragma once
// The counts file as an output of the blocks: the run's populations with
// their numbers of individuals, then each site's description and its
// populations' genotype counts, the tally that a later run reads back in
// place of the input (input/counts/counts_layout.h has the layout).

#include <cstdint>
#include <string>

#include "report/tables/table_sink.h"

namespace nuvex {

class CountsSink : public TableSink {
public:
    explicit CountsSink(TextOutput& out) : TableSink(out), out_(out) {}

    void begin(const RunInfo& info) override;
    void format(const AnalysedBlock& block, TextBuffer& text) const override;
    bool write(const AnalysedBlock& block, const TextBuffer& text) override;
    // Writes the end line after the last row.
    bool finish() override;

private:
    TextOutput& out_;
    std::size_t nPopulations_ = 0;
    std::uint64_t rows_ = 0;
};

// The lines before the first row, header line included.
std::string countsHeader(const RunInfo& info);

}  // namespace nuvex
