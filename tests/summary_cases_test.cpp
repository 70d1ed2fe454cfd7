// The population summary as a user meets it on the command line: the label
// of its pooled row, intervals that would mean nothing given as NA with a
// note saying why, and the settings it records, as a table of runs with the
// status, the words and the values each gives.

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "command_line_in_process.h"
#include "input/population_map.h"
#include "report/tables/summary_table.h"
#include "stats/summary/population_summary.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::cli;
using testing::CliRun;
using testing::readFile;
using testing::Row;
using testing::rowsOf;
using testing::TempDir;
using testing::writeFile;

// The block counts in the cases below follow from these 100 sites, so a change to the example file
// changes the expected words.
const std::string kVcf = std::string(NUVEX_SOURCE_DIR) + "/examples/hapmap-chr10-100.vcf";  // 100 sites
const std::string kPopmap = std::string(NUVEX_SOURCE_DIR) + "/examples/hapmap-chr10.popmap";
const std::string kGolden = std::string(NUVEX_SOURCE_DIR) + "/tests/data/golden.txt";  // 6 sites, 3 populations

struct SummaryRun {
    int status = 0;
    std::string err;
    // Populations come first and the pooled row last, which the tests rely on.
    std::vector<Row> rows;  // by column name
};

// Takes the arguments by value because it appends the output option to them. The table is parsed
// before returning, so a second run in the same directory can overwrite the file without touching
// earlier results. Callers check status before they use the rows.
SummaryRun runSummary(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.end(), {"--summary", dir.file("summary.tsv")});
    const CliRun run = cli(args);
    return {run.status, run.err, rowsOf(readFile(dir.file("summary.tsv")))};
}

// A value expected in the first row (a population) and the last (pooled):
// its text, or "number" for any value but NA.
struct Value {
    const char* column;
    const char* first;
    const char* pooled;
};

