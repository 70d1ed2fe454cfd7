/*
 * Runs the command line in-process to check the counts file that `--counts` writes and that a
 * later run can take as its input. Each test works in a temporary directory, builds an argument
 * list, calls `cli`, then looks at the exit status, the error text or the files left behind. The
 * tests cover the round trip from input to counts to the same outputs, the exact header text, the
 * warning about an unused population map, and the refusal of damaged or truncated files. A counts
 * file has to be written, or its text built by `countsText`, before a run can read it.
 */
#include <gtest/gtest.h>

#include <htslib/bgzf.h>
#include <sstream>

#include "driver/command_line_run.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

struct CliRun {
    int status;
    std::string err;
};

// Standard input is empty and standard output is dropped, so a test sees a run through its status,
// its error text and the files it names in `args`.
CliRun cli(const std::vector<std::string>& args) {
    std::istringstream in;
    std::ostringstream out, err;
    const int status = runCommandLine(args, in, out, err);
    return {status, err.str()};
}

const std::string kGolden = std::string(NUVEX_SOURCE_DIR) + "/tests/data/golden.txt";
const std::string kVcf = std::string(NUVEX_SOURCE_DIR) + "/examples/hapmap-chr10-100.vcf";
const std::string kPopmap = std::string(NUVEX_SOURCE_DIR) + "/examples/hapmap-chr10.popmap";

// A report without its line of the time it was written.
std::string untimed(const std::string& report) {
    const std::size_t at = report.find("Analysis completed on: ");
    if (at == std::string::npos) return report;
    // The search for the newline starts at `at`, so it finds the end of the time line itself, and
    // the + 1 drops that newline too: "x\nAnalysis completed on: T\ny" becomes "x\ny". Without
    // this, two runs at different times could not be compared as text.
    return report.substr(0, at) + report.substr(report.find('\n', at) + 1);
}

