/*
 * Exercises the command line at two levels. Most tests pass their words to cli() and judge the
 * exit status and the two streams it returns as strings; the last calls parseCommandLine alone and
 * looks at the parsed result. Status 2 goes with a faulty command line, 1 with a file that is
 * refused, missing or malformed, and 0 with success. Tests that make files keep them in a TempDir
 * of their own and read them back after the run, so a refused or failed output is shown by the old
 * text still being there.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "command_line_in_process.h"
#include "core/version.h"
#include "driver/command_line.h"
#include "driver/dialog.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::readFile;
using testing::TempDir;

using testing::cli;
using testing::CliRun;

// Built on NUVEX_SOURCE_DIR, so the tests find the sample file from whatever directory they are
// started in.
const std::string kGolden = std::string(NUVEX_SOURCE_DIR) + "/tests/data/golden.txt";

TEST(CommandLine, UsageHelpVersionAndErrorsAsATable) {
    // Must stay alive as long as the table below: the version row keeps only the pointer that
    // c_str() gives, not a copy of the text.
    const std::string versionLine = std::string("nuvex ") + kProgramVersion + "\n";
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        // Both texts are looked for as substrings, and an empty one is found at position 0 of any
        // string. A row with "" here therefore asks nothing of that stream.
        const char* outHas;
        const char* errHas;
    } cases[] = {
        {"help", {"--help"}, 0, "--site-table", ""},
        {"version", {"-V"}, 0, versionLine.c_str(), ""},
        {"unknown option", {"--bogus", "x"}, 2, "", "--bogus; see 'nuvex --help'"},
        {"missing value", {kGolden, "-o"}, 2, "", "see 'nuvex --help'"},
        {"no input", {"-o", "r.txt"}, 2, "", "no INPUT is named"},
        {"two on standard output", {kGolden, "-o", "-", "-t", "-"}, 2, "", "standard output"},
        {"missing input", {"/nonexistent/in.txt"}, 1, "", "nuvex: The file /nonexistent/in.txt was not found"},
        {"negative replicates", {kGolden, "--summary", "-", "--bootstrap", "-1"}, 2, "", "--bootstrap"},
        {"too many replicates", {kGolden, "--summary", "-", "--bootstrap", "1000001"}, 2, "", "--bootstrap"},
        {"replicates not a number", {kGolden, "--summary", "-", "--bootstrap", "many"}, 2, "", "--bootstrap"},
        {"blocks of no site", {kGolden, "--summary", "-", "--block", "0"}, 2, "", "--block"},
        {"blocks past any input", {kGolden, "--summary", "-", "--block", "1099511627777"}, 2, "", "--block"},
        {"summary and report on standard output", {kGolden, "-o", "-", "--summary", "-"}, 2, "", "standard output"},
        {"summary without a name", {kGolden, "--summary", ""}, 2, "", "--summary needs a file name"},
    };
    for (const auto& c : cases) {
        const CliRun r = cli(c.args);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_NE(r.out.find(c.outHas), std::string::npos) << c.name;
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << c.name << ": " << r.err;
        // A usage error has to be a single line, so exactly one newline is counted. The missing
        // input ends with status 1 and is left out of this count.
        if (c.status == 2) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name;
        }
    }
}

TEST(CommandLine, TheReportEqualsTheDialogsAndTheTablesHaveTheirRows) {
    TempDir dir;
    // The dialog takes its answers from this stream, one a line: first the sample file, then the
    // report to write.
    std::istringstream console(kGolden + "\n" + dir.file("dialog.txt") + "\n");
    std::ostringstream dialogOut;
    DialogOptions options;
    // Only the dialog is handed a fixed time; the command line below gets none, so the two reports
    // may differ above their first population.
    options.reportTime = testing::fixedReportTime();
    ASSERT_EQ(runDialog(console, dialogOut, options), 0);
    // One run writes the report and both tables, so the rows checked below come from the same pass
    // as the report compared with the dialog's.
    const CliRun r = cli({kGolden, "-o", dir.file("cli.txt"), "-t", dir.file("pops.tsv"), "-s", dir.file("sites.tsv")});
    ASSERT_EQ(r.status, 0) << r.err;
    // Keeps the report from the blank line before its first "Pop:" on. In a report without that
    // text find gives npos and substr throws std::out_of_range, so two reports lacking it cannot
    // pass as equal.
    const auto body = [](const std::string& report) { return report.substr(report.find("\n\nPop:")); };
    EXPECT_EQ(body(readFile(dir.file("cli.txt"))), body(readFile(dir.file("dialog.txt"))));
    const std::string pops = readFile(dir.file("pops.tsv"));
    // The columns named here are the key to the rows below: in "7, P1, 3, 0, 2, 0.666..." the site
    // has 3 genotyped, 0 missing, 2 alleles and an A frequency of 2/3. Each row searched for
    // starts with a newline, so site 7 cannot match the end of 17.
    EXPECT_TRUE(pops.starts_with("site\tpop\tn\tn_missing\tn_alleles\tfreq_a"));
    // P1 at site 7: A, A, G: fixed rows are kept, the report's chi-square 3.0000 reads back.
    EXPECT_NE(pops.find("\n7\tP1\t3\t0\t2\t0.6666666666666666\t0\t0.3333333333333333\t0\t0\tA:2,G:1\t0\t"), std::string::npos)
        << pops;
    // P3 has A alone at this site, 3 of 3, so its allele count and A frequency are both 1. The row
    // is still written, with NA in the fields that have no value there.
    EXPECT_NE(pops.find("\n7\tP3\t3\t0\t1\t1\t0\t0\t0\t0\tA:3\t0\t0\t0\t0\tNA\tNA\tNA\t1\t"), std::string::npos) << pops;
    const std::string sites = readFile(dir.file("sites.tsv"));
    // Site 1000 has no genotype anywhere.
    EXPECT_NE(sites.find("\n1000\t0\t0\t0\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\tNA\t0\tNA\n"), std::string::npos) << sites;
}

// No output may be a file the run reads: the map, a regions file, the index
// a region is read through, or any of a PLINK fileset's three files.
TEST(CommandLine, OutputsThatAreInputsAreRefused) {
    TempDir dir;
    const std::vector<const char*> kept = {"set.bed",   "set.bim",       "set.fam",    "map.txt",       "regions.txt",
                                           "in.vcf.gz", "in.vcf.gz.tbi", "in2.vcf.gz", "in2.vcf.gz.csi"};
    // Each file holds its own name, so the last loop notices a file that was emptied, replaced or
    // overwritten with another's text. The text need not be a valid fileset, map or VCF, since the
    // run is expected to stop at the clash of names.
    for (const char* name : kept) testing::writeFile(dir.file(name), std::string("keep ") + name + "\n");
    // The reason says what the file is to the run.
    const struct {
        const char* name;
        std::vector<std::string> args;
        // A std::string and not a const char*, because the expected message is joined from
        // literals and this field with +, which needs a string on one side.
        std::string reason;
    } cases[] = {
        {"the .bim of a fileset named by prefix",
         {dir.file("set"), "-o", dir.file("set.bim")},
         "a file of the input's fileset"},
        {"the .fam of a fileset named by its .bed",
         {dir.file("set.bed"), "-t", dir.file("set.fam")},
         "a file of the input's fileset"},
        {"the .bed of a fileset named by prefix",
         {dir.file("set"), "-s", dir.file("set.bed")},
         "a file of the input's fileset"},
        {"the population map", {kGolden, "--popmap", dir.file("map.txt"), "-o", dir.file("map.txt")}, "the population map"},
        {"the regions file", {kGolden, "-R", dir.file("regions.txt"), "-s", dir.file("./regions.txt")}, "the regions file"},
        {"the index of a VCF read by regions",
         {dir.file("in.vcf.gz"), "-r", "1", "-t", dir.file("in.vcf.gz.tbi")},
         "the input's index"},
        {"the input itself", {dir.file("in.vcf.gz"), "-o", dir.file("in.vcf.gz")}, "the input file"},
        {"the first of several inputs",
         {dir.file("in.vcf.gz"), dir.file("in2.vcf.gz"), "-o", dir.file("in.vcf.gz")},
         "an input file"},
        {"the second of several inputs",
         {dir.file("in.vcf.gz"), dir.file("in2.vcf.gz"), "-t", dir.file("in2.vcf.gz")},
         "an input file"},
        {"the index of the second input",
         {dir.file("in.vcf.gz"), dir.file("in2.vcf.gz"), "-t", dir.file("in2.vcf.gz.csi")},
         "the input's index"},
    };
    // The rows vary how the clash is spelled: a fileset given by prefix or by its .bed, a path
    // with "./" in it, an index ending in .tbi or .csi. With several inputs the reason changes
    // from "the input file" to "an input file", and the second input's index is refused even
    // without -r.
    for (const auto& c : cases) {
        const CliRun r = cli(c.args);
        EXPECT_EQ(r.status, 1) << c.name;
        // The closing bracket and newline are part of the text searched for, so the reason must
        // match to its last word and end the line.
        EXPECT_NE(r.err.find(" could not be created (it is " + c.reason + ")\n"), std::string::npos) << c.name << ": " << r.err;
    }
    // Read once after all the cases: a single case that wrote to any of the files would show here.
    for (const char* name : kept) EXPECT_EQ(readFile(dir.file(name)), std::string("keep ") + name + "\n");
}

TEST(CommandLine, StandardInputAndAMalformedSampleThatLeavesTheOldFile) {
    TempDir dir;
    // "-" as INPUT takes the sample from standard input, here the second argument of cli().
    const CliRun piped = cli({"-", "-o", dir.file("piped.txt")}, readFile(kGolden));
    EXPECT_EQ(piped.status, 0) << piped.err;
    // The report's last word ends the file, with no newline after it; a cut-off report would lack
    // it.
    EXPECT_TRUE(readFile(dir.file("piped.txt")).ends_with("intervals"));
    testing::writeFile(dir.file("old.txt"), "old report\n");
    const CliRun bad = cli({"-", "-o", dir.file("old.txt")}, "title\n2 x\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("nuvex: The file - is not a valid sample file: line 2"), std::string::npos) << bad.err;
    EXPECT_EQ(readFile(dir.file("old.txt")), "old report\n");
    // A .bed piped in cannot be read without its .bim and .fam: the message
    // says how to name it.
    const CliRun bed = cli({"-", "-o", dir.file("old.txt")}, std::string("\x6c\x1b\x01\x00", 4));
    // The length 4 given to the string above keeps its final zero byte, at which a plain C string
    // would end.
    EXPECT_EQ(bed.status, 1);
    EXPECT_NE(bed.err.find("a PLINK .bed is read with its .bim and .fam: name the .bed file or its prefix"), std::string::npos)
        << bed.err;
    EXPECT_EQ(readFile(dir.file("old.txt")), "old report\n");
}

// The summary alone: nothing else is written, and it follows the outputs'
// rules (never the input, never another output, the old file kept when the
// run fails).
TEST(CommandLine, TheSummaryAloneAndItsOldFile) {
    TempDir dir;
    const CliRun r = cli({kGolden, "--summary", dir.file("summary.tsv"), "--bootstrap", "50", "--block", "3"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "") << "no report on standard output beside the summary";
    const std::string summary = readFile(dir.file("summary.tsv"));
    EXPECT_TRUE(summary.starts_with("pop\tn_individuals\tn_sites\t")) << summary;
    // Five newlines: the header, one row for each of three populations, and the row for all of
    // them together.
    EXPECT_EQ(std::count(summary.begin(), summary.end(), '\n'), 1 + 3 + 1) << "a header, three populations and all";
    EXPECT_NE(summary.find("\nall populations\t9\t"), std::string::npos) << summary;

    testing::writeFile(dir.file("old.tsv"), "old summary\n");
    const CliRun bad = cli({"-", "--summary", dir.file("old.tsv")}, "title\n2 x\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(readFile(dir.file("old.tsv")), "old summary\n");
    // The table and the summary name one file, the second time through "./", so comparing the two
    // names as text would not find the clash.
    const CliRun same = cli({kGolden, "-t", dir.file("old.tsv"), "--summary", dir.file("./old.tsv")});
    EXPECT_EQ(same.status, 1) << same.err;
    const CliRun input = cli({dir.file("old.tsv"), "--summary", dir.file("old.tsv")});
    EXPECT_EQ(input.status, 1) << input.err;
    // Covers both refusals above: neither the output named twice nor the input named as its own
    // summary has changed the file.
    EXPECT_EQ(readFile(dir.file("old.tsv")), "old summary\n");
}

// --check answers as the run would about its command line and outputs,
// and reads and writes nothing: its inputs need not exist yet (a workflow
// checks the run over counts files that its first jobs will write), a
// malformed input is not opened, and no output is made or replaced.
TEST(CommandLine, CheckAnswersAsTheRunWouldAndReadsNothing) {
    TempDir dir;
    testing::writeFile(dir.file("old.txt"), "old report\n");
    testing::writeFile(dir.file("bad.txt"), "title\n2 x\n");
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        const char* errHas;
    } cases[] = {
        {"a sound command line", {kGolden, "-o", dir.file("report.txt"), "-t", dir.file("pops.tsv"), "--check"}, 0, ""},
        {"inputs not written yet",
         {dir.file("a.counts.gz"), dir.file("b.counts.gz"), "--check", "--summary", dir.file("summary.tsv")},
         0,
         ""},
        {"a malformed input, not read", {dir.file("bad.txt"), "--check", "-o", dir.file("old.txt")}, 0, ""},
        {"standard input, not read", {"-", "--check", "-o", dir.file("old.txt")}, 0, ""},
        {"an unknown option",
         {kGolden, "--check", "--popmpa", "m.txt"},
         2,
         "unknown option --popmpa (did you mean --popmap?); see 'nuvex --help'"},
        {"a number out of range", {kGolden, "--check", "--seed", "-1"}, 2, "--seed must be 0 or more; see 'nuvex --help'"},
        {"a level out of range", {kGolden, "--check", "--level", "12"}, 2, "--level"},
        {"an index without a compressed table", {kGolden, "--check", "--index", "-t", "p.tsv"}, 2, "--index needs"},
        {"two outputs on standard output", {kGolden, "--check", "-o", "-", "--summary", "-"}, 2, "standard output"},
        {"an output in a missing folder", {kGolden, "--check", "-o", dir.file("absent/report.txt")}, 1, "could not be created"},
        {"an output that is the input",
         {dir.file("old.txt"), "--check", "-o", dir.file("old.txt")},
         1,
         "could not be created (it is the input file)"},
        {"a fileset's .fam", {dir.file("set.fam"), "--check"}, 1, "give the .bed file or the fileset's prefix"},
    };
    for (const auto& c : cases) {
        // Every case gets this malformed sample on standard input, so the "-" row can end with
        // status 0 only if it was not parsed.
        const CliRun r = cli(c.args, "title\n2 x\n");
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_NE(r.err.find(c.errHas), std::string::npos) << c.name << ": " << r.err;
        // An empty errHas matches any text, so the rows that succeed are held to a silent standard
        // error here.
        if (c.status == 0) {
            EXPECT_EQ(r.err, "") << c.name;
        }
    }
    EXPECT_EQ(readFile(dir.file("old.txt")), "old report\n");
    std::vector<std::string> left;
    // The order in which a directory is walked is unspecified, so the names are sorted before they
    // are compared. Only the two files written at the start may be left, which rules out
    // report.txt, pops.tsv and summary.tsv from the rows with status 0.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) left.push_back(entry.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"bad.txt", "old.txt"})) << "--check made a file";
}

// A usage error's words are kept apart from the line printed, for a front
// end that words it otherwise (the Python package's exception); --help
// has none.
TEST(CommandLineUsage, TheWordsApartFromTheLinePrinted) {
    // Named, unlike the structs of the other tables, because the loop below runs over a braced
    // list, whose element type can be deduced only if each entry states its own.
    struct Case {
        std::vector<std::string> args;
        const char* words;
    };
    for (const Case& c : {Case{{"in.txt", "--threads", "0"}, "--threads must be at least 1"},
                          Case{{"in.txt", "-o", ""}, "-o needs a file name"}, Case{{"-q"}, "no INPUT is named"}}) {
        // Parsing alone is tested, so in.txt need not exist.
        const CommandLine parsed = parseCommandLine(c.args);
        EXPECT_FALSE(parsed.request);
        EXPECT_EQ(parsed.exitStatus, 2);
        EXPECT_TRUE(parsed.usage.starts_with(c.words)) << parsed.usage;
        // The printed line is rebuilt from the words: "nuvex: " before them, the pointer to --help
        // and a newline after. A front end can thus take usage without cutting the line apart.
        EXPECT_EQ(parsed.err, "nuvex: " + parsed.usage + "; see 'nuvex --help'\n");
    }
    // Help is no error: its text goes to out, and usage stays empty, which is how a caller tells
    // the two apart.
    const CommandLine help = parseCommandLine({"--help"});
    EXPECT_TRUE(help.usage.empty()) << help.usage;
    EXPECT_FALSE(help.out.empty());
}

}  // namespace
}  // namespace nuvex
