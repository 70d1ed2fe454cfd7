// A count or a statistic that happens to be 9999 is a number like any other:
// the tables print it as itself, and the report prints it as it always has.
// Only what is not estimable (a zero denominator) prints NA in the tables
// and 9999.0000 in the report, and only what is not finite prints NA beside
// the report's nan.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run_program.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::readFile;
using testing::Row;
using testing::rowsOf;
using testing::runProgram;
using testing::TempDir;
using testing::writeFile;

// Individuals of one genotype at the sample's one site.
struct Individuals {
    std::string population;
    int count;
    char symbol;
};

std::string oneSiteSample(const std::vector<Individuals>& groups) {
    int total = 0;
    for (const Individuals& g : groups) total += g.count;
    std::string text = "one site\n" + std::to_string(total) + " 1\n1\n";
    for (const Individuals& g : groups) {
        for (int i = 0; i < g.count; ++i) text.append(g.population).append(" ").append(1, g.symbol).append("\n");
    }
    return text;
}

// The field of `column` in the row whose "pop" field (the site's label in
// the site table) is `key`.
std::string cellOf(const std::string& table, const std::string& key, const std::string& column) {
    for (const Row& row : rowsOf(table)) {
        const auto name = row.find(row.contains("pop") ? "pop" : "site");
        if (name == row.end() || name->second != key) continue;
        const auto field = row.find(column);
        return field == row.end() ? "<no column " + column + ">" : field->second;
    }
    return "<no row " + key + ">";
}

struct Cell {
    const char* table;  // "pops", "sites" or "summary"
    const char* row;    // the population, or the site's label
    const char* column;
    const char* value;
};

struct Case {
    const char* name;
    std::vector<Individuals> individuals;
    std::vector<Cell> cells;
    // Lines the report holds, as it printed them before the tables knew
    // "not estimable" apart from 9999.
    std::vector<std::string> reportLines;
};
using testing::PrintTo;

const Case kCases[] = {
    {"NineThousandNineHundredNinetyNineHeterozygotes",
     {{"P1", 9999, 'R'}, {"P1", 2, 'A'}},
     {{"pops", "P1", "genotypes", "A:2,R:9999"}, {"pops", "P1", "n_het", "9999"}, {"pops", "P1", "n", "10001"}},
     {"segsite   1:    2    0    0    0 9999    0    0    0    0    0    0    0    0    0    0     0.5001  0.0000  "
      "0.4999  0.0000  0.0000 9999.0000 5000.4998 -0.9996 9993.0032 ***\n"}},
    // 9,999 individuals: the chi-square and the mean sample size are both 9999.
    {"ChiSquareAndMeanSampleSizeOf9999",
     {{"P1", 640, 'A'}, {"P1", 9359, 'G'}},
     {{"pops", "P1", "chi2", "9999"},
      {"pops", "P1", "n_het", "0"},
      {"summary", "P1", "mean_n", "9999"},
      {"summary", "all populations", "mean_n", "9999"},
      {"sites", "1", "n", "9999"}},
     {"segsite   1:  640    0 9359    0    0    0    0    0    0    0    0    0    0    0    0     0.0640  0.0000  "
      "0.9360  0.0000  0.0000  0.0000 1198.0718  1.0000 9999.0000 ***\n",
      "Segsite:   1    1.0000    1.0000    0.0000    0.1198\n"}},
    {"ExpectedHeterozygotesOf9999",
     {{"P1", 9900, 'A'}, {"P1", 10100, 'G'}},
     {{"pops", "P1", "e_het", "9999"}, {"pops", "P1", "chi2", "20000.000000000004"}},
     {"segsite   1: 9900    010100    0    0    0    0    0    0    0    0    0    0    0    0     0.4950  0.0000  "
      "0.5050  0.0000  0.0000  0.0000 9999.0000  1.0000 20000.0000 ***\n"}},
    // A count is written whole, where the shortest form of the double would
    // be 1e+05.
    {"RoundCountOfHeterozygotesIsWhole",
     {{"P1", 100000, 'R'}},
     {{"pops", "P1", "n_het", "100000"}, {"pops", "P1", "genotypes", "R:100000"}},
     {" 0.5000  0.0000  0.5000  0.0000  0.0000 100000.0000 50000.0000 -1.0000 100000.0000 ***\n"}},
    // P1 is fixed: its Fis is not estimable and its chi-square 0 / 0; P2 has
    // no genotype, so no site to average its sample size over.
    {"NotEstimableAndNotFiniteStayNA",
     {{"P1", 5, 'A'}, {"P2", 3, 'N'}},
     {{"pops", "P1", "fis", "NA"},
      {"pops", "P1", "chi2", "NA"},
      {"pops", "P1", "n_het", "0"},
      {"pops", "P2", "n", "<no row P2>"},
      {"sites", "1", "fis", "NA"},
      {"sites", "1", "f", "NA"},
      {"sites", "1", "ho", "0"},
      {"summary", "P1", "mean_n", "5"},
      {"summary", "P2", "mean_n", "NA"},
      {"summary", "all populations", "mean_n", "5"}},
     {"Segsite:   1   9999.0000   9999.0000    0.0000    0.0000\n", "Overall:           nan       nan\n"}},
};

class NotEstimable : public ::testing::TestWithParam<Case> {};

TEST_P(NotEstimable, TablesPrintNumbersAndTheReportAsBefore) {
    const Case& c = GetParam();
    TempDir dir;
    writeFile(dir.file("sample.txt"), oneSiteSample(c.individuals));
    const auto run =
        runProgram("-q " + dir.file("sample.txt") + " -o " + dir.file("report.txt") + " -t " + dir.file("pops.tsv") + " -s " +
                   dir.file("sites.tsv") + " --summary " + dir.file("summary.tsv"));
    ASSERT_EQ(run.status, 0) << run.err;
    for (const Cell& cell : c.cells) {
        const std::string table = readFile(dir.file(std::string(cell.table) + ".tsv"));
        EXPECT_EQ(cellOf(table, cell.row, cell.column), cell.value) << cell.table << " " << cell.row << " " << cell.column;
    }
    const std::string report = readFile(dir.file("report.txt"));
    for (const std::string& line : c.reportLines) EXPECT_NE(report.find(line), std::string::npos) << line << report;
}

INSTANTIATE_TEST_SUITE_P(Tables, NotEstimable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nuvex
