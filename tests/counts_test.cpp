/*
 * Checks the counts file that --counts writes and that a later run takes as its input: that it
 * gives the same outputs again, what its header and end line hold, which damaged texts are
 * refused, and which files may be merged. The tests run the program through cli() on files in a
 * TempDir and judge it by exit status, error text and the files it leaves. Input comes either from
 * an earlier run in the same test or from text built by countsText and countsV2, so a change to
 * the format's lines shifts the line numbers that the refusal cases expect. Two tests also call
 * bgzip and tabix through the shell, and one of them md5sum.
 */
#include <gtest/gtest.h>

#include <htslib/bgzf.h>
#include <sstream>

#include "command_line_in_process.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::readFile;
using testing::shell;
using testing::TempDir;
using testing::untimed;
using testing::writeFile;

using testing::cli;
using testing::CliRun;

// The paths start from the source directory the build passes in as a macro, so the tests find
// their inputs from whatever directory they are run in.
const std::string kGolden = std::string(NUVEX_SOURCE_DIR) + "/tests/data/golden.txt";
const std::string kVcf = std::string(NUVEX_SOURCE_DIR) + "/examples/hapmap-chr10-100.vcf";
const std::string kPopmap = std::string(NUVEX_SOURCE_DIR) + "/examples/hapmap-chr10.popmap";

// Returns the decompressed text, or an empty string when the file cannot be opened. A read error
// ends the loop just as the end of the file does, so the text read up to it is returned and a
// comparison with the expected text has to show the loss.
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

// Reads the three files that outputArgs asks for under the same directory and stem; the suffixes
// in the two functions must stay alike. The report goes through untimed() because two runs that
// agree may still differ in the times it prints.
Outputs outputsOf(const std::string& dir, const std::string& stem) {
    return {untimed(readFile(dir + "/" + stem + ".txt")), readFile(dir + "/" + stem + ".pops.tsv"),
            readFile(dir + "/" + stem + ".sites.tsv")};
}

// A different stem for each run lets two runs write side by side in one directory, to be compared
// afterwards.
std::vector<std::string> outputArgs(const std::string& dir, const std::string& stem) {
    return {"-o", dir + "/" + stem + ".txt", "-t", dir + "/" + stem + ".pops.tsv", "-s", dir + "/" + stem + ".sites.tsv"};
}

// Uses EXPECT rather than ASSERT, so that one differing output does not hide whether the other two
// differ as well.
void expectSameOutputs(const Outputs& a, const Outputs& b, const std::string& what) {
    EXPECT_EQ(a.report, b.report) << what;
    EXPECT_EQ(a.pops, b.pops) << what;
    EXPECT_EQ(a.sites, b.sites) << what;
}

// Each case is run three times: from the original input with --counts, from the counts file for
// the outputs, and from the counts file again with --counts. The title with a tab and a backslash
// is there because the header keeps the title on one tab-separated line, so both characters have
// to survive being written and read back.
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
        TempDir dir;
        const std::string d = dir.path().string();
        std::vector<std::string> args = c.input;
        for (const std::string& a : outputArgs(d, "whole")) args.push_back(a);
        // The outputs and the counts come from one run, so the outputs compared below belong to
        // the very counts that are read back.
        args.insert(args.end(), {"--counts", d + "/" + c.counts, "--threads", c.threads, "-q"});
        ASSERT_EQ(cli(args).status, 0) << c.name;
        // Neither --popmap nor --title is given again: the populations and the title can reach the
        // second run only through the counts file. If the header lost either, the outputs would
        // differ from those of the first run.
        std::vector<std::string> again = {d + "/" + c.counts, "-q"};
        for (const std::string& a : outputArgs(d, "again")) again.push_back(a);
        const CliRun r = cli(again);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        expectSameOutputs(outputsOf(d, "whole"), outputsOf(d, "again"), c.name);
        // Written again from the counts, the counts are the same bytes.
        again.push_back("--counts");
        // The name does not end in .gz, so this copy is plain text whatever the case's first file
        // was. That is why the first file is decompressed below before the two are compared.
        again.push_back(d + "/again.counts");
        ASSERT_EQ(cli(again).status, 0) << c.name;
        const std::string first =
            std::string(c.counts).ends_with(".gz") ? gunzip(d + "/" + c.counts) : readFile(d + "/" + c.counts);
        EXPECT_EQ(first, readFile(d + "/again.counts")) << c.name;
    }
}

