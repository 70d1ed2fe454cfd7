#pragma once
// The fixed-layout report as an output of the analysis. Its population
// tables come population by population, so it needs every site before it
// writes a line: it takes the source's whole tally when the source holds
// one, and otherwise keeps the counts of the blocks it is given.

#include <ctime>
#include <string>
#include <vector>

#include "format/text_output.h"
#include "stats/analysis.h"

namespace nuvex {

// Writes the whole report from a complete tally; false when a write failed.
bool writeFixedReport(TextOutput& out, std::string_view title, const Tally& tally,
                      const std::vector<std::int64_t>& labels, const std::tm& localTime, std::size_t threads = 1);

class ReportSink : public OutputSink {
public:
    ReportSink(TextOutput& out, const std::tm& localTime) : out_(out), time_(localTime) {}

    bool needsBlockStats(const RunInfo&) const override { return false; }
    void begin(const RunInfo& info) override;
    void format(const AnalysedBlock&, TextBuffer&) const override {}
    bool write(const AnalysedBlock& block, TextBuffer& text) override;
    bool finish() override;

private:
    TextOutput& out_;
    std::tm time_;
    RunInfo info_;
    // The counts and labels of a source that does not keep them.
    Tally kept_;
    std::vector<std::int64_t> keptLabels_;
    std::vector<GenotypeCounts> keptCounts_;  // a block's counts on their way into kept_
};

}  // namespace nuvex
