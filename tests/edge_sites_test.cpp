// Sites at the edges of what the statistics can say, through the command
// line: one allele over uneven populations, one population, one genotyped
// individual, none. Every column of both tables is written out from exact
// fractions; and the report's overall Fis and f, which leave out the sites
// whose own value is not estimable.

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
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
using testing::Row;
using testing::rowsOf;
using testing::TempDir;

// The fields a row of a table should hold, by column name. A case names the
// columns it is about; a column it does not name (one added later) is still
// checked to hold NA, a finite number or its text, never nan nor inf.
using Fields = std::map<std::string, std::string>;

struct EdgeCase {
    const char* name;
    // The sample file's individuals at its one site, labelled 7: population
    // and genotype symbol.
    std::vector<std::pair<std::string, char>> individuals;
    Fields site;
    // One row per genotyped population, in order.
    std::vector<Fields> pops;
};

using testing::PrintTo;

// A population with one allele has a single possible table: every p is 1,
// its mid-p a half (half the observed table's weight off), and an
// enumerated test has no standard error.
Fields fixedPopulation(const std::string& n, const std::string& missing, char allele) {
    Fields row = {{"n", n},          {"n_missing", missing}, {"n_alleles", "1"}, {"freq_a", "0"},
                  {"freq_c", "0"},   {"freq_g", "0"},        {"freq_t", "0"},    {"freq_gap", "0"},
                  {"n_het", "0"},    {"e_het", "0"},         {"ho", "0"},        {"hs", "0"},
                  {"fis", "NA"},     {"chi2", "NA"},         {"p_chi2", "NA"},   {"p_exact", "1"},
                  {"p_midp", "0.5"}, {"p_deficit", "1"},     {"p_excess", "1"},  {"p_method", "exact"},
                  {"p_se", "0"},     {"mlog10_p_exact", "0"}};
    row[std::string("freq_") + static_cast<char>(std::tolower(allele))] = "1";
    row["genotypes"] = std::string(1, allele) + ":" + n;
    return row;
}

// Nothing varies at a site with one allele: hs and the variance components
// are exactly 0, fis, f and fst not estimable, and no population is tested.
Fields monomorphicSite(const std::string& pops, const std::string& n) {
    return {{"n_pops", pops},
            {"n", n},
            {"n_alleles", "1"},
            {"fis", "NA"},
            {"f", "NA"},
            {"fst", "NA"},
            {"ho", "0"},
            {"hs", "0"},
            {"hs_within", "0"},
            {"wc_a", "0"},
            {"wc_b", "0"},
            {"wc_c", "0"},
            {"p_exact_combined", "NA"},
            {"n_pops_tested", "0"},
            {"mlog10_p_combined", "NA"}};
}

std::vector<std::pair<std::string, char>> repeated(const std::string& pop, char symbol, int count) {
    return std::vector<std::pair<std::string, char>>(static_cast<std::size_t>(count), {pop, symbol});
}

