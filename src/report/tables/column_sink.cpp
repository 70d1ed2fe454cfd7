#include "report/tables/column_sink.h"

namespace nuvex {

namespace {

struct ColumnsPart : BlockPart {
    ColumnSet columns;
};

}  // namespace

std::unique_ptr<BlockPart> ColumnTableSink::newPart() const { return std::make_unique<ColumnsPart>(); }

void ColumnTableSink::formatPart(const AnalysedBlock& block, BlockPart& part) const {
    ColumnSet& columns = static_cast<ColumnsPart&>(part).columns;
    columns.reset(names_.size());
    formatColumns(block, columns);
}

bool ColumnTableSink::writePart(const AnalysedBlock&, BlockPart& part) {
    ColumnSet& columns = static_cast<ColumnsPart&>(part).columns;
    blocks_.push_back(std::move(columns));
    columns = ColumnSet{};
    return true;
}

ColumnValues ColumnTableSink::joined(std::size_t k) const {
    ColumnValues column;
    std::size_t rows = 0;
    std::size_t bytes = 0;
    for (const ColumnSet& block : blocks_) {
        const ColumnValues& part = block.columns[k];
        rows += part.rows();
        bytes += part.text.size();
        if (column.type == ColumnType::kNone && part.type != ColumnType::kNone) column.typed(part.type);
    }
    column.reserve(rows);
    column.text.reserve(bytes);
    for (const ColumnSet& block : blocks_) column.append(block.columns[k]);
    return column;
}

void ColumnTableSink::nameColumns(std::string_view header) {
    names_.clear();
    if (!header.empty() && header.back() == '\n') header.remove_suffix(1);
    for (std::size_t start = 0;;) {
        const std::size_t tab = header.find('\t', start);
        names_.emplace_back(header.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    blocks_.clear();
}

}  // namespace nuvex
