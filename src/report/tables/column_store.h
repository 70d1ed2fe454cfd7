#pragma once
// A table's values kept by column in typed arrays, for a front end that
// hands them on without text: counts as 64-bit integers, estimates as
// doubles (NaN where not estimable or not finite), labels and compound
// fields as text. The tables' own column lists fill them through ColumnCell,
// the same writers that fill a row of text through FieldCursor, so that a
// column added to a table is in both.

#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "format/number_format.h"

namespace nuvex {

enum class ColumnType : std::uint8_t {
    kNone,  // no value yet, only NA: an all-NA column reads as reals
    kInteger,
    kReal,
    kText,
};

// One column's values, row by row. Integer and text columns have a mask of
// their NA rows; a real column holds NaN there.
struct ColumnValues {
    ColumnType type = ColumnType::kNone;
    std::size_t leadingNa = 0;  // NA rows while the type is not known
    std::vector<std::int64_t> integers;
    std::vector<double> reals;
    std::string text;                 // every row's text, one after the other
    std::vector<std::uint64_t> ends;  // where each row's text ends in it
    std::vector<std::uint8_t> missing;
    // The rows expected at most, reserved once the type is known, so that a
    // block's columns take the room they need and no more.
    std::size_t expected = 0;

    std::size_t rows() const {
        switch (type) {
            case ColumnType::kInteger: return integers.size();
            case ColumnType::kReal: return reals.size();
            case ColumnType::kText: return ends.size();
            case ColumnType::kNone: break;
        }
        return leadingNa;
    }
    std::string_view textAt(std::size_t row) const {
        const std::size_t begin = row == 0 ? 0 : ends[row - 1];
        return std::string_view(text).substr(begin, ends[row] - begin);
    }

    // The column takes values of type `t` from now on; the NA rows before
    // its first value become NA of that type.
    void typed(ColumnType t) {
        if (type == t) return;
        assert(type == ColumnType::kNone && "a column's values have one type");
        type = t;
        reserve(expected);
        const std::size_t na = leadingNa;
        leadingNa = 0;
        for (std::size_t i = 0; i < na; ++i) addNa();
    }
    void addNa() {
        switch (type) {
            case ColumnType::kNone: ++leadingNa; return;
            case ColumnType::kInteger:
                integers.push_back(0);
                missing.push_back(1);
                return;
            case ColumnType::kReal: reals.push_back(std::numeric_limits<double>::quiet_NaN()); return;
            case ColumnType::kText:
                ends.push_back(text.size());
                missing.push_back(1);
                return;
        }
    }
    void addInteger(std::int64_t value) {
        typed(ColumnType::kInteger);
        integers.push_back(value);
        missing.push_back(0);
    }
    void addReal(double value) {
        typed(ColumnType::kReal);
        reals.push_back(std::isfinite(value) ? value : std::numeric_limits<double>::quiet_NaN());
    }
    void addText(std::string_view value) {
        typed(ColumnType::kText);
        text.append(value);
        ends.push_back(text.size());
        missing.push_back(0);
    }
    // No rows, the room kept.
    void clear() {
        type = ColumnType::kNone;
        leadingNa = 0;
        integers.clear();
        reals.clear();
        text.clear();
        ends.clear();
        missing.clear();
    }
    // The rows of `part` after these.
    void append(const ColumnValues& part);
    void reserve(std::size_t rows);
};

// The columns of a table, or of one block's rows of it.
struct ColumnSet {
    std::vector<ColumnValues> columns;
    void append(const ColumnSet& part) {
        if (columns.size() < part.columns.size()) columns.resize(part.columns.size());
        for (std::size_t k = 0; k < part.columns.size(); ++k) columns[k].append(part.columns[k]);
    }
    // `count` columns of no rows.
    void reset(std::size_t count) {
        columns.resize(count);
        for (ColumnValues& column : columns) column.clear();
    }
};

// A compound field of a text column ("A:3,G:1"), written piece by piece as
// FieldCursor writes a row. A field that is NA alone is the column's NA.
class TextCell {
public:
    explicit TextCell(ColumnValues& column) : column_(column), start_(column.text.size()) { column.typed(ColumnType::kText); }
    TextCell& text(std::string_view literal) {
        column_.text.append(literal);
        return *this;
    }
    TextCell& ch(char c) {
        column_.text.push_back(c);
        return *this;
    }
    TextCell& integer(std::int64_t value, int width) {
        char field[kFieldRoom + 32];
        const char* end = putInt(field, value, width);
        column_.text.append(field, static_cast<std::size_t>(end - field));
        return *this;
    }
    TextCell& shortest(double value) {
        char field[kFieldRoom];
        const char* end = putShortest(field, value);
        column_.text.append(field, static_cast<std::size_t>(end - field));
        return *this;
    }
    // Ends the field.
    void close() {
        const std::string_view field = std::string_view(column_.text).substr(start_);
        column_.ends.push_back(column_.text.size());
        column_.missing.push_back(field == "NA" ? 1 : 0);
    }

private:
    ColumnValues& column_;
    std::size_t start_;
};

// One field of a row, for a column writer: a count (integer), an estimate
// (tableValue), a label (text), NA (tableNa), or a compound field
// (compound(), then as a FieldCursor).
class ColumnCell {
public:
    explicit ColumnCell(ColumnValues& column) : column_(column) {}
    ColumnCell(const ColumnCell&) = delete;
    ColumnCell& operator=(const ColumnCell&) = delete;
    ~ColumnCell() {
        if (compound_) compound_->close();
    }

    ColumnCell& integer(std::int64_t value, int) {
        column_.addInteger(value);
        return *this;
    }
    ColumnCell& real(double value) {
        column_.addReal(value);
        return *this;
    }
    ColumnCell& text(std::string_view value) {
        column_.addText(value);
        return *this;
    }
    ColumnCell& na() {
        column_.addNa();
        return *this;
    }
    ColumnCell& countNa() {
        column_.typed(ColumnType::kInteger);
        column_.addNa();
        return *this;
    }
    TextCell& compound() {
        if (!compound_) compound_.emplace(column_);
        return *compound_;
    }

private:
    ColumnValues& column_;
    std::optional<TextCell> compound_;
};

}  // namespace nuvex