// Reads block by block until `bgzf_read` returns 0 at the end or a negative number on an error. A
// failed open gives an empty text and a read error gives the text up to it; neither is reported
// here, so it can show only in the caller's comparison.
std::string gunzip(const std::string& path) {
    BGZF* in = bgzf_open(path.c_str(), "r");
    if (in == nullptr) return {};
    std::string text;
    char buffer[4096];
    ssize_t n;
    while ((n = bgzf_read(in, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
    bgzf_close(in);
    return text;
}

// The outputs of a run in `dir` under the names `stem`.*, the report untimed.
struct Outputs {
    std::string report, pops, sites;
};

// The three file names must stay the same as those `outputArgs` passes to the run.
Outputs outputsOf(const std::string& dir, const std::string& stem) {
    return {untimed(readFile(dir + "/" + stem + ".txt")), readFile(dir + "/" + stem + ".pops.tsv"),
            readFile(dir + "/" + stem + ".sites.tsv")};
}

std::vector<std::string> outputArgs(const std::string& dir, const std::string& stem) {
    return {"-o", dir + "/" + stem + ".txt", "-t", dir + "/" + stem + ".pops.tsv", "-s", dir + "/" + stem + ".sites.tsv"};
}

// These are EXPECT checks, so a difference in the report does not hide one in the tables; `what`
// names the case in the failure message.
void expectSameOutputs(const Outputs& a, const Outputs& b, const std::string& what) {
    EXPECT_EQ(a.report, b.report) << what;
    EXPECT_EQ(a.pops, b.pops) << what;
    EXPECT_EQ(a.sites, b.sites) << what;
}

// The first run reads the real input and writes both its outputs and the counts; the second reads
// those counts alone, and both sets of outputs must agree. The cases vary the thread count and
// compression, and one title holds a real tab and a backslash, which a tab-separated file must
// carry through unchanged.
TEST(Counts, ReadBackTheyGiveTheOutputsOfTheRunThatWroteThem) {
    const struct {
        const char* name;
        std::vector<std::string> input;
        const char* counts;
        const char* threads;
    } cases[] = {
        {"sample file, plain", {kGolden}, "c.tsv", "1"},
        {"sample file, compressed", {kGolden}, "c.tsv.gz", "3"},
        {"VCF, compressed", {kVcf, "--popmap", kPopmap}, "c.gz", "4"},
        {"VCF with a title, plain", {kVcf, "--popmap", kPopmap, "--title", "a\ttabbed \\ title"}, "c.tsv", "2"},
    };
    for (const auto& c : cases) {
        // A new directory for each case lets the stems `whole` and `again` be reused without
        // finding files of the case before.
        TempDir dir;
        const std::string d = dir.path().string();
        std::vector<std::string> args = c.input;
        for (const std::string& a : outputArgs(d, "whole")) args.push_back(a);
        args.insert(args.end(), {"--counts", d + "/" + c.counts, "--threads", c.threads, "-q"});
        ASSERT_EQ(cli(args).status, 0) << c.name;
        // The counts file takes the place of the input. No `--popmap` is passed, even for the VCF
        // cases, because the populations come from the counts file.
        std::vector<std::string> again = {d + "/" + c.counts, "-q"};
        for (const std::string& a : outputArgs(d, "again")) again.push_back(a);
        const CliRun r = cli(again);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        expectSameOutputs(outputsOf(d, "whole"), outputsOf(d, "again"), c.name);
        // Written again from the counts, the counts are the same bytes.
        again.push_back("--counts");
        again.push_back(d + "/again.counts");
        ASSERT_EQ(cli(again).status, 0) << c.name;
        // The copy in `again.counts` is plain text, so a first file ending in .gz is unpacked
        // before the two are compared.
        const std::string first = std::string(c.counts).ends_with(".gz") ? gunzip(d + "/" + c.counts) : readFile(d + "/" + c.counts);
        EXPECT_EQ(first, readFile(d + "/again.counts")) << c.name;
    }
}

TEST(Counts, TheFileHoldsPopulationsSitesAndCounts) {
    TempDir dir;
    const std::string counts = (dir.path() / "c.tsv").string();
    ASSERT_EQ(cli({kGolden, "--counts", counts, "-q"}).status, 0);
    const std::string text = readFile(counts);
    // The inner search finds the header line and the outer one its end, so everything up to the
    // header is compared and the rows are left out. The tab in "site\t" matters: the title
    // contains "sites", which a search for "site" alone would hit first.
    EXPECT_EQ(text.substr(0, text.find('\n', text.find("site\t"))),
              "##nuvex-counts\t1\n#title\tGolden sample: three populations, six sites\n#population\t1\tP1\t3\n"
              "#population\t2\tP2\t3\n#population\t3\tP3\t3\n"
              "site\tgenotypes_1\tmissing_1\tgenotypes_2\tmissing_2\tgenotypes_3\tmissing_3");
    // Only the counts: no report is written for a run that asks for none.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "-"));
}

TEST(Counts, AMapGivenInVainSaysWhereThePopulationsComeFrom) {
    TempDir dir;
    const std::string counts = (dir.path() / "c.tsv").string();
    // This counts file serves as the input of the second case below.
    ASSERT_EQ(cli({kGolden, "--counts", counts, "-q"}).status, 0);
    const struct {
        const char* name;
        std::string input;
        const char* why;
    } cases[] = {
        {"sample file", kGolden, "a sample file's populations come from its labels"},
        {"counts file", counts, "a counts file holds the populations it was written with"},
    };
    for (const auto& c : cases) {
        const CliRun r = cli({c.input, "--popmap", kPopmap, "-o", (dir.path() / "r.txt").string()});
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_NE(r.err.find(std::string("the population map is not used: ") + c.why), std::string::npos) << c.name << ": " << r.err;
    }
}

// A counts file of two populations of 3 and 2 individuals, rows as given.
std::string countsText(const std::string& rows, const std::string& version = "1") {
    return "##nuvex-counts\t" + version + "\n#title\tT\n#population\t1\tP1\t3\n#population\t2\tP2\t2\n" +
           "site\tgenotypes_1\tmissing_1\tgenotypes_2\tmissing_2\n" + rows;
}

// Each text breaks one rule of the format. For example, A:2 with 0 missing gives 2 for a
// population of 3, while A:3,R:1 gives 4; R:1,A:2 adds up to 3 but is refused for its order.
TEST(Counts, DamagedFilesAreRefusedWithTheirLineAndNothingIsReplaced) {
    const struct {
        const char* name;
        std::string text;
        const char* says;
    } cases[] = {
        {"other version", countsText("1\tA:3\t0\tC:2\t0\n", "2"), "line 1: it is of counts format version 2"},
        {"counts short of the population", countsText("1\tA:3\t0\tC:2\t0\n2\tA:2\t0\tC:2\t0\n"),
         "line 7: the counts of population 1 (2 genotyped, 0 missing) do not add up to its 3 individuals"},
        {"counts past the population", countsText("1\tA:3,R:1\t0\tC:2\t0\n"), "line 6: the counts of population 1"},
        {"row cut short", countsText("1\tA:3\t0\tC:2"), "line 6: the row ends before the counts of population 2"},
        {"unknown symbol", countsText("1\tA:2,Z:1\t0\tC:2\t0\n"), "line 6: the genotype count 'Z:1' of population 1"},
        {"symbols out of order", countsText("1\tR:1,A:2\t0\tC:2\t0\n"), "line 6: the genotype counts of population 1 are not in symbol order"},
        {"extra column", countsText("1\tA:3\t0\tC:2\t0\t9\n"), "line 6: the row has more columns"},
        {"label not a number", countsText("x\tA:3\t0\tC:2\t0\n"), "line 6: the site label 'x'"},
        {"no header line", "##nuvex-counts\t1\n#title\tT\n#population\t1\tP1\t3\n", "line 4: the file ends before its header line"},
        {"header of other populations", countsText("").replace(countsText("").find("\tmissing_2"), 10, ""),
         "line 5: the header line is not that of 2 populations"},
        {"populations out of order", "##nuvex-counts\t1\n#title\tT\n#population\t2\tP1\t3\nsite\n",
         "line 3: population 2 where population 1 was due"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string input = (dir.path() / "in.counts").string();
        const std::string report = (dir.path() / "r.txt").string();
        writeFile(input, c.text);
        // The report exists before the run, so finding its old text afterwards shows that a
        // refused input did not overwrite it.
        writeFile(report, "old report\n");
        const CliRun r = cli({input, "-o", report});
        EXPECT_EQ(r.status, 1) << c.name;
        // Some expected texts are only the beginning of the message, so it is searched for rather
        // than compared whole.
        EXPECT_NE(r.err.find("The file " + input + " is not a valid counts file: " + c.says), std::string::npos)
            << c.name << ": " << r.err;
        EXPECT_EQ(readFile(report), "old report\n") << c.name;
    }
}

// BGZF ends with an empty block of 28 bytes. Removing just that leaves all the data blocks whole,
// so the missing end marker is the only sign of the cut; keeping half the bytes damages the data
// itself.
TEST(Counts, ACompressedFileCutShortIsRefused) {
    TempDir dir;
    const std::string d = dir.path().string();
    ASSERT_EQ(cli({kVcf, "--popmap", kPopmap, "--counts", d + "/c.gz", "-q"}).status, 0);
    const std::string whole = readFile(d + "/c.gz");
    // Without its end-of-file block, and cut inside its first block.
    for (const std::size_t keep : {whole.size() - 28, whole.size() / 2}) {
        writeFile(d + "/cut.gz", whole.substr(0, keep));
        // Both cuts share one directory, so the old report is written anew for each.
        writeFile(d + "/r.txt", "old\n");
        const CliRun r = cli({d + "/cut.gz", "-o", d + "/r.txt"});
        EXPECT_EQ(r.status, 1) << keep;
        EXPECT_NE(r.err.find("cut.gz is not a valid counts file"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("cut short"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(d + "/r.txt"), "old\n");
    }
}

}  // namespace
}  // namespace nuvex
