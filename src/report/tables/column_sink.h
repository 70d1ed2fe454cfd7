#pragma once
// A table kept by column in memory rather than written as text: each block's
// rows are put in typed columns on the thread that analysed it, and the
// blocks' columns joined in site order.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pipeline/pipeline.h"
#include "report/tables/column_store.h"

namespace nuvex {

class ColumnTableSink : public BlockSink {
public:
    void format(const AnalysedBlock&, TextBuffer&) const override {}
    bool write(const AnalysedBlock&, const TextBuffer&) override { return true; }
    bool finish() override { return true; }
    std::unique_ptr<BlockPart> newPart() const override;
    void formatPart(const AnalysedBlock& block, BlockPart& part) const override;
    bool writePart(const AnalysedBlock& block, BlockPart& part) override;

    // The columns' names, as the table's header gives them, once begun.
    const std::vector<std::string>& names() const { return names_; }
    // Every row so far.
    ColumnSet& columns() { return columns_; }

protected:
    // The names from the table's header line.
    void nameColumns(std::string_view header);
    // The rows of one block, into columns as many as the names.
    virtual void formatColumns(const AnalysedBlock& block, ColumnSet& out) const = 0;

private:
    std::vector<std::string> names_;
    ColumnSet columns_;
};

}  // namespace nuvex