std::vector<std::pair<std::string, char>> joined(std::initializer_list<std::vector<std::pair<std::string, char>>> parts) {
    std::vector<std::pair<std::string, char>> all;
    for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

const EdgeCase kEdgeCases[] = {
    // Weights 2/7, 3/7, 2/7 sum to 1 - 2^-53 in floating point.
    {"OneAlleleUnevenPopulations",
     joined({repeated("P1", 'A', 2), repeated("P2", 'A', 3), repeated("P3", 'A', 2)}),
     monomorphicSite("3", "7"),
     {fixedPopulation("2", "0", 'A'), fixedPopulation("3", "0", 'A'), fixedPopulation("2", "0", 'A')}},
    {"OneAlleleOnePopulation", repeated("P1", 'C', 5), monomorphicSite("1", "5"), {fixedPopulation("5", "0", 'C')}},
    {"OneAlleleOneIndividual",
     joined({{{"P1", 'G'}}, repeated("P1", 'N', 2), repeated("P2", 'N', 3)}),
     monomorphicSite("1", "1"),
     {fixedPopulation("1", "2", 'G')}},
    {"NoGenotype",
     joined({repeated("P1", 'N', 2), repeated("P2", 'N', 2)}),
     {{"n_pops", "0"},
      {"n", "0"},
      {"n_alleles", "0"},
      {"fis", "NA"},
      {"f", "NA"},
      {"fst", "NA"},
      {"ho", "NA"},
      {"hs", "NA"},
      {"hs_within", "NA"},
      {"wc_a", "NA"},
      {"wc_b", "NA"},
      {"wc_c", "NA"},
      {"p_exact_combined", "NA"},
      {"n_pops_tested", "0"},
      {"mlog10_p_combined", "NA"}},
     {}},
    // One heterozygote: Fis = 1 - 1 / (1/2); Weir & Cockerham's components
    // within populations divide by nbar - 1 = 0, among them by r - 1 = 0.
    // Its only possible table has p 1, mid-p 1/2; chi2 = N (Ho - Hs)^2 / Hs^2 = 1.
    {"OneHeterozygote",
     joined({{{"P1", 'R'}}, repeated("P1", 'N', 1), repeated("P2", 'N', 2)}),
     {{"n_pops", "1"},
      {"n", "1"},
      {"n_alleles", "2"},
      {"fis", "-1"},
      {"f", "NA"},
      {"fst", "NA"},
      {"ho", "1"},
      {"hs", "0.5"},
      {"hs_within", "0.5"},
      {"wc_a", "NA"},
      {"wc_b", "NA"},
      {"wc_c", "1"},
      {"p_exact_combined", "1"},
      {"n_pops_tested", "1"},
      {"mlog10_p_combined", "0"}},
     {{{"n", "1"},
       {"n_missing", "1"},
       {"n_alleles", "2"},
       {"freq_a", "0.5"},
       {"freq_c", "0"},
       {"freq_g", "0.5"},
       {"freq_t", "0"},
       {"freq_gap", "0"},
       {"genotypes", "R:1"},
       {"n_het", "1"},
       {"e_het", "0.5"},
       {"ho", "1"},
       {"hs", "0.5"},
       {"fis", "-1"},
       {"chi2", "1"},
       {"p_chi2", "0.31731050786291404"},
       {"p_exact", "1"},
       {"p_midp", "0.5"},
       {"p_deficit", "1"},
       {"p_excess", "1"},
       {"p_method", "exact"},
       {"p_se", "0"},
       {"mlog10_p_exact", "0"}}}},
    // Fixed for different alleles, one individual each: Hs 1/2 pooled, 0
    // within; nbar = 1 leaves Weir & Cockerham's a and b undefined.
    {"OneIndividualPerPopulation",
     {{"P1", 'A'}, {"P2", 'T'}},
     {{"n_pops", "2"},
      {"n", "2"},
      {"n_alleles", "2"},
      {"fis", "NA"},
      {"f", "NA"},
      {"fst", "NA"},
      {"ho", "0"},
      {"hs", "0.5"},
      {"hs_within", "0"},
      {"wc_a", "NA"},
      {"wc_b", "NA"},
      {"wc_c", "0"},
      {"p_exact_combined", "NA"},
      {"n_pops_tested", "0"},
      {"mlog10_p_combined", "NA"}},
     {fixedPopulation("1", "0", 'A'), fixedPopulation("1", "0", 'T')}},
    // Two populations of 2 and 3: weights 2/5 and 3/5, Pbar(a) = 2/5 * 3/4 +
    // 3/5 * 1/6 = 2/5, and the fractions below.
    {"TwoAllelesUnevenPopulations",
     {{"P1", 'A'}, {"P1", 'R'}, {"P2", 'G'}, {"P2", 'G'}, {"P2", 'R'}},
     {{"n_pops", "2"},
      {"n", "5"},
      {"n_alleles", "2"},
      {"fis", "-0.26315789473684210"} /* -5/19 */,
      {"f", "-0.014084507042253521"} /* -1/71 */,
      {"fst", "0.39660056657223797"} /* 140/353 */,
      {"ho", "0.4"},
      {"hs", "0.48"},
      {"hs_within", "0.31666666666666667"} /* 19/60 */,
      {"wc_a", "0.25925925925925926"} /* 7/27 */,
      {"wc_b", "-0.0055555555555555556"} /* -1/180 */,
      {"wc_c", "0.4"},
      {"p_exact_combined", "1"},
      {"n_pops_tested", "2"},
      {"mlog10_p_combined", "0"}},
     {{{"n", "2"},
       {"n_missing", "0"},
       {"n_alleles", "2"},
       {"freq_a", "0.75"},
       {"freq_c", "0"},
       {"freq_g", "0.25"},
       {"freq_t", "0"},
       {"freq_gap", "0"},
       {"genotypes", "A:1,R:1"},
       {"n_het", "1"},
       {"e_het", "0.75"},
       {"ho", "0.5"},
       {"hs", "0.375"},
       {"fis", "-0.33333333333333333"},
       {"chi2", "0.22222222222222222"},
       {"p_chi2", "0.63735188823393709"},
       {"p_exact", "1"},
       {"p_midp", "0.5"},
       {"p_deficit", "1"},
       {"p_excess", "1"},
       {"p_method", "exact"},
       {"p_se", "0"},
       {"mlog10_p_exact", "0"}},
      {{"n", "3"},
       {"n_missing", "0"},
       {"n_alleles", "2"},
       {"freq_a", "0.16666666666666667"},
       {"freq_c", "0"},
       {"freq_g", "0.83333333333333333"},
       {"freq_t", "0"},
       {"freq_gap", "0"},
       {"genotypes", "G:2,R:1"},
       {"n_het", "1"},
       {"e_het", "0.83333333333333333"},
       {"ho", "0.33333333333333333"},
       {"hs", "0.27777777777777778"},
       {"fis", "-0.2"},
       {"chi2", "0.12"},
       {"p_chi2", "0.72903448953880401"},
       {"p_exact", "1"},
       {"p_midp", "0.5"},
       {"p_deficit", "1"},
       {"p_excess", "1"},
       {"p_method", "exact"},
       {"p_se", "0"},
       {"mlog10_p_exact", "0"}}}},
};

// A number to 12 significant digits or better (the tables print the
// shortest text that reads back as the double), anything else exactly.
void expectField(const std::string& column, const std::string& expected, const std::string& actual) {
    char* end = nullptr;
    const double value = std::strtod(expected.c_str(), &end);
    if (expected.empty() || *end != '\0' || expected == "NA") {
        EXPECT_EQ(actual, expected) << column;
        return;
    }
    ASSERT_FALSE(actual == "NA") << column << " expected " << expected;
    EXPECT_NEAR(std::stod(actual), value, 1e-12 * std::max(1.0, std::fabs(value))) << column;
    if (value == 0.0) {
        EXPECT_EQ(actual, "0") << column;  // exactly 0, not a rounding of it
    }
}

// Every field a row holds: those the case names as it names them, the others
// printed as something a reader of the table can take (NA, a finite number,
// a word).
void expectFields(const Fields& expected, const Row& actual) {
    for (const auto& [column, value] : expected) {
        const auto field = actual.find(column);
        if (field == actual.end()) {
            ADD_FAILURE() << "the table has no column " << column;
            continue;
        }
        expectField(column, value, field->second);
    }
    for (const auto& [column, value] : actual) {
        if (expected.contains(column)) continue;
        EXPECT_FALSE(value.empty()) << column;
        char* end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        if (*end == '\0' && !value.empty()) {
            EXPECT_TRUE(std::isfinite(number)) << column << " " << value;
        }
    }
}

class EdgeSites : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EdgeSites, EveryColumnOfBothTables) {
    const EdgeCase& c = GetParam();
    TempDir dir;
    std::string sample = "edges\n" + std::to_string(c.individuals.size()) + " 1\n7\n";
    for (const auto& [pop, symbol] : c.individuals) sample += pop + " " + symbol + "\n";
    testing::writeFile(dir.file("sample.txt"), sample);
    const CliRun run = cli({dir.file("sample.txt"), "-q", "-t", dir.file("pops.tsv"), "-s", dir.file("sites.tsv")});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<Row> sites = rowsOf(readFile(dir.file("sites.tsv")));
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(sites[0].at("site"), "7");
    expectFields(c.site, sites[0]);

