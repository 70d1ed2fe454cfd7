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
#include "report/tables/column_store.h"

namespace nuvex {

//
// A column's writer is generic over where it writes: a row of text
// (FieldCursor, or TextCell for a compound field of the columns) or one
// field of a column kept typed (ColumnCell). It writes a count by
// integer(), an estimate by tableValue, a label by text(), NA by tableNa,
// and a compound field through compound().
template <typename Row>
Row& tableValue(Row& row, double value) {
    if (!std::isfinite(value)) return row.text("NA");
    return row.shortest(value);
}
template <typename Row>
Row& tableValue(Row& row, const std::optional<double>& value) {
    if (!value) return row.text("NA");
    return tableValue(row, *value);
}
inline ColumnCell& tableValue(ColumnCell& cell, double value) { return cell.real(value); }
inline ColumnCell& tableValue(ColumnCell& cell, const std::optional<double>& value) {
    return value ? cell.real(*value) : cell.na();
}
template <typename Row>
Row& tableNa(Row& row) {
    return row.text("NA");
}
inline ColumnCell& tableNa(ColumnCell& cell) { return cell.na(); }
// NA in a column of counts, which stays one of integers though every row
// is NA (the tests' counts of a run without them).
template <typename Row>
Row& countNa(Row& row) {
    return row.text("NA");
}
inline ColumnCell& countNa(ColumnCell& cell) { return cell.countNa(); }
// One bound of an estimate's interval (lo or hi), NA without the interval.
template <typename Row, typename Interval>
Row& intervalBound(Row& row, const std::optional<Interval>& interval, double Interval::*bound) {
    return interval ? tableValue(row, (*interval).*bound) : tableNa(row);
}
// Where a compound field is written: the row itself, or the cell's text.
inline FieldCursor& compound(FieldCursor& row) { return row; }
inline TextCell& compound(ColumnCell& cell) { return cell.compound(); }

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

// The same fields of `r` kept typed: column k of `columns` in
// out.columns[first + k]. A column's NA literal other than NA is a count
// ("0").
inline void storeNa(ColumnValues& column, std::string_view na) {
    if (na == "NA") {
        column.addNa();
    } else {
        std::int64_t value = 0;
        for (const char c : na) value = value * 10 + (c - '0');
        column.addInteger(value);
    }
}
template <typename Row, typename... Columns>
std::size_t storeColumns(ColumnSet& out, std::size_t first, const std::tuple<Columns...>& columns, const Row& r,
                         bool lacking = false) {
    std::size_t k = first;
    const auto put = [&](const auto& column) {
        ColumnValues& values = out.columns[k++];
        if (lacking && !column.na.empty()) {
            storeNa(values, column.na);
        } else {
            ColumnCell cell(values);
            column.write(cell, r);
        }
    };
    std::apply([&](const auto&... column) { (put(column), ...); }, columns);
    return k;
}

// The columns that name a site, first in both tables: its label, or a
// variant's five.
inline constexpr std::string_view kSiteColumns = "site";
inline constexpr std::string_view kVariantColumns = "chrom\tpos\tid\tref\talt";
// Room the site columns of one row may take beside kFieldRoom: a variant's
// names and alleles are as long as the input gave them.
std::size_t siteColumnsRoom(const SiteBlock& block, std::size_t site);
void putSiteColumns(FieldCursor& row, const SiteBlock& block, std::size_t site);
// The same kept typed, from out.columns[0]; returns the next column's place.
std::size_t storeSiteColumns(ColumnSet& out, const SiteBlock& block, std::size_t site);
inline std::size_t siteColumnCount(bool variants) { return variants ? 5 : 1; }

// A table's header line: the site columns, then the table's own.
std::string tableHeader(bool variants, std::string_view columns);

}  // namespace nuvex
