// Sites at the edges of what the statistics can say, through the command
// line: one allele over uneven populations, one population, one genotyped
// individual, none. Every column of both tables is written out from exact
// fractions; and the report's overall Fis and f, which leave out the sites
// whose own value is not estimable.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "driver/command_line_run.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::readFile;
using testing::Row;
using testing::rowsOf;
using testing::TempDir;

struct EdgeCase {
    const char* name;
    // The sample file's individuals at its one site, labelled 7: population
    // and genotype symbol.
    std::vector<std::pair<std::string, char>> individuals;
    // From n_pops on.
    std::vector<std::string> site;
    // From n on, one row per genotyped population, in order.
    std::vector<std::vector<std::string>> pops;
};

using testing::PrintTo;

const std::vector<std::string> kSiteColumns = {"n_pops", "n",       "n_alleles", "fis",  "f",
                                               "fst",    "ho",      "hs",        "hs_within",
                                               "wc_a",   "wc_b",    "wc_c",      "p_exact_combined",
                                               "n_pops_tested",     "mlog10_p_combined"};
const std::vector<std::string> kPopColumns = {"n",        "n_missing", "n_alleles", "freq_a",    "freq_c", "freq_g",
                                              "freq_t",   "freq_gap",  "genotypes", "n_het",     "e_het",  "ho",
                                              "hs",       "fis",       "chi2",      "p_chi2",    "p_exact", "p_midp",
                                              "p_deficit", "p_excess", "p_method",  "p_se",      "mlog10_p_exact"};

// A population with one allele has a single possible table: every p is 1,
// its mid-p too, and an enumerated test has no standard error.
std::vector<std::string> fixedPopulation(const std::string& n, const std::string& missing, char allele) {
    std::vector<std::string> row = {n, missing, "1", "0", "0", "0", "0", "0"};
    row[3 + std::string("ACGT").find(allele)] = "1";
    row.push_back(std::string(1, allele) + ":" + n);
    for (const char* value : {"0", "0", "0", "0", "NA", "NA", "NA", "1", "1", "1", "1", "exact", "0", "0"}) {
        row.push_back(value);
    }
    return row;
}

// Nothing varies at a site with one allele: hs and the variance components
// are exactly 0, fis, f and fst not estimable, and no population is tested.
std::vector<std::string> monomorphicSite(const std::string& pops, const std::string& n) {
    return {pops, n, "1", "NA", "NA", "NA", "0", "0", "0", "0", "0", "0", "NA", "0", "NA"};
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
     {"0", "0", "0", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "NA", "0", "NA"},
     {}},
    // One heterozygote: Fis = 1 - 1 / (1/2); Weir & Cockerham's components
    // within populations divide by nbar - 1 = 0, among them by r - 1 = 0.
    // Its only possible table has p 1, mid-p 1/2; chi2 = N (Ho - Hs)^2 / Hs^2 = 1.
    {"OneHeterozygote",
     joined({{{"P1", 'R'}}, repeated("P1", 'N', 1), repeated("P2", 'N', 2)}),
     {"1", "1", "2", "-1", "NA", "NA", "1", "0.5", "0.5", "NA", "NA", "1", "1", "1", "0"},
     {{"1", "1", "2", "0.5", "0", "0.5", "0", "0", "R:1", "1", "0.5", "1", "0.5", "-1", "1", "0.31731050786291404", "1",
       "0.5", "1", "1", "exact", "0", "0"}}},
    // Fixed for different alleles, one individual each: Hs 1/2 pooled, 0
    // within; nbar = 1 leaves Weir & Cockerham's a and b undefined.
    {"OneIndividualPerPopulation",
     {{"P1", 'A'}, {"P2", 'T'}},
     {"2", "2", "2", "NA", "NA", "NA", "0", "0.5", "0", "NA", "NA", "0", "NA", "0", "NA"},
     {fixedPopulation("1", "0", 'A'), fixedPopulation("1", "0", 'T')}},
    // Two populations of 2 and 3: weights 2/5 and 3/5, Pbar(a) = 2/5 * 3/4 +
    // 3/5 * 1/6 = 2/5, and the fractions below.
    {"TwoAllelesUnevenPopulations",
     {{"P1", 'A'}, {"P1", 'R'}, {"P2", 'G'}, {"P2", 'G'}, {"P2", 'R'}},
     {"2", "5", "2", "-0.26315789473684210" /* -5/19 */, "-0.014084507042253521" /* -1/71 */,
      "0.39660056657223797" /* 140/353 */, "0.4", "0.48", "0.31666666666666667" /* 19/60 */,
      "0.25925925925925926" /* 7/27 */, "-0.0055555555555555556" /* -1/180 */, "0.4", "1", "2", "0"},
     {{"2", "0", "2", "0.75", "0", "0.25", "0", "0", "A:1,R:1", "1", "0.75", "0.5", "0.375", "-0.33333333333333333",
       "0.22222222222222222", "0.63735188823393709", "1", "0.5", "1", "1", "exact", "0", "0"},
      {"3", "0", "2", "0.16666666666666667", "0", "0.83333333333333333", "0", "0", "G:2,R:1", "1",
       "0.83333333333333333", "0.33333333333333333", "0.27777777777777778", "-0.2", "0.12", "0.72903448953880401", "1",
       "0.5", "1", "1", "exact", "0", "0"}}},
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

class EdgeSites : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(EdgeSites, EveryColumnOfBothTables) {
    const EdgeCase& c = GetParam();
    TempDir dir;
    std::string sample = "edges\n" + std::to_string(c.individuals.size()) + " 1\n7\n";
    for (const auto& [pop, symbol] : c.individuals) sample += pop + " " + symbol + "\n";
    testing::writeFile(dir.file("sample.txt"), sample);
    std::istringstream in;
    std::ostringstream out, err;
    ASSERT_EQ(runCommandLine({dir.file("sample.txt"), "-q", "-t", dir.file("pops.tsv"), "-s", dir.file("sites.tsv")},
                             in, out, err),
              0)
        << err.str();
    const std::vector<Row> sites = rowsOf(readFile(dir.file("sites.tsv")));
    ASSERT_EQ(sites.size(), 1u);
    EXPECT_EQ(sites[0].at("site"), "7");
    ASSERT_EQ(c.site.size(), kSiteColumns.size());
    for (std::size_t i = 0; i < kSiteColumns.size(); ++i) expectField(kSiteColumns[i], c.site[i], sites[0].at(kSiteColumns[i]));

    const std::vector<Row> pops = rowsOf(readFile(dir.file("pops.tsv")));
    ASSERT_EQ(pops.size(), c.pops.size());
    for (std::size_t p = 0; p < pops.size(); ++p) {
        SCOPED_TRACE(pops[p].at("pop"));
        ASSERT_EQ(c.pops[p].size(), kPopColumns.size());
        for (std::size_t i = 0; i < kPopColumns.size(); ++i) expectField(kPopColumns[i], c.pops[p][i], pops[p].at(kPopColumns[i]));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EdgeSites, ::testing::ValuesIn(kEdgeCases),
                         [](const ::testing::TestParamInfo<EdgeCase>& info) { return std::string(info.param.name); });

std::string reportOf(const TempDir& dir, const std::string& sample) {
    testing::writeFile(dir.file("sample.txt"), sample);
    std::istringstream in;
    std::ostringstream out, err;
    EXPECT_EQ(runCommandLine({dir.file("sample.txt"), "-q", "-o", dir.file("report.txt")}, in, out, err), 0) << err.str();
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
