#pragma once
// Fields of the tab-separated tables: numbers in the shortest form that
// reads back as the same double, and NA wherever the report would print
// 9999.0000, nan or inf. Each table declares its columns once, as a list of
// names and writers from which its header and its rows both come.

#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/not_estimable.h"
#include "format/field_cursor.h"
#include "input/genotype_source.h"

namespace nuvex {

inline FieldCursor& tableValue(FieldCursor& row, double value) {
    if (value == kNotEstimable || !std::isfinite(value)) return row.text("NA");
    return row.shortest(value);
}

// One column of a table whose rows are described by a Row: its name in the
// header, how it writes its field, and what it holds where the row lacks
// what the column needs (each table says when that is; empty: the column
// is always written).
template <typename Row>
struct TableColumn {
    std::string_view name;
    void (*write)(FieldCursor& row, const Row& r);
    std::string_view na = {};
};

// The header's names of `columns`, each after a tab.
template <typename Row>
std::string columnNames(std::span<const TableColumn<Row>> columns) {
    std::string names;
    for (const TableColumn<Row>& column : columns) names.append("\t").append(column.name);
    return names;
}

// The fields of `columns` for `r`, each after a tab; NA in those that have
// one when the row is `lacking`. The list is a constant, so that each
// column's writer is called directly, inlined into the row's loop.
template <const auto& columns, typename Row>
void putColumns(FieldCursor& row, const Row& r, bool lacking = false) {
    [&]<std::size_t... i>(std::index_sequence<i...>) {
        const auto put = [&](const TableColumn<Row>& column) {
            row.ch('\t');
            if (lacking && !column.na.empty()) {
                row.text(column.na);
            } else {
                column.write(row, r);
            }
        };
        (put(columns[i]), ...);
    }(std::make_index_sequence<columns.size()>{});
}

// The columns that name a site, first in both tables: its label, or a
// variant's five.
inline constexpr std::string_view kSiteColumns = "site";
inline constexpr std::string_view kVariantColumns = "chrom\tpos\tid\tref\talt";
// Room the site columns of one row may take beside kFieldRoom: a variant's
// names and alleles are as long as the input gave them.
std::size_t siteColumnsRoom(const SiteBlock& block, std::size_t site);
void putSiteColumns(FieldCursor& row, const SiteBlock& block, std::size_t site);

// A table's header line: the site columns, then the table's own.
std::string tableHeader(bool variants, std::string_view columns);

}  // namespace nuvex
