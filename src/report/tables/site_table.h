#pragma once
// The site table: one row per site, in input order.

#include "report/tables/column_sink.h"
#include "report/tables/table_sink.h"

namespace nuvex {

class SiteTableSink : public TableSink {
public:
    explicit SiteTableSink(TextOutput& out, SiteRows* rows = nullptr) : TableSink(out, rows) {}

    void begin(const RunInfo& info) override;
    void format(const AnalysedBlock& block, TextBuffer& text) const override;
};

// The same table kept by column.
class SiteColumnsSink : public ColumnTableSink {
public:
    void begin(const RunInfo& info) override;

private:
    void formatColumns(const AnalysedBlock& block, ColumnSet& out) const override;
};

}  // namespace nuvex