TEST(Counts, TheFileHoldsPopulationsSitesAndCounts) {
    TempDir dir;
    const std::string counts = (dir.path() / "c.tsv").string();
    ASSERT_EQ(cli({kGolden, "--counts", counts, "-q"}).status, 0);
    const std::string text = readFile(counts);
    // A sample file names no individual: none is placed by name.
    const std::string none = "0\td41d8cd98f00b204e9800998ecf8427e\n";
    // Compares from the first byte up to, but not including, the line feed that ends the column
    // line: the inner find locates the column line by its first column, the outer one its end. A
    // change in the order of the header lines fails here.
    EXPECT_EQ(text.substr(0, text.find('\n', text.find("site\t"))),
              "##nuvex-counts\t2\n#title\tGolden sample: three populations, six sites\n#pass-only\tno\n"
              "#sample-populations\t" +
                  none + "#samples-left-out\t" + none +
                  "#regions\t\n#regions-file\t\n"
                  "#population\t1\tP1\t3\n#population\t2\tP2\t3\n#population\t3\tP3\t3\n"
                  "site\tgenotypes_1\tmissing_1\tgenotypes_2\tmissing_2\tgenotypes_3\tmissing_3");
    // In the last site all three individuals of each population are missing, which is written as
    // '.' for the genotypes and 3 for the missing count. The end line then counts the golden
    // sample's six sites.
    EXPECT_TRUE(text.ends_with("\n1000\t.\t3\t.\t3\t.\t3\n#end\t6\n")) << text;
    // Only the counts: no report is written for a run that asks for none.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "-"));
}

// The header records what decided the counts: --pass-only, the samples
// placed in populations and those left out (digests of their sorted names,
// as `LC_ALL=C sort | md5sum` gives them), and the regions.
TEST(Counts, TheHeaderRecordsWhatDecidedTheCounts) {
    TempDir dir;
    const std::string d = dir.path().string();
    // The sample columns stand in the order b, a, c, so a digest taken in file order would not
    // match the sorted one expected below. Sample c is in no population, and the second record has
    // a FILTER other than PASS, which gives --samples-left-out and --pass-only something to
    // record.
    writeFile(d + "/in.vcf",
              "##fileformat=VCFv4.2\n##contig=<ID=1>\n##FILTER=<ID=q,Description=\"q\">\n"
              "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"g\">\n"
              "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tb\ta\tc\n"
              "1\t10\t.\tA\tG\t.\tPASS\t.\tGT\t0/1\t1/1\t0/0\n1\t20\t.\tA\tG\t.\tq\t.\tGT\t0/1\t1/1\t0/0\n");
    // The map's lines in another order and a comment: the same pairs.
    writeFile(d + "/map.txt", "# cohort\na\tP1\nb\tP2\n");
    // The regions are asked of a compressed and indexed copy, so bgzip and tabix must be on the
    // path for this test to pass. The -k keeps in.vcf beside its compressed copy.
    ASSERT_EQ(shell("cd '" + d + "' && bgzip -k in.vcf && tabix -p vcf in.vcf.gz"), 0);
    ASSERT_EQ(cli({d + "/in.vcf.gz", "--popmap", d + "/map.txt", "--pass-only", "-r", "1:1-15,1:18-30", "--counts",
                   d + "/c.tsv", "-q"})
                  .status,
              0);
    const std::string text = readFile(d + "/c.tsv");
    // Gives the digest md5sum prints for these bytes; cut drops the file name mark that follows
    // the 32 digits. The checks inside are EXPECT because ASSERT returns without a value, which a
    // lambda returning a string does not allow.
    const auto md5 = [&](const std::string& lines) {
        writeFile(d + "/lines.txt", lines);
        EXPECT_EQ(shell("cd '" + d + "' && md5sum < lines.txt | cut -c1-32 > md5.txt"), 0);
        std::string sum = readFile(d + "/md5.txt");
        return sum.substr(0, 32);
    };
    // The placed samples are digested as sorted lines of name, tab and population, the left-out
    // ones as sorted names alone. The number before each digest is that of its lines: 2 for a and
    // b, 1 for c.
    EXPECT_NE(text.find("\n#pass-only\tyes\n#sample-populations\t2\t" + md5("a\tP1\nb\tP2\n") + "\n#samples-left-out\t1\t" +
                        md5("c\n") + "\n#regions\t1:1-15,1:18-30\n#regions-file\t\n"),
              std::string::npos)
        << text;
    // Both records lie in the regions asked for, position 10 in 1-15 and position 20 in 18-30. The
    // one at 20 has FILTER q and is dropped by --pass-only, which leaves one row.
    EXPECT_TRUE(text.ends_with("\n#end\t1\n")) << text;
}

