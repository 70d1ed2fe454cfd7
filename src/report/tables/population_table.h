#pragma once
// The population table: one row per population and site where the
// population has at least one genotyped individual, sites in input order and
// within a site its populations in input order.

#include "report/tables/column_sink.h"
#include "report/tables/table_sink.h"

namespace nuvex {

class PopulationTableSink : public TableSink {
public:
    explicit PopulationTableSink(TextOutput& out, SiteRows* rows = nullptr) : TableSink(out, rows) {}

    void begin(const RunInfo& info) override;
    void format(const AnalysedBlock& block, TextBuffer& text) const override;

private:
    const std::vector<PopulationInfo>* populations_ = nullptr;
};

// The same table kept by column.
class PopulationColumnsSink : public ColumnTableSink {
public:
    void begin(const RunInfo& info) override;

private:
    void formatColumns(const AnalysedBlock& block, ColumnSet& out) const override;
    // A row a population and site.
    std::size_t rowsAtMost(const AnalysedBlock& block) const override { return block.sites->count * block.stats->nPopulations; }
    const std::vector<PopulationInfo>* populations_ = nullptr;
};

}  // namespace nuvex