    const std::vector<Row> pops = rowsOf(readFile(dir.file("pops.tsv")));
    ASSERT_EQ(pops.size(), c.pops.size());
    for (std::size_t p = 0; p < pops.size(); ++p) {
        SCOPED_TRACE(pops[p].at("pop"));
        expectFields(c.pops[p], pops[p]);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EdgeSites, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

std::string reportOf(const TempDir& dir, const std::string& sample) {
    testing::writeFile(dir.file("sample.txt"), sample);
    const CliRun run = cli({dir.file("sample.txt"), "-q", "-o", dir.file("report.txt")});
    EXPECT_EQ(run.status, 0) << run.err;
    return readFile(dir.file("report.txt"));
}

std::string overallLineOf(const std::string& report) {
    const std::size_t at = report.find("Overall:");
    if (at == std::string::npos) return "";
    return report.substr(at, report.find('\n', at) - at);
}

// Site 2 is genotyped in one individual of each population: its f is 0 / 0
// (printed nan on its line) and is left out of the overall f, which is site
// 1's alone. Its Fis is not estimable either (Hs = 0).
TEST(OverallEstimates, LeaveOutASiteWhoseFIsNotEstimable) {
    TempDir dir;
    const std::string report = reportOf(dir, "t\n4 2\n1 2\nP AA\nP RN\nQ GA\nQ GN\n");
    EXPECT_NE(report.find("Segsite:   2   9999.0000       nan    0.0000    0.0000\n"), std::string::npos) << report;
    EXPECT_EQ(overallLineOf(report), "Overall:       -0.3333    0.0000");
}

// The bundled example with one more site, genotyped in its first individual
// only: homozygous, that site has neither Fis nor f and the overall line is
// the example's; heterozygous, its Fis (-1) is estimable and enters, its f
// still is not.
TEST(OverallEstimates, ASparseSiteLeavesTheExamplesOverallF) {
    const std::string example = readFile(std::string(NUVEX_SOURCE_DIR) + "/examples/hapmap-chr10-100.txt");
    std::istringstream lines(example);
    std::string title, sizes, labels;
    std::getline(lines, title);
    std::getline(lines, sizes);
    std::getline(lines, labels);
    ASSERT_EQ(sizes, "1000 100");
    const auto withSite = [&](char first) {
        std::string sample = title + "\n1000 101\n" + labels + " 999999\n";
        std::istringstream rows(example.substr(title.size() + sizes.size() + labels.size() + 3));
        char symbol = first;
        for (std::string row; std::getline(rows, row);) {
            sample += row + symbol + "\n";
            symbol = 'N';
        }
        return sample;
    };
    TempDir dir;
    const std::string expected = overallLineOf(reportOf(dir, example));
    ASSERT_EQ(expected, "Overall:       -0.0134   -0.0124");
    EXPECT_EQ(overallLineOf(reportOf(dir, withSite('A'))), expected);
    const std::string heterozygous = overallLineOf(reportOf(dir, withSite('R')));
    EXPECT_EQ(heterozygous.substr(heterozygous.size() - 7), "-0.0124") << heterozygous;
    EXPECT_NE(heterozygous, expected);
}

}  // namespace
}  // namespace nuvex