TEST(Counts, AMapGivenInVainSaysWhereThePopulationsComeFrom) {
    TempDir dir;
    const std::string counts = (dir.path() / "c.tsv").string();
    // This counts file is the input of the second case below, so it must be written before the
    // table of cases is used.
    ASSERT_EQ(cli({kGolden, "--counts", counts, "-q"}).status, 0);
    const struct {
        const char* name;
        std::string input;
        const char* why;
    } cases[] = {
        {"sample file", kGolden, "a sample file's populations come from its labels"},
        {"counts file", counts, "a counts file holds the populations it was written with"},
    };
    // A map that is not needed is remarked on, not refused: the run must still end with status 0,
    // and the message must give the reason that fits the kind of input.
    for (const auto& c : cases) {
        const CliRun r = cli({c.input, "--popmap", kPopmap, "-o", (dir.path() / "r.txt").string()});
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_NE(r.err.find(std::string("the population map is not used: ") + c.why), std::string::npos)
            << c.name << ": " << r.err;
    }
}

// A counts file of two populations of 3 and 2 individuals, rows as given:
// of version 1, and of version 2, which records what decided the counts
// and ends with the end line after the rows.
const std::string kNone = "0\td41d8cd98f00b204e9800998ecf8427e";
// These five lines stand between the title and the populations of a version 2 file, in this order.
// The refusal cases cut or replace them by searching for a line's name, so the names must stay
// unique within this text.
const std::string kBasis =
    "#pass-only\tno\n#sample-populations\t" + kNone + "\n#samples-left-out\t" + kNone + "\n#regions\t\n#regions-file\t\n";
// The sizes 3 and 2 are what the counts of each row must add up to, genotyped and missing
// together.
const std::string kPopulations = "#population\t1\tP1\t3\n#population\t2\tP2\t2\n";
const std::string kColumns = "site\tgenotypes_1\tmissing_1\tgenotypes_2\tmissing_2\n";

std::string countsText(const std::string& rows, const std::string& version = "1") {
    return "##nuvex-counts\t" + version + "\n#title\tT\n" + kPopulations + kColumns + rows;
}

std::string countsV2(const std::string& rows, const std::string& end, const std::string& basis = kBasis,
                     const std::string& populations = kPopulations, const std::string& columns = kColumns) {
    return "##nuvex-counts\t2\n#title\tT\n" + basis + populations + columns + rows + end;
}

// Every line of `text` ended by \r\n.
std::string withCrlf(const std::string& text) {
    std::string out;
    for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out;
}

// A row in order: population 1 has three of A and none missing, making its 3, and population 2 two
// of C and none missing, making its 2. Cases spoil one part of it, so that the message can come
// from that part alone.
const std::string kRow = "1\tA:3\t0\tC:2\t0\n";
// The column line for rows that name a variant in place of a site label. Rows under it need chrom,
// pos, id, ref and alt before the counts, and the cases on empty chrom and repeated alleles depend
// on it.
const std::string kVariantColumns = "chrom\tpos\tid\tref\talt\tgenotypes_1\tmissing_1\tgenotypes_2\tmissing_2\n";

