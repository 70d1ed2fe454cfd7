// The exact tests' columns at their edges, through the command line: chain
// rows that met no table as probable as the observed one, chains too short
// for their batches, tables no other is more probable than, and Fisher's
// combination far below the smallest double.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "command_line_in_process.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::cli;
using testing::CliRun;
using testing::readFile;
using testing::TempDir;

using testing::Row;
using testing::rowsOf;

struct Tables {
    std::vector<Row> pops, sites;
};

Tables tablesOf(const TempDir& dir, const std::string& sample, std::vector<std::string> options = {}) {
    testing::writeFile(dir.file("sample.txt"), sample);
    std::vector<std::string> args = {dir.file("sample.txt"), "-q", "-t", dir.file("pops.tsv"), "-s", dir.file("sites.tsv")};
    args.insert(args.end(), options.begin(), options.end());
    const CliRun run = cli(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return {rowsOf(readFile(dir.file("pops.tsv"))), rowsOf(readFile(dir.file("sites.tsv")))};
}

// A sample of one site: each population's individuals by genotype symbol
// and count, padded with missing genotypes to `size` individuals.
std::string oneSite(const std::vector<std::vector<std::pair<char, int>>>& populations, int size) {
    std::string text = "edges\n";
    text.append(std::to_string(size * static_cast<int>(populations.size()))).append(" 1\n7\n");
    for (std::size_t p = 0; p < populations.size(); ++p) {
        std::string label = "P";
        label += std::to_string(p + 1);
        int written = 0;
        for (const auto& [symbol, count] : populations[p]) {
            for (int i = 0; i < count; ++i, ++written) text.append(label).append(1, ' ').append(1, symbol).append(1, '\n');
        }
        for (; written < size; ++written) text.append(label).append(" N\n");
    }
    return text;
}

const Row& rowOf(const std::vector<Row>& rows, const std::string& pop) {
    for (const Row& row : rows) {
        if (row.at("pop") == pop) return row;
    }
    ADD_FAILURE() << "no row of " << pop;
    return rows.front();
}

// Three alleles, 1,000 counted steps. P1, every individual homozygous, lies
// beyond every table the chain meets: p_exact 0, no standard error, and the
// bound -log10(1 / 1001). P2 is an ordinary table. The site's combination
// takes each chain row as (r + 1) / (steps + 1).
TEST(ExactRows, AChainThatMetNoTableAsProbableGivesABoundAndNoStandardError) {
    TempDir dir;
    const std::string sample =
        oneSite({{{'A', 15}, {'C', 15}, {'G', 10}}, {{'A', 8}, {'M', 10}, {'C', 6}, {'S', 8}, {'R', 5}, {'G', 3}}}, 40);
    const Tables t = tablesOf(dir, sample, {"--exact-limit", "0", "--mc-steps", "1000"});
    ASSERT_EQ(t.pops.size(), 2u);
    const Row& never = rowOf(t.pops, "P1");
    EXPECT_EQ(never.at("p_method"), "mc");
    EXPECT_EQ(never.at("p_exact"), "0");
    EXPECT_EQ(never.at("p_se"), "NA");
    EXPECT_NEAR(std::stod(never.at("mlog10_p_exact")), std::log10(1001.0), 1e-12);
    const Row& met = rowOf(t.pops, "P2");
    EXPECT_EQ(met.at("p_method"), "mc");
    const double p2 = std::stod(met.at("p_exact"));
    ASSERT_GT(p2, 0.0);
    EXPECT_GT(std::stod(met.at("p_se")), 0.0);
    const double r2 = std::round(p2 * 1000.0);

    // Fisher's combination of (0 + 1) / 1001 and (r2 + 1) / 1001, by hand:
    // P(chi2_4 >= X) = e^(-y) (1 + y) with y = X / 2 = -ln p1 - ln p2.
    const double y = std::log(1001.0) - std::log((r2 + 1.0) / 1001.0);
    const double combined = std::exp(-y) * (1.0 + y);
    ASSERT_EQ(t.sites.size(), 1u);
    EXPECT_EQ(t.sites[0].at("n_pops_tested"), "2");
    EXPECT_NEAR(std::stod(t.sites[0].at("p_exact_combined")), combined, 1e-12 * combined);
    EXPECT_NEAR(std::stod(t.sites[0].at("mlog10_p_combined")), -std::log10(combined), 1e-12);
}

// Fewer counted steps than batches: p_exact is the share of the steps, with
// no standard error; -log10 p stays the bound of the counted steps.
TEST(ExactRows, AChainTooShortForItsBatchesGivesNoStandardError) {
    TempDir dir;
    const std::string sample = oneSite({{{'A', 8}, {'M', 10}, {'C', 6}, {'S', 8}, {'R', 5}, {'G', 3}}}, 40);
    for (const char* steps : {"1", "99"}) {
        const Tables t = tablesOf(dir, sample, {"--exact-limit", "0", "--mc-steps", steps});
        ASSERT_EQ(t.pops.size(), 1u);
        SCOPED_TRACE(steps);
        const Row& row = t.pops[0];
        EXPECT_EQ(row.at("p_method"), "mc");
        EXPECT_EQ(row.at("p_se"), "NA");
        const double n = std::stod(steps);
        const double r = std::round(std::stod(row.at("p_exact")) * n);
        EXPECT_NEAR(std::stod(row.at("mlog10_p_exact")), -std::log10((r + 1.0) / (n + 1.0)), 1e-12);
    }
}

// Populations whose observed table no other table is more probable than:
// p_exact is 1 and -log10 p is 0, printed as such, whether the tables are
// enumerated or sampled.
TEST(ExactRows, TheMostProbableTableGivesPOneAndLogZero) {
    TempDir dir;
    // Four alleles (enumerated: a sum of 1 - 2e-15 before), two alleles.
    const std::string sample =
        oneSite({{{'G', 2}, {'T', 7}, {'Y', 1}, {'K', 7}, {'3', 1}, {'4', 2}}, {{'A', 1}, {'M', 2}, {'C', 1}}}, 20);
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{}, std::vector<std::string>{"--exact-limit", "0", "--mc-steps", "2000"}}) {
        const Tables t = tablesOf(dir, sample, options);
        ASSERT_EQ(t.pops.size(), 2u);
        for (const Row& row : t.pops) {
            SCOPED_TRACE(row.at("pop") + " " + row.at("p_method"));
            EXPECT_EQ(row.at("p_exact"), "1");
            EXPECT_EQ(row.at("mlog10_p_exact"), "0");
        }
        EXPECT_EQ(t.sites[0].at("p_exact_combined"), "1");
        EXPECT_EQ(t.sites[0].at("mlog10_p_combined"), "0");
    }
}

