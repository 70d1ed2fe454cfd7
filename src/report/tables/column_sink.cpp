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
    columns_.append(static_cast<ColumnsPart&>(part).columns);
    return true;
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
    columns_.reset(names_.size());
}

}  // namespace nuvex