struct Case {
    const char* name;
    std::vector<std::string> args;
    // Each of these must appear in the messages, and none of errLacks may. An errLacks of "NA"
    // checks that a run with usable intervals, or with none asked for, says nothing about them.
    std::vector<const char*> errHas;
    std::vector<const char*> errLacks;
    std::vector<Value> values;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Only the intervals are withheld; the estimates fis and f must still be given.
const std::vector<Value> kIntervalsNa = {{"fis_lo", "NA", "NA"},   {"fis_hi", "NA", "NA"}, {"f_lo", "NA", "NA"},
                                         {"f_hi", "NA", "NA"},     {"fst_lo", "NA", "NA"}, {"fis", "number", "number"},
                                         {"f", "number", "number"}};
// A population's row has no Fst, so its fst_lo is NA even when the other intervals are given.
const std::vector<Value> kIntervalsGiven = {
    {"fis_lo", "number", "number"}, {"f_hi", "number", "number"}, {"fst_lo", "NA", "number"}};

// Works on a copy, so the shared lists stay as they are. Added values join the list and do not
// replace an entry for the same column.
std::vector<Value> with(std::vector<Value> values, std::initializer_list<Value> more) {
    values.insert(values.end(), more);
    return values;
}

class SummaryCases : public ::testing::TestWithParam<Case> {};

TEST_P(SummaryCases, StatusWordsAndValues) {
    const Case& c = GetParam();
    TempDir dir;
    const SummaryRun run = runSummary(dir, c.args);
    // Withheld intervals are not a failure: the run still succeeds and writes its table.
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_GE(run.rows.size(), 2u);
    for (const char* words : c.errHas) EXPECT_NE(run.err.find(words), std::string::npos) << words << "\n" << run.err;
    for (const char* words : c.errLacks) EXPECT_EQ(run.err.find(words), std::string::npos) << words << "\n" << run.err;
    for (const Value& v : c.values) {
        // Only the outer rows are checked; populations between the first and the pooled row are
        // passed over.
        for (const auto& [row, expected] : {std::pair{&run.rows.front(), v.first}, std::pair{&run.rows.back(), v.pooled}}) {
            const std::string& got = row->at(v.column);
            // Wrapping the expected text in a string makes this compare characters and not
            // pointers.
            if (std::string(expected) == "number") {
                EXPECT_NE(got, "NA") << v.column << " of " << row->at("pop");
            } else {
                EXPECT_EQ(got, expected) << v.column << " of " << row->at("pop");
            }
        }
    }
}

// The cases sit on both sides of two limits, 100 replicates and 20 blocks. Blocks are counted
// rounding up: 100 sites in blocks of 5 make 20, and in blocks of 6 make 16 full ones and one of
// 4, so 17. At a block of 1 no smaller block exists, so the advice changes to more sites. With
// --bootstrap 0 nothing is said, even though blocks of 7 make only 15. The largest seed is 2^64 -
// 1, so its sixteen hex digits are all f.
INSTANTIATE_TEST_SUITE_P(
    Intervals, SummaryCases,
    ::testing::Values(Case{"TheDefaultsGiveIntervalsAndRecordTheSettings",
                           {kVcf, "--popmap", kPopmap},
                           {},
                           {"NA"},
                           with(kIntervalsGiven, {{"bootstrap", "1000", "1000"},
                                                  {"block", "1", "1"},
                                                  {"seed", "0x6e75_7665_7848_5745", "0x6e75_7665_7848_5745"}})},
                      Case{"FewerThanAHundredReplicates",
                           {kVcf, "--popmap", kPopmap, "--bootstrap", "99"},
                           {"the summary's intervals are NA: --bootstrap 99 is fewer than the 100 replicates"},
                           {},
                           with(kIntervalsNa, {{"bootstrap", "99", "99"}})},
                      Case{"OneReplicate",
                           {kVcf, "--popmap", kPopmap, "--bootstrap", "1"},
                           {"--bootstrap 1 is fewer than the 100 replicates"},
                           {},
                           kIntervalsNa},
                      Case{
                          "AHundredReplicates", {kVcf, "--popmap", kPopmap, "--bootstrap", "100"}, {}, {"NA"}, kIntervalsGiven},
                      Case{"NoReplicatesAskedForSaysNothing",
                           {kVcf, "--popmap", kPopmap, "--bootstrap", "0", "--block", "7"},
                           {},
                           {"NA"},
                           with(kIntervalsNa, {{"bootstrap", "0", "0"}, {"block", "7", "7"}})},
                      Case{"TwentyBlocks",
                           {kVcf, "--popmap", kPopmap, "--block", "5"},
                           {},
                           {"NA"},
                           with(kIntervalsGiven, {{"block", "5", "5"}})},
                      Case{"SeventeenBlocks",
                           {kVcf, "--popmap", kPopmap, "--block", "6"},
                           {"the summary's intervals are NA: the sites make 17 blocks of 6 sites, fewer than the 20",
                            "(a smaller --block makes more)"},
                           {},
                           with(kIntervalsNa, {{"block", "6", "6"}})},
                      Case{"ABlockAsLongAsTheSites",
                           {kVcf, "--popmap", kPopmap, "--block", "100"},
                           {"the sites make 1 block of 100 sites, fewer than the 20"},
                           {},
                           kIntervalsNa},
                      Case{"TooFewSitesForBlocksOfOne",
                           {kGolden},
                           {"the sites make 6 blocks of 1 site, fewer than the 20", "(more sites are needed)"},
                           {"--block makes more"},
                           kIntervalsNa},
                      Case{"TheLargestSeed",
                           {kVcf, "--popmap", kPopmap, "--seed", "18446744073709551615", "--bootstrap", "100"},
                           {},
                           {},
                           {{"seed", "0xffff_ffff_ffff_ffff", "0xffff_ffff_ffff_ffff"}}},
                      Case{"ASmallSeedKeepsItsLeadingZeros",
                           {kVcf, "--popmap", kPopmap, "--seed", "1", "--bootstrap", "100"},
                           {},
                           {},
                           {{"seed", "0x0000_0000_0000_0001", "0x0000_0000_0000_0001"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a map every sample is in one population, "all": the pooled row
// has a name of its own. With one population its f is that population's,
// to the bit; its fis weighs the sites by their Hs and so differs.
TEST(SummaryLabels, ThePooledRowIsNeverAPopulation) {
    TempDir dir;
    const SummaryRun alone = runSummary(dir, {kVcf, "--bootstrap", "100"});
    ASSERT_EQ(alone.status, 0) << alone.err;
    // One row for the single population and one pooled row, although both describe the same
    // samples.
    ASSERT_EQ(alone.rows.size(), 2u);
    EXPECT_EQ(alone.rows[0].at("pop"), kSinglePopulationLabel);
    EXPECT_EQ(alone.rows[1].at("pop"), kPooledLabel);
    // The values are compared as printed text, so this also needs both rows to be written in the
    // same format.
    EXPECT_EQ(alone.rows[0].at("f"), alone.rows[1].at("f"));
    EXPECT_NE(alone.rows[0].at("fis"), alone.rows[1].at("fis"));
    EXPECT_EQ(alone.rows[0].at("fst"), "NA");

    // A map may name a population "all" too.
    std::istringstream given(readFile(kPopmap));
    // The loop below copies the example map as sample and population pairs, renaming CEU to "all"
    // and leaving other names alone. The label used when there is no map then names a real
    // population.
    std::string map, sample, population;
    while (given >> sample >> population) map += sample + "\t" + (population == "CEU" ? "all" : population) + "\n";
    writeFile(dir.file("map.txt"), map);
    const SummaryRun mapped = runSummary(dir, {kVcf, "--popmap", dir.file("map.txt"), "--bootstrap", "100"});
    ASSERT_EQ(mapped.status, 0) << mapped.err;
    ASSERT_EQ(mapped.rows.size(), 3u);
    // Byte order would put ASN before "all", so the rows are not simply sorted by label.
    EXPECT_EQ(mapped.rows[0].at("pop"), "all");
    EXPECT_EQ(mapped.rows[1].at("pop"), "ASN");
    EXPECT_EQ(mapped.rows[2].at("pop"), kPooledLabel);

    // ... but never the pooled row's label: it holds a blank, where a map
    // ends a field.
    std::istringstream withPooled(std::string("NA06984\t") + kPooledLabel + "\n");
    // Only the presence of an error is checked here, not its wording.
    EXPECT_TRUE(readPopulationMap(withPooled).error);
}

}  // namespace
}  // namespace nuvex
