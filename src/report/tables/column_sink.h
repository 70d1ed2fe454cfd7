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
    // Every block's rows so far, in site order.
    const std::vector<ColumnSet>& blocks() const { return blocks_; }
    // Column k of every block, joined.
    ColumnValues joined(std::size_t k) const;
    // Every block let go.
    void clear() { blocks_.clear(); }

protected:
    // The names from the table's header line.
    void nameColumns(std::string_view header);
    // The rows of one block, into columns as many as the names.
    virtual void formatColumns(const AnalysedBlock& block, ColumnSet& out) const = 0;

private:
    std::vector<std::string> names_;
    // Kept apart until the end: joined once, each column at its size,
    // rather than grown block by block on the thread that takes them.
    std::vector<ColumnSet> blocks_;
};

}  // namespace nuvex