// Each text has one thing wrong, and the run must end with status 1, name the file and the line,
// and leave an earlier report as it was.
TEST(Counts, DamagedFilesAreRefusedWithTheirLineAndNothingIsReplaced) {
    const struct {
        const char* name;
        std::string text;
        const char* says;
        // The words between the file's name and the detail. Cases that leave this out get the
        // default; the two on oversized populations give their own, as such a file is reported as
        // too large and not as invalid.
        const char* format = "is not a valid counts file: ";
    } cases[] = {
        {"other version", countsText(kRow, "3"), "line 1: it is of counts format version 3; this nuvex reads versions 1 to 2"},
        {"counts short of the population", countsText(kRow + "2\tA:2\t0\tC:2\t0\n"),
         "line 7: the counts of population 1 (2 genotyped, 0 missing) do not add up to its 3 individuals"},
        {"counts past the population", countsText("1\tA:3,R:1\t0\tC:2\t0\n"), "line 6: the counts of population 1"},
        {"a count larger than the population", countsText("1\tA:7\t0\tC:2\t0\n"),
         "line 6: the genotype count 'A:7' of population 1 is more than its 3 individuals"},
        {"a count past 2^64", countsText("1\tA:18446744073709551616\t0\tC:2\t0\n"),
         "line 6: the genotype count 'A:18446744073709551616' of population 1 is past 2^64 - 1"},
        {"a missing count past 2^64", countsText("1\tA:3\t99999999999999999999\tC:2\t0\n"),
         "line 6: the missing count '99999999999999999999' of population 1 is past 2^64 - 1"},
        {"row cut short", countsText("1\tA:3\t0\tC:2"), "line 6: the row ends before the counts of population 2"},
        {"unknown symbol", countsText("1\tA:2,Z:1\t0\tC:2\t0\n"), "line 6: the genotype count 'Z:1' of population 1"},
        {"symbols out of order", countsText("1\tR:1,A:2\t0\tC:2\t0\n"),
         "line 6: the genotype counts of population 1 are not in symbol order"},
        {"extra column", countsText("1\tA:3\t0\tC:2\t0\t9\n"), "line 6: the row has more columns"},
        {"label not a number", countsText("x\tA:3\t0\tC:2\t0\n"), "line 6: the site label 'x'"},
        {"no header line", "##nuvex-counts\t1\n#title\tT\n#population\t1\tP1\t3\n",
         "line 4: the file ends before its header line"},
        {"header of other populations", countsText("").replace(countsText("").find("\tmissing_2"), 10, ""),
         "line 5: the header line is not that of 2 populations"},
        {"header of 1 population", "##nuvex-counts\t1\n#title\tT\n#population\t1\tP1\t3\nsite\n",
         "line 4: the header line is not that of 1 population: "},
        {"populations out of order", "##nuvex-counts\t1\n#title\tT\n#population\t2\tP1\t3\nsite\n",
         "line 3: population 2 where population 1 was due"},
        {"a population too large", "##nuvex-counts\t1\n#title\tT\n#population\t1\tP1\t5000000000\nsite\n",
         "line 3: population 1 has 5000000000 individuals, more than the 4294967295 a population can hold",
         "is too large to analyse: "},
        {"a population past 2^64", "##nuvex-counts\t1\n#title\tT\n#population\t1\tP1\t18446744073709551616\nsite\n",
         "line 3: population 1 has 18446744073709551616 individuals, more than the 4294967295", "is too large to analyse: "},
        {"an escaped tab in a label", countsText(kRow).replace(countsText(kRow).find("P2"), 2, "P\\t2"),
         "line 4: the label of population 2 holds a tab (\\t), which no population label may hold"},
        {"an escaped line feed in a label", countsText(kRow).replace(countsText(kRow).find("P2"), 2, "P\\n2"),
         "line 4: the label of population 2 holds a line feed (\\n)"},
        {"an empty label", countsText(kRow).replace(countsText(kRow).find("P1"), 2, ""),
         "line 3: the label of population 1 is empty"},
        {"an empty chrom", countsV2("\t10\t.\tA\tG\tA:3\t0\tC:2\t0\n", "#end\t1\n", kBasis, kPopulations, kVariantColumns),
         "line 11: the chrom column is empty"},
        {"REF equal to ALT", countsV2("1\t10\t.\tA\tA\tA:3\t0\tC:2\t0\n", "#end\t1\n", kBasis, kPopulations, kVariantColumns),
         "line 11: ALT 'A' repeats an allele of the row"},
        {"an ALT twice", countsV2("1\t10\t.\tA\tG,G\tA:3\t0\tC:2\t0\n", "#end\t1\n", kBasis, kPopulations, kVariantColumns),
         "line 11: ALT 'G' repeats an allele of the row"},
        {"Windows line ends", withCrlf(countsText(kRow)),
         "line 1: the line ends in a carriage return (\\r): the file has Windows line ends (CRLF)"},
        {"Windows line ends, version 2", withCrlf(countsV2(kRow, "#end\t1\n")),
         "line 1: the line ends in a carriage return (\\r)"},
        {"a row with a Windows line end", countsText(kRow + "2\tA:3\t0\tC:2\t0\r\n"),
         "line 7: the line ends in a carriage return (\\r)"},
        {"a blank line after the rows", countsText(kRow + "\n"),
         "line 7: a blank line after the header line, where only rows come"},
        {"a blank line before the end line", countsV2(kRow + "\n", "#end\t2\n"), "line 12: a blank line after the header line"},
        {"a '#' line after the rows", countsText(kRow + "# done\n"), "line 7: a line starting with '#' after the header line"},
        {"an end line in version 1", countsText(kRow + "#end\t1\n"), "line 7: a line starting with '#' after the header line"},
        {"version 2 cut at a line end", countsV2(kRow + kRow, ""),
         "after line 12: the file ends without its end line ('#end' and the number of rows): it is cut short"},
        {"version 2 cut inside a row", countsV2(kRow + "1\tA:3\t0\tC:", ""),
         "after line 12: the file ends without its end line"},
        {"version 2 without rows, cut", countsV2("", ""), "after line 10: the file ends without its end line"},
        {"an end line of other rows", countsV2(kRow + kRow, "#end\t3\n"),
         "line 13: the end line counts 3 rows where the file holds 2 (is a part of it lost?)"},
        {"an end line of 1 row", countsV2("", "#end\t1\n"), "line 11: the end line counts 1 row where the file holds 0"},
        {"an end line without its number", countsV2(kRow, "#end\n"),
         "line 12: not an end line ('#end' and the number of rows)"},
        {"a line after the end line", countsV2(kRow, "#end\t1\n" + kRow),
         "line 13: a line after the end line (line 12), which is the file's last"},
        {"a blank line after the end line", countsV2(kRow, "#end\t1\n\n"),
         "line 13: a blank line after the end line (line 12)"},
        {"a basis line missing", countsV2(kRow, "#end\t1\n", kBasis.substr(kBasis.find("#sample-populations"))),
         "line 3: not a pass-only line ('#pass-only' and yes or no, or '.' where not recorded)"},
        {"a digest that is not one",
         countsV2(kRow, "#end\t1\n",
                  "#pass-only\tno\n#sample-populations\t0\tabc\n" + kBasis.substr(kBasis.find("#samples-left"))),
         "line 4: not a sample-populations line ('#sample-populations' and the number of individuals placed and their digest"},
        {"a basis partly not recorded",
         countsV2(kRow, "#end\t1\n", "#pass-only\t.\n" + kBasis.substr(kBasis.find("#sample-populations"))),
         "line 4: '.' (not recorded) on some of the lines of what decided the counts but not on all"},
        {"the file cut inside the basis", "##nuvex-counts\t2\n#title\tT\n#pass-only\tno\n",
         "line 4: the file ends before its #sample-populations line (is it cut short?)"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string input = (dir.path() / "in.counts").string();
        const std::string report = (dir.path() / "r.txt").string();
        writeFile(input, c.text);
        // The report exists before the run, so that the last check can tell a refused run that
        // left it alone from one that replaced or emptied it.
        writeFile(report, "old report\n");
        const CliRun r = cli({input, "-o", report});
        EXPECT_EQ(r.status, 1) << c.name;
        // The file name, the kind of refusal and the detail must follow one another in a single
        // message. A case may give just the start of its detail, since find() accepts further text
        // after it.
        EXPECT_NE(r.err.find("The file " + input + " " + c.format + c.says), std::string::npos) << c.name << ": " << r.err;
        EXPECT_EQ(readFile(report), "old report\n") << c.name;
    }
}

// Version 1 files are still read, and so are version 2 files whose basis
// was not recorded (written from version 1 files); an end line may lack
// its line end.
TEST(Counts, SoundFilesOfEachVersionAreRead) {
    const struct {
        const char* name;
        std::string text;
        // The rows in the text, which the site table and the end line written again must both
        // agree with.
        long sites;
    } cases[] = {
        {"version 1", countsText(kRow + kRow), 2},
        {"version 1 without rows", countsText(""), 0},
        {"version 2", countsV2(kRow + kRow, "#end\t2\n"), 2},
        {"version 2 without rows", countsV2("", "#end\t0\n"), 0},
        {"version 2, the end line without its line end", countsV2(kRow + kRow, "#end\t2"), 2},
        {"version 2, not recorded",
         countsV2(kRow + kRow, "#end\t2\n",
                  "#pass-only\t.\n#sample-populations\t.\t.\n#samples-left-out\t.\t.\n#regions\t.\n#regions-file\t.\n"),
         2},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string input = (dir.path() / "in.counts").string();
        writeFile(input, c.text);
        const CliRun r = cli({input, "-s", (dir.path() / "s.tsv").string(), "--counts", (dir.path() / "again.tsv").string()});
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        const std::string sites = readFile((dir.path() / "s.tsv").string());
        // The table has one line for its header and one for each site, so a counts file without
        // rows still gives one line feed.
        EXPECT_EQ(std::count(sites.begin(), sites.end(), '\n'), c.sites + 1) << c.name << ": " << sites;
        // Written again, at the version this nuvex writes.
        const std::string again = readFile((dir.path() / "again.tsv").string());
        EXPECT_TRUE(again.starts_with("##nuvex-counts\t2\n")) << c.name;
        // Read from the case's name: the basis is expected back when the name holds "version 2"
        // and not "not recorded". Renaming a case, or adding one, therefore decides which header
        // the check below looks for.
        const bool recorded = std::string(c.name).find("version 2") != std::string::npos &&
                              std::string(c.name).find("not recorded") == std::string::npos;
        // A recorded basis must come back with all five lines unchanged. Where there was none, as
        // in version 1, the new file must say '.' rather than claim a choice such as "no".
        EXPECT_NE(again.find(recorded ? kBasis : std::string("\n#pass-only\t.\n")), std::string::npos)
            << c.name << ": " << again;
        // The end line written again always has its line feed, also for the case whose input
        // lacked it, and its number comes from the rows read: 2 in three of the cases with rows, 0
        // where there are none.
        EXPECT_TRUE(again.ends_with("#end\t" + std::to_string(c.sites) + "\n")) << c.name << ": " << again;
    }
}

// Counts files merged must have been written under the same choices of
// records and individuals: the merge names both files and what differs.
// The regions differ between shards by design: they are joined, not
// compared; a version 1 file records none of it and is merged with any.
TEST(Counts, AMergeComparesWhatDecidedTheCounts) {
    TempDir dir;
    const auto file = [&](const std::string& name) { return (dir.path() / name).string(); };
    // Ends after the FORMAT column and its tab, so that each file can add its own sample names.
    const std::string head =
        "##fileformat=VCFv4.2\n##contig=<ID=1>\n##FILTER=<ID=q,Description=\"q\">\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"g\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\t";
    // Writes four records ten apart; positions that 20 does not divide are PASS, the others q.
    // From 100 that makes 110 and 130 PASS and 100 and 120 q, so --pass-only changes the counts.
    // Starting the files at 100 and 200 keeps their sites apart.
    const auto records = [](int from) {
        std::string text;
        for (int pos = from; pos < from + 40; pos += 10) {
            text +=
                "1\t" + std::to_string(pos) + "\t.\tA\tG\t.\t" + (pos % 20 ? "PASS" : "q") + "\t.\tGT\t0/1\t1/1\t0/0\t0/1\n";
        }
        return text;
    };
    writeFile(file("a.vcf"), head + "a\tb\tc\td\n" + records(100));
    writeFile(file("b.vcf"), head + "a\tb\tc\td\n" + records(200));
    writeFile(file("e.vcf"), head + "a\tb\tc\te\n" + records(200));  // e in place of d
    writeFile(file("map.txt"), "a P1\nb P1\nc P2\nd P2\n");
    writeFile(file("swapped.txt"), "a P1\nc P1\nb P2\nd P2\n");  // populations of the same sizes
    writeFile(file("three.txt"), "a P1\nb P1\nc P2\n");          // d, or e, left out
    // The runs come in pairs that differ in a single choice. With swapped.txt the population lines
    // of the header are the same as with map.txt, and with three.txt the same three samples are
    // placed in both files, so just the digests can tell such files apart.
    for (const auto& [counts, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
             {"a.counts", {"a.vcf", "--popmap", "map.txt"}},
             {"b.counts", {"b.vcf", "--popmap", "map.txt"}},
             {"b-pass.counts", {"b.vcf", "--popmap", "map.txt", "--pass-only"}},
             {"b-swapped.counts", {"b.vcf", "--popmap", "swapped.txt"}},
             {"a-three.counts", {"a.vcf", "--popmap", "three.txt"}},
             {"e-three.counts", {"e.vcf", "--popmap", "three.txt"}},
         }) {
        std::vector<std::string> run;
        // Arguments that end in .txt or .vcf are file names and become paths in the temporary
        // directory; options pass through unchanged.
        for (const std::string& arg : args) run.push_back(arg.ends_with(".txt") || arg.ends_with(".vcf") ? file(arg) : arg);
        run.insert(run.end(), {"--counts", file(counts), "-q"});
        ASSERT_EQ(cli(run).status, 0) << counts;
    }
    // b.counts as version 1 would have held it: no basis, no end line.
    std::string v1 = readFile(file("b-pass.counts"));
    // Replaces all that comes before the first population line, and with it the basis. The search
    // does not stop at #sample-populations, where other letters follow the '#'. The rows are those
    // of b-pass.counts, which a merge with a.counts refuses while its basis is there to compare.
    v1.replace(0, v1.find("#population"), "##nuvex-counts\t1\n#title\t" + file("b.vcf") + "\n");
    // The end line is the last of the file, so erasing from the last "#end" removes it alone. Left
    // in, it would be refused: version 1 allows no line starting with '#' after the column line.
    v1.erase(v1.rfind("#end"));
    writeFile(file("b-v1.counts"), v1);
    // The refusal opens with the file that came later on the command line and then the one it was
    // compared with, so swapping the inputs swaps the names. The detail after it on --pass-only
    // names the file written with that option first, in either order.
    const auto cannot = [&](const std::string& later, const std::string& first) {
        return "The file " + file(later) + " cannot be read as one with " + file(first) + ": ";
    };
    const struct {
        const char* name;
        std::vector<std::string> inputs;
        int status;
        std::string said;
    } cases[] = {
        {"the same choices", {"a.counts", "b.counts"}, 0, ""},
        {"one written with --pass-only",
         {"a.counts", "b-pass.counts"},
         1,
         cannot("b-pass.counts", "a.counts") + file("b-pass.counts") +
             " counts only records whose FILTER is PASS (--pass-only), " + file("a.counts") + " records of any FILTER"},
        {"the other written with --pass-only",
         {"b-pass.counts", "a.counts"},
         1,
         cannot("a.counts", "b-pass.counts") + file("b-pass.counts") + " counts only records whose FILTER is PASS"},
        {"another population map",
         {"a.counts", "b-swapped.counts"},
         1,
         cannot("b-swapped.counts", "a.counts") + "their individuals are placed in populations otherwise (" + file("a.counts") +
             ": 4 samples, digest "},
        {"other samples left out",
         {"a-three.counts", "e-three.counts"},
         1,
         cannot("e-three.counts", "a-three.counts") +
             "they leave out other samples, those of their inputs the population map does not name (" + file("a-three.counts") +
             ": 1 sample, digest "},
        {"a version 1 file", {"a.counts", "b-v1.counts"}, 0, ""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        for (const std::string& input : c.inputs) args.push_back(file(input));
        args.insert(args.end(), {"-o", file("r.txt")});
        // Written anew for each case, because a merge that succeeds replaces it and the next
        // refusal needs the old text to compare with.
        writeFile(file("r.txt"), "old\n");
        const CliRun r = cli(args);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        if (c.status != 0) {
            EXPECT_NE(r.err.find(c.said), std::string::npos) << c.name << ": " << r.err;
            EXPECT_EQ(readFile(file("r.txt")), "old\n") << c.name;
        }
    }
    // The regions of shards are joined in the merge's counts.
    ASSERT_EQ(shell("cd '" + dir.path().string() + "' && bgzip -k a.vcf && tabix -p vcf a.vcf.gz"), 0);
    // The two regions part the records between 115 and 116: 100 and 110 go to the first shard, 120
    // and 130 to the second, and none is counted twice.
    ASSERT_EQ(cli({file("a.vcf.gz"), "--popmap", file("map.txt"), "-r", "1:1-115", "--counts", file("r1.counts"), "-q"}).status,
              0);
    ASSERT_EQ(cli({file("a.vcf.gz"), "--popmap", file("map.txt"), "-r", "1:116-", "--counts", file("r2.counts"), "-q"}).status,
              0);
    ASSERT_EQ(cli({file("r1.counts"), file("r2.counts"), "--counts", file("merged.counts"), "-q"}).status, 0);
    // The regions are joined by a comma in the order of the inputs, and the second keeps its open
    // end as it was given.
    EXPECT_NE(readFile(file("merged.counts")).find("\n#regions\t1:1-115,1:116-\n"), std::string::npos);
    ASSERT_EQ(cli({file("a.counts"), file("b-v1.counts"), "--counts", file("merged.counts"), "-q"}).status, 0);
    // One input records --pass-only as no and the other records nothing, so the merged file has to
    // say '.', not take over the answer of the one that knows.
    EXPECT_NE(readFile(file("merged.counts")).find("\n#pass-only\t.\n"), std::string::npos);
}

TEST(Counts, ACompressedFileCutShortIsRefused) {
    TempDir dir;
    const std::string d = dir.path().string();
    ASSERT_EQ(cli({kVcf, "--popmap", kPopmap, "--counts", d + "/c.gz", "-q"}).status, 0);
    // The bytes as they are on disk, still compressed, so that the cuts below fall in the BGZF
    // blocks and not in the text.
    const std::string whole = readFile(d + "/c.gz");
    // Without its end-of-file block, and cut inside its first block.
    for (const std::size_t keep : {whole.size() - 28, whole.size() / 2}) {
        writeFile(d + "/cut.gz", whole.substr(0, keep));
        writeFile(d + "/r.txt", "old\n");
        const CliRun r = cli({d + "/cut.gz", "-o", d + "/r.txt"});
        EXPECT_EQ(r.status, 1) << keep;
        // The message has to call the file invalid and also say that it is cut short, so the user
        // learns that data are lost and not merely that the format is wrong.
        EXPECT_NE(r.err.find("cut.gz is not a valid counts file"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("cut short"), std::string::npos) << r.err;
        EXPECT_EQ(readFile(d + "/r.txt"), "old\n");
    }
}

}  // namespace
}  // namespace nuvex
