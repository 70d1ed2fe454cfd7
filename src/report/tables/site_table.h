#pragma once
// The site table: one row per site, in input order.

#include "report/tables/table_sink.h"

namespace nuvex {

class SiteTableSink : public TableSink {
public:
    explicit SiteTableSink(TextOutput& out, SiteRows* rows = nullptr) : TableSink(out, rows) {}

    void begin(const RunInfo& info) override;
    void format(const AnalysedBlock& block, TextBuffer& text) const override;
};

}  // namespace nuvex
