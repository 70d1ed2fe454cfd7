#pragma once
// The population table: one row per population and site where the
// population has at least one genotyped individual, sites in input order and
// within a site its populations in input order.

#include "format/text_output.h"
#include "stats/analysis.h"

namespace nuvex {

class PopulationTableSink : public OutputSink {
public:
    explicit PopulationTableSink(TextOutput& out) : out_(out) {}

    bool needsBlockStats(const RunInfo&) const override { return true; }
    void begin(const RunInfo& info) override;
    void format(const AnalysedBlock& block, TextBuffer& text) const override;
    bool write(const AnalysedBlock& block, TextBuffer& text) override;
    bool finish() override { return ok_; }

private:
    TextOutput& out_;
    const std::vector<PopulationInfo>* populations_ = nullptr;
    bool ok_ = true;
};

}  // namespace nuvex
