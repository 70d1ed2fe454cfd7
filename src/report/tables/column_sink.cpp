/*
 * Splits a table's header into column names, collects each block's typed columns, and joins one
 * column's pieces on request. formatPart fills only the part it is given and reads the kept names;
 * writePart then moves that part's columns to the end of the kept blocks, so the order of
 * writePart calls is the order of the rows. The names must be set before formatPart runs, because
 * their number sizes every block's set.
 */
#include "report/tables/column_sink.h"

namespace nuvex {

namespace {

struct ColumnsPart : BlockPart {
    ColumnSet columns;
};

}  // namespace

void KeptColumns::name(std::string_view header) {
    names.clear();
    blocks.clear();
    if (!header.empty() && header.back() == '\n') header.remove_suffix(1);
    // A header with n tabs gives n + 1 names: "a\tb" gives "a" from 0 and "b" from 2. An empty
    // header still gives one name, the empty one.
    for (std::size_t start = 0;;) {
        const std::size_t tab = header.find('\t', start);
        names.emplace_back(header.substr(start, tab == std::string_view::npos ? tab : tab - start));
        if (tab == std::string_view::npos) break;
        start = tab + 1;
    }
    labels.assign(names.size(), {});
}

void KeptColumns::label(std::string_view name, const std::vector<PopulationInfo>& populations) {
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (names[k] != name) continue;
        labels[k].clear();
        for (const PopulationInfo& population : populations) labels[k].push_back(population.label);
    }
}

ColumnValues KeptColumns::joined(std::size_t k) const {
    ColumnValues column;
    std::size_t rows = 0;
    std::size_t bytes = 0;
    for (const ColumnSet& block : blocks) {
        const ColumnValues& part = block.columns[k];
        rows += part.rows();
        bytes += part.text.size();
        // The first typed block settles the type ahead of reserve, which does nothing for an
        // untyped column.
        if (column.type == ColumnType::kNone && part.type != ColumnType::kNone) column.typed(part.type);
    }
    column.reserve(rows);
    column.text.reserve(bytes);
    for (const ColumnSet& block : blocks) column.append(block.columns[k]);
    return column;
}

std::unique_ptr<BlockPart> ColumnTableSink::newPart() const { return std::make_unique<ColumnsPart>(); }

void ColumnTableSink::formatPart(const AnalysedBlock& block, BlockPart& part) const {
    ColumnSet& columns = static_cast<ColumnsPart&>(part).columns;
    columns.reset(kept_.names.size());
    const std::size_t rows = rowsAtMost(block);
    // Clearing a column leaves its expected size as it was, so the size is set anew for each
    // block.
    for (ColumnValues& column : columns.columns) column.expected = rows;
    formatColumns(block, columns);
}

bool ColumnTableSink::writePart(const AnalysedBlock&, BlockPart& part) {
    ColumnSet& columns = static_cast<ColumnsPart&>(part).columns;
    kept_.blocks.push_back(std::move(columns));
    columns = ColumnSet{};
    return true;
}

}  // namespace nuvex
