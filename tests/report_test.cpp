/*
 * Checks the text of the report, down to its column widths and line ends, against expected
 * strings. One test takes the whole path, from the dialog's console input through a sample file to
 * a report on disk, and compares that with a stored report. The others analyse a short sample held
 * in memory and render one part of the report, or call the histogram and header writers directly.
 * Where a sample would not easily give the value wanted, a test sets it in the results before they
 * are rendered. Each test builds its own sample, so none depends on another having run.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

#include "driver/dialog.h"
#include "report/fixed/sections.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::analyse;
using testing::Analysis;
using testing::sampleText;

// The golden report's numbers were computed by a separate implementation of
// the formulas and checked by hand at several sites (fixed, multi-allelic,
// gap, missing, ungenotyped).
TEST(Report, GoldenSampleEndToEnd) {
    testing::TempDir dir;
    const std::string input = std::string(NUVEX_SOURCE_DIR) + "/tests/data/golden.txt";
    const std::string output = dir.file("report.txt");
    // The dialog reads its answers from this stream, one to a line: first the sample's path, then
    // the report's.
    std::istringstream console(input + "\n" + output + "\n");
    std::ostringstream out;
    DialogOptions options;
    // The report's header carries the time of the analysis, so a full comparison with a stored
    // file needs a fixed one.
    options.reportTime = testing::fixedReportTime();
    ASSERT_EQ(runDialog(console, out, options), 0) << out.str();
    EXPECT_EQ(testing::readFile(output), testing::readFile(std::string(NUVEX_SOURCE_DIR) + "/tests/data/golden-report.txt"));
}

// Shorthand that goes from sample text to the printed tables; the function of the same name in
// `testing` starts from a finished analysis.
std::string populationTables(const std::string& sample) { return testing::populationTables(analyse(sample)); }

TEST(Report, PopulationLineShowsTheSampleSizeInThreeColumns) {
    std::vector<std::pair<std::string, std::string>> five(5, {"Small", "R"});
    std::vector<std::pair<std::string, std::string>> many(120, {"Big", "R"});
    // The count is padded on the left to three columns, so 5 gains two blanks and 120 gains none.
    EXPECT_TRUE(populationTables(sampleText(five)).starts_with("\nPop: Small(  5)  "));
    EXPECT_TRUE(populationTables(sampleText(many)).starts_with("\nPop: Big(120)  "));
}

TEST(Report, RowOfTheAARGPopulation) {
    // R is the heterozygote A/G, so the four individuals carry 5 A and 3 G out of 8: 0.6250 and
    // 0.3750. One heterozygote is observed, and 4 x 2 x 0.625 x 0.375 = 1.8750 are expected. That
    // gives 1 - 1/1.875 = 0.4667, and 4 x (7/15)^2 = 0.8711.
    const std::string tables = populationTables("t\n4 1\n7\nP A\nP A\nP R\nP G\n");
    EXPECT_NE(tables.find("segsite   7:    2    0    1    0    1    0    0    0    0    0    0    0    0    0    0"
                          "     0.6250  0.0000  0.3750  0.0000  0.0000  1.0000  1.8750  0.4667   0.8711\n"),
              std::string::npos)
        << tables;
}

// Counts of every size print as "%5.0f" does: small ones, ones about the
// 4096 that rows copy from a table of fields, and ones too wide for 5 columns.
TEST(Report, CountColumnsMatchPrintfAtEverySize) {
    const int n = 100100;
    std::string text = "counts\n" + std::to_string(n) + " 2 1 2\n";
    for (int i = 0; i < n; ++i) {
        text += "P ";
        text += i < 100000 ? 'A' : 'R';
        // The limits give site 2 4097 G, 4096 C, 9 T, 10 M and 91888 W, which puts counts on both
        // sides of the table's edge. Site 1 has 100000 A, six digits in a five-column field, and
        // 100 R.
        text += i < 4097 ? 'G' : i < 8193 ? 'C' : i < 8202 ? 'T' : i < 8212 ? 'M' : 'W';
        text += '\n';
    }
    const std::string tables = populationTables(text);
    // Builds the start of a row with printf itself: the label, the fifteen counts and the blanks
    // after them. The frequencies that follow are not compared.
    const auto row = [](int site, std::initializer_list<int> counts) {
        char field[32];
        std::snprintf(field, sizeof field, "segsite %3i:", site);
        std::string out = field;
        for (const int count : counts) {
            std::snprintf(field, sizeof field, "%5.0f", static_cast<double>(count));
            out += field;
        }
        return out + "    ";
    };
    EXPECT_NE(tables.find(row(1, {100000, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})), std::string::npos) << tables;
    EXPECT_NE(tables.find(row(2, {0, 4096, 4097, 9, 0, 0, 10, 91888, 0, 0, 0, 0, 0, 0, 0})), std::string::npos) << tables;
}

TEST(Report, APopulationFixedEverywherePrintsItsHeaderAndNoRows) {
    const std::string tables = populationTables(sampleText({{"P", "AC"}, {"P", "AC"}}));
    EXPECT_EQ(tables.find("segsite"), std::string::npos);
    EXPECT_NE(tables.find("Pop: P(  2)"), std::string::npos);
    // The legend comes straight after the column heading, which shows that no row was printed
    // between them.
    EXPECT_NE(tables.find("Chi2 (prob)\n\n *      p < 0.05\n **\t    p < 0.01\n ***\tp < 0.001\n"), std::string::npos);
}

TEST(Report, SignificanceMarksUseGreaterOrEqual) {
    struct Case {
        double chi2;
        const char* tail;
    };
    // A value equal to a limit earns its mark: 3.841 gets one star, 3.8409 none. NaN compares
    // false with every number and so gets no star, while infinity is past all three limits.
    const Case cases[] = {{3.8409, "3.8409\n"},
                          {3.841, "3.8410 *\n"},
                          {6.635, "6.6350 **\n"},
                          {10.828, "10.8280 ***\n"},
                          {std::numeric_limits<double>::quiet_NaN(), "     nan\n"},
                          {std::numeric_limits<double>::infinity(), "     inf ***\n"}};
    for (const Case& c : cases) {
        // A and R differ, so the site varies and its row is printed; a fixed site would have no
        // row to check. The one cell's chi2 is then replaced by the case's value.
        Analysis a = analyse(sampleText({{"P", "A"}, {"P", "R"}}));
        a.pop.cells[0].chi2 = c.chi2;
        const std::string text = testing::populationTables(a);
        const std::size_t row = text.find("segsite");
        ASSERT_NE(row, std::string::npos);
        // The line keeps its newline, so each expected tail also shows that nothing follows the
        // mark.
        const std::string line = text.substr(row, text.find('\n', row) + 1 - row);
        EXPECT_TRUE(line.ends_with(c.tail)) << line;
    }
}

TEST(Report, PooledSectionsSkipAndPrintWhatTheyShould) {
    // Site 1: only a and g; site 2: fixed everywhere; site 3: not genotyped anywhere.
    const Analysis a = analyse(sampleText({{"P", "AAN"}, {"P", "RAN"}, {"P", "GAN"}, {"Q", "AAN"}}));
    const std::string text = testing::pooledSections(a);
    const std::size_t site1 = text.find("Segsite:   1\n");
    const std::size_t site2 = text.find("Segsite:   2\n");
    ASSERT_NE(site1, std::string::npos);
    ASSERT_NE(site2, std::string::npos);
    // Cut off at the next site's heading, so that the checks for missing bases see site 1 alone.
    const std::string block1 = text.substr(site1, site2 - site1);
    EXPECT_NE(block1.find("\na:  "), std::string::npos);
    EXPECT_NE(block1.find("\ng:  "), std::string::npos);
    EXPECT_EQ(block1.find("\nc:"), std::string::npos);
    EXPECT_EQ(block1.find("\nt:"), std::string::npos);
    EXPECT_EQ(block1.find("\n-:"), std::string::npos);
    EXPECT_TRUE(block1.ends_with("\n\n"));
    // Sites 2 and 3 keep their headings but have nothing under them.
    EXPECT_NE(text.find("Segsite:   2\n\nSegsite:   3\n\n\n***"), std::string::npos);
    // The fixed site prints 9999.0000 in the first two columns only; site 3, with no genotypes,
    // prints it in all four.
    EXPECT_NE(text.find("Segsite:   2   9999.0000   9999.0000    0.0000    0.0000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Segsite:   3   9999.0000   9999.0000   9999.0000   9999.0000\n"), std::string::npos);
}

TEST(Report, OverallRatiosThatAreNotFinitePrintAsNan) {
    // A single site fixed everywhere: both overall ratios are 0 / 0.
    const Analysis a = analyse(sampleText({{"P", "A"}, {"P", "A"}}));
    const std::string text = testing::pooledSections(a);
    EXPECT_NE(text.find("Overall:           nan       nan\n"), std::string::npos) << text;
}

TEST(Report, HistogramBins) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Bins are 0.1 wide and numbered from 1 at -1.0; 0 means no bin. A lower edge belongs to its
    // own bin, so -0.9 is in 2, but 1.0 joins 20 instead of opening a 21st. The value -1e-300 must
    // stay in 10, although adding 1 to it in a double gives exactly 1.0, as for zero.
    const struct {
        std::optional<double> value;  // empty: not estimable
        int bin;
    } cases[] = {{-1.0, 1},  {-0.95, 1}, {-0.9, 2},         {-0.1, 10},   {-1e-300, 10}, {0.0, 11},
                 {-0.0, 11}, {0.1, 12},  {0.4667, 15},      {0.5714, 16}, {0.95, 20},    {1.0, 20},
                 {1.05, 0},  {-1.2, 0},  {std::nullopt, 0}, {9999.0, 0},  {nan, 0},      {std::nextafter(-1.0, -2.0), 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(histogramBinOf(c.value), c.bin) << (c.value ? std::to_string(*c.value) : "not estimable");
    }

    // The first site counts in bin 15 for fis and 16 for f, the third in 20 and 1. The second has
    // no usable value and adds to neither column.
    std::vector<SiteStats> sites(3);
    sites[0].fis = 0.4667;
    sites[0].f = 0.5714;
    sites[1].fis.reset();
    sites[1].f = nan;
    sites[2].fis = 1.0;
    sites[2].f = -1.0;
    EstimateHistogram h;
    for (const SiteStats& site : sites) h.add(site);
    TextBuffer out;
    writeHistogram(out, h);
    const std::string text(out.text());
    EXPECT_NE(text.find("\n15\t  1\t  0\n16\t  0\t  1\n"), std::string::npos);
    EXPECT_NE(text.find("\n1\t  0\t  1\n2\t"), std::string::npos);
    EXPECT_NE(text.find("\n20\t  1\t  0\n**************\n\nHistogram ranges from -1.0 to 1.0 in 0.1 intervals"),
              std::string::npos);
    EXPECT_TRUE(text.ends_with("intervals"));
    const std::string head = "     Fis  F\n**************\n";
    const std::size_t first = text.find(head) + head.size();
    // Keeps just the rows between the two lines of stars, so that counting newlines counts bins,
    // empty ones included.
    const std::string rows = text.substr(first, text.find("**************\n\nHistogram") - first);
    const auto lines = std::count(rows.begin(), rows.end(), '\n');
    EXPECT_EQ(lines, kHistogramBins);
}

TEST(Report, HeaderKeepsTheTitleLineEndAndStampsTheTime) {
    // The title ends in CR LF, and the header must repeat both bytes before its own blank line.
    const Analysis a = analyse("My title\r\n1 1 1 P A\n");
    TextBuffer out;
    writeHeader(out, a.sample.title, testing::fixedReportTime());
    EXPECT_EQ(out.text(),
              "My title\r\n\nBraxtel-Nuvex\nNuvex 1.0.1 (beta)\nWritten by the Nuvex developers\n"
              "Analysis completed on: Fri Mar 05 09:07:03 2027\n\n");
}

}  // namespace
}  // namespace nuvex