// The two-allele exact p of n individuals, half of them homozygous for each
// allele and none heterozygous: every table at most as probable, summed in
// long double from the Levene-Haldane probabilities by lgamma.
long double lnAllHomozygousP(int n) {
    const auto lnWeight = [n](int h) {
        const long double homozygotes = (n - h) / 2.0L;
        return h * std::log(2.0L) - std::lgamma(h + 1.0L) - 2 * std::lgamma(homozygotes + 1.0L);
    };
    // n copies of each allele: P = W n! n! n! / (2n)! for the weight
    // W = 2^H / prod g!, so the weights sum to (2n)! / (n!)^3.
    const long double lnTotal = std::lgamma(2.0L * n + 1) - 3 * std::lgamma(n + 1.0L);
    const long double lnObs = lnWeight(0);
    long double sum = 0;
    for (int h = 0; h <= n; h += 2) {
        if (lnWeight(h) <= lnObs + std::log1p(1e-7L)) sum += std::exp(lnWeight(h) - lnObs);
    }
    return lnObs + std::log(sum) - lnTotal;
}

// Three populations of 600, each 300 AA and 300 CC: each p near 1e-180, their
// combination near 1e-535, where p_exact_combined is 0 and
// mlog10_p_combined keeps the value.
TEST(ExactRows, ACombinationFarBelowTheSmallestDoubleKeepsItsLog) {
    TempDir dir;
    const std::vector<std::pair<char, int>> split = {{'A', 300}, {'C', 300}};
    const Tables t = tablesOf(dir, oneSite({split, split, split}, 600));
    const long double lnP = lnAllHomozygousP(600);
    ASSERT_EQ(t.pops.size(), 3u);
    for (const Row& row : t.pops) {
        EXPECT_NEAR(std::stod(row.at("mlog10_p_exact")), static_cast<double>(-lnP / std::log(10.0L)), 1e-9);
    }
    // P(chi2_6 >= X) = e^(-y) (1 + y + y^2 / 2), y = X / 2 = -3 ln p.
    const long double y = -3 * lnP;
    const long double mlog10 = (y - std::log(1 + y + y * y / 2)) / std::log(10.0L);
    ASSERT_GT(mlog10, 324.0L);
    ASSERT_EQ(t.sites.size(), 1u);
    EXPECT_EQ(t.sites[0].at("p_exact_combined"), "0");
    EXPECT_EQ(t.sites[0].at("n_pops_tested"), "3");
    EXPECT_NEAR(std::stod(t.sites[0].at("mlog10_p_combined")), static_cast<double>(mlog10), 1e-9 * 535);
}

// Without the exact tests, or with no population of two allele states, the
// combination's columns say NA.
TEST(ExactRows, NoTestNoCombination) {
    TempDir dir;
    const std::string sample = oneSite({{{'A', 3}, {'M', 2}, {'C', 1}}, {{'A', 4}}}, 6);
    Tables t = tablesOf(dir, sample, {"--no-exact"});
    EXPECT_EQ(t.sites[0].at("p_exact_combined"), "NA");
    EXPECT_EQ(t.sites[0].at("n_pops_tested"), "NA");
    EXPECT_EQ(t.sites[0].at("mlog10_p_combined"), "NA");
    t = tablesOf(dir, oneSite({{{'A', 4}}, {{'A', 2}}}, 6));
    EXPECT_EQ(t.sites[0].at("p_exact_combined"), "NA");
    EXPECT_EQ(t.sites[0].at("n_pops_tested"), "0");
    EXPECT_EQ(t.sites[0].at("mlog10_p_combined"), "NA");
}

}  // namespace
}  // namespace nuvex
