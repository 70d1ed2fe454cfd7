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

// A table's columns: their names, as its header line gives them, and its
// rows block by block in order. Kept apart until the end, so that each
// column is joined once at its size rather than grown block by block on the
// thread that takes them.
struct KeptColumns {
    std::vector<std::string> names;
    std::vector<ColumnSet> blocks;
    // For each column, the labels it may hold in their own order (the
    // populations in input order), whether rows hold them or not: empty
    // but for a column of labels.
    std::vector<std::vector<std::string>> labels;

    // The names from the table's header line; no rows, no labels.
    void name(std::string_view header);
    // The labels of the column `name`.
    void label(std::string_view name, const std::vector<PopulationInfo>& populations);
    // Column k of every block, joined.
    ColumnValues joined(std::size_t k) const;
};

// A table of rows by site kept by column.
class ColumnTableSink : public BlockSink {
public:
    void format(const AnalysedBlock&, TextBuffer&) const override {}
    bool write(const AnalysedBlock&, const TextBuffer&) override { return true; }
    bool finish() override { return true; }
    std::unique_ptr<BlockPart> newPart() const override;
    void formatPart(const AnalysedBlock& block, BlockPart& part) const override;
    bool writePart(const AnalysedBlock& block, BlockPart& part) override;

    // The names once begun, and every block's rows so far.
    KeptColumns& kept() { return kept_; }

protected:
    void nameColumns(std::string_view header) { kept_.name(header); }
    // The rows of one block, into columns as many as the names.
    virtual void formatColumns(const AnalysedBlock& block, ColumnSet& out) const = 0;
    // The most rows a block can give: a row a site.
    virtual std::size_t rowsAtMost(const AnalysedBlock& block) const { return block.sites->count; }

private:
    KeptColumns kept_;
};

}  // namespace nuvex
