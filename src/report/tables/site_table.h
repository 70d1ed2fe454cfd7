#pragma once
// The site table: one row per site, in input order.

#include "format/text_output.h"
#include "stats/analysis.h"

namespace nuvex {

class SiteTableSink : public OutputSink {
public:
    explicit SiteTableSink(TextOutput& out) : out_(out) {}

    bool needsBlockStats(const RunInfo&) const override { return true; }
    void begin(const RunInfo& info) override;
    void format(const AnalysedBlock& block, TextBuffer& text) const override;
    bool write(const AnalysedBlock& block, TextBuffer& text) override;
    bool finish() override { return ok_; }

private:
    TextOutput& out_;
    bool ok_ = true;
};

}  // namespace nuvex
