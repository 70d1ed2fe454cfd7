// Where each site's rows begin in a table to index, and the first site out
// of the order an index needs (by position within each chromosome, each
// chromosome in one run), as the table finds it and as a reader does.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "input/site_order.h"
#include "report/tables/site_rows.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::PrintTo;

struct OrderCase {
    const char* name;
    std::vector<std::pair<const char*, std::int64_t>> sites;
    const char* expected;  // outOfOrder(); "" when every site was taken
    std::size_t kept;      // the sites taken before it
};

class SiteRowsOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SiteRowsOrder, FirstSiteOutOfOrder) {
    const OrderCase& c = GetParam();
    SiteRows rows;
    std::uint64_t offset = 10;
    bool taken = true;
    for (const auto& [chrom, pos] : c.sites) taken = rows.add(chrom, pos, offset += 7) && taken;
    EXPECT_EQ(rows.outOfOrder(), c.expected);
    EXPECT_EQ(taken, std::string_view(c.expected).empty());
    EXPECT_EQ(rows.sites().size(), c.kept);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SiteRowsOrder,
    ::testing::Values(
        OrderCase{"Sorted", {{"1", 5}, {"1", 5}, {"1", 9}, {"2", 1}, {"10", 3}}, "", 5},
        OrderCase{"ChromosomesInAnyOrder", {{"2", 5}, {"1", 1}, {"X", 7}}, "", 3},
        OrderCase{"PositionBack", {{"1", 5}, {"1", 9}, {"1", 8}, {"1", 20}}, "the site 1:8 comes after 1:9", 2},
        OrderCase{"ChromosomeAgain", {{"1", 5}, {"2", 1}, {"1", 9}}, "the site 1:9 is on its chromosome again, after 2:1", 2},
        OrderCase{"NothingTakenAfterTheFirst", {{"1", 5}, {"1", 4}, {"1", 6}, {"1", 3}}, "the site 1:4 comes after 1:5", 1}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// The same order as a reader checks it while it reads, the sites named by
// where they are in the input.
TEST_P(SiteRowsOrder, TheReadersCheckAgrees) {
    const OrderCase& c = GetParam();
    SiteOrder order("line", "sort");
    std::size_t taken = 0;
    for (const auto& [chrom, pos] : c.sites) {
        if (!order.take(chrom, pos, static_cast<std::int64_t>(taken) + 10)) break;
        ++taken;
    }
    EXPECT_EQ(taken, c.kept);
    EXPECT_EQ(order.fault().empty(), std::string_view(c.expected).empty()) << order.fault();
}

TEST(SiteOrder, NamesTheSiteAndTheOneBefore) {
    SiteOrder back("record", "bcftools sort");
    EXPECT_TRUE(back.take("10", 5, 1));
    EXPECT_FALSE(back.take("10", 4, 2));
    EXPECT_EQ(back.fault(),
              "is not sorted as --index needs (by position within each chromosome, each chromosome in one run): "
              "record 2 (10:4) comes after 10:5 (record 1); sort it first (e.g. with bcftools sort), or leave "
              "--index out");
    SiteOrder again(".bim line", "plink2 --make-bed --sort-vars");
    EXPECT_TRUE(again.take("1", 5, 1));
    EXPECT_TRUE(again.take("2", 1, 2));
    EXPECT_FALSE(again.take("1", 9, 3));
    EXPECT_NE(again.fault().find(".bim line 3 (1:9) is on its chromosome again, after 2:1 (.bim line 2); sort it first (e.g. "
                                 "with plink2 --make-bed --sort-vars)"),
              std::string::npos)
        << again.fault();
}

}  // namespace
}  // namespace nuvex
