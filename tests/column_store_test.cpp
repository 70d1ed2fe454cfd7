// A table's columns kept typed: blocks joined in order whatever each block
// held, NA in each type, and a compound field that is NA alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "report/tables/column_store.h"
#include "report/tables/table_fields.h"

namespace nuvex {
namespace {

// A block's values of one column, as a string of kinds: 'i' integer 7,
// 'r' real 0.5, 't' text "x", 'n' NA, 'c' NA of a count.
ColumnValues block(const std::string& kinds) {
    ColumnValues c;
    for (const char kind : kinds) {
        ColumnCell cell(c);
        if (kind == 'i') cell.integer(7, 0);
        if (kind == 'r') tableValue(cell, 0.5);
        if (kind == 't') cell.text("x");
        if (kind == 'n') tableNa(cell);
        if (kind == 'c') countNa(cell);
    }
    return c;
}

// The joined column row by row in the same letters.
std::string kindsOf(const ColumnValues& c) {
    std::string kinds;
    for (std::size_t i = 0; i < c.rows(); ++i) {
        switch (c.type) {
            case ColumnType::kInteger: kinds += c.missing[i] != 0 ? 'n' : (c.integers[i] == 7 ? 'i' : '?'); break;
            case ColumnType::kReal: kinds += std::isnan(c.reals[i]) ? 'n' : (c.reals[i] == 0.5 ? 'r' : '?'); break;
            case ColumnType::kText: kinds += c.missing[i] != 0 ? 'n' : (c.textAt(i) == "x" ? 't' : '?'); break;
            case ColumnType::kNone: kinds += 'n'; break;
        }
    }
    return kinds;
}

TEST(ColumnStore, BlocksJoinInOrderWhateverEachHolds) {
    const struct {
        std::vector<std::string> blocks;
        ColumnType type;
    } cases[] = {
        {{"iin", "ni"}, ColumnType::kInteger},
        {{"nn", "", "nin"}, ColumnType::kInteger},  // NA before the type is known
        {{"nnn"}, ColumnType::kNone},
        {{"n", "rn", "nr"}, ColumnType::kReal},
        {{"tn", "nnt", "t"}, ColumnType::kText},
        {{"nt"}, ColumnType::kText},
        {{"cc"}, ColumnType::kInteger},  // a count's NA throughout
        {{"n", "c", "i"}, ColumnType::kInteger},
    };
    for (const auto& c : cases) {
        ColumnValues joined;
        std::string kinds;
        for (const std::string& b : c.blocks) {
            joined.append(block(b));
            kinds += b;
        }
        EXPECT_EQ(joined.type, c.type) << kinds;
        std::replace(kinds.begin(), kinds.end(), 'c', 'n');
        EXPECT_EQ(kindsOf(joined), kinds);
    }
}

TEST(ColumnStore, TextOfJoinedBlocksKeepsEachRow) {
    const std::vector<std::vector<std::string_view>> blocks{{"a", "bb"}, {}, {"c", "", "eee"}};
    ColumnValues joined;
    std::vector<std::string_view> expected;
    for (const auto& rows : blocks) {
        ColumnValues part;
        for (const std::string_view row : rows) part.addText(row);
        joined.append(part);
        expected.insert(expected.end(), rows.begin(), rows.end());
    }
    ASSERT_EQ(joined.rows(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(joined.textAt(i), expected[i]) << i;
}

TEST(ColumnStore, ACompoundFieldThatIsNaAloneIsNa) {
    ColumnValues c;
    for (const double value : {std::nan(""), 0.25}) {
        ColumnCell cell(c);
        tableValue(compound(cell), value).ch(',').integer(3, 0);
    }
    {
        ColumnCell cell(c);
        tableValue(compound(cell), std::nan(""));
    }
    ASSERT_EQ(c.rows(), 3u);
    EXPECT_EQ(c.textAt(0), "NA,3");
    EXPECT_EQ(c.textAt(1), "0.25,3");
    EXPECT_EQ(c.missing, (std::vector<std::uint8_t>{0, 0, 1}));
}

TEST(ColumnStore, AnEstimateNotFiniteIsNaN) {
    ColumnValues c;
    for (const double value : {1.0 / 3, HUGE_VAL, std::nan("")}) {
        ColumnCell cell(c);
        tableValue(cell, value);
    }
    {
        ColumnCell cell(c);
        tableValue(cell, std::optional<double>());
    }
    ASSERT_EQ(c.type, ColumnType::kReal);
    EXPECT_EQ(c.reals[0], 1.0 / 3);
    for (std::size_t i = 1; i < 4; ++i) EXPECT_TRUE(std::isnan(c.reals[i])) << i;
}

}  // namespace
}  // namespace nuvex
