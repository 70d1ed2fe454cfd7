#pragma once
// Fields of the tab-separated tables: numbers in the shortest form that
// reads back as the same double, counts as integers, and NA for what is not
// estimable (the report's 9999.0000) or not finite (its nan or inf); any
// finite value, 9999 too, prints as itself. Each table declares its columns
// once, as a list of names and writers from which its header and its rows
// both come.

#include <cmath>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "format/field_cursor.h"
#include "model/site_block.h"

namespace nuvex {

inline FieldCursor& tableValue(FieldCursor& row, double value) {
    if (!std::isfinite(value)) return row.text("NA");
    return row.shortest(value);
}
inline FieldCursor& tableValue(FieldCursor& row, const std::optional<double>& value) {
    if (!value) return row.text("NA");
    return tableValue(row, *value);
}

// One column of a table: its name in the header, how it writes its field
// of a row, and what it holds where the row lacks what the column needs
// (each table says when that is; empty: the column is always written). A
// table's columns are a tuple of them, so that each writer is called
// directly, inlined into the row's loop.
template <typename Write>
struct TableColumn {
    std::string_view name;
    Write write;
    std::string_view na = {};
};
template <typename Write>
TableColumn(const char*, Write) -> TableColumn<Write>;
template <typename Write>
TableColumn(const char*, Write, const char*) -> TableColumn<Write>;

template <typename... Columns>
constexpr std::size_t columnCount(const std::tuple<Columns...>&) {
    return sizeof...(Columns);
}

// The header's names of `columns`, each after a tab.
template <typename... Columns>
std::string columnNames(const std::tuple<Columns...>& columns) {
    std::string names;
    std::apply([&](const auto&... column) { (names.append("\t").append(column.name), ...); }, columns);
    return names;
}

// The fields of `columns` for `r`, each after a tab; NA in those that have
// one when the row is `lacking`.
template <typename Row, typename... Columns>
void putColumns(FieldCursor& row, const std::tuple<Columns...>& columns, const Row& r, bool lacking = false) {
    const auto put = [&](const auto& column) {
        row.ch('\t');
        if (lacking && !column.na.empty()) {
            row.text(column.na);
        } else {
            column.write(row, r);
        }
    };
    std::apply([&](const auto&... column) { (put(column), ...); }, columns);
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
