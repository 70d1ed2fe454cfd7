/*
 * Runs the program's question-and-answer dialog in process, through runDialog, and checks its exit
 * status, its console text and the files it leaves behind. Each test lays out files in a TempDir,
 * passes the typed answers to run() as one string, then compares the returned DialogRun with text
 * built from the shared prompt constants. The failing runs matter as much as the good ones: they
 * check which message ends the console and whether a file at the output name is kept, removed or
 * never made.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>

#include "core/version.h"
#include "driver/dialog.h"
#include "test_support.h"

namespace nuvex {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// Several tests compare the whole console with text starting here, so a changed word or line break
// in the program's banner fails them all. The version comes from kProgramVersion, so a new version
// number needs no edit here.
const std::string kBanner = std::string("Braxtel-Nuvex ") + kProgramVersion +
                            " (beta)\n"
                            "Written by the Nuvex developers\n"
                            "No web address yet: see the README that comes with the program\n";
const std::string kInputPrompt = "Enter the input file name (max 11 chars):\n";
const std::string kOutputPrompt = "Enter the output file name (max 11 chars):\n";
// A title, then 4 individuals at 1 site, the site's label 7, and four individuals of population P
// carrying A, A, R and G.
const std::string kValidSample = "A sample\n4 1\n7\nP A\nP A\nP R\nP G\n";

struct DialogRun {
    int status;
    std::string console;
};

// `typed` is all the input there will be: once it is used up the dialog meets end of input, as if
// the user had closed the terminal. The report time is fixed so that the clock cannot alter a
// result.
DialogRun run(const std::string& typed) {
    std::istringstream in(typed);
    std::ostringstream out;
    DialogOptions options;
    options.reportTime = testing::fixedReportTime();
    const int status = runDialog(in, out, options);
    return {status, out.str()};
}

TEST(Dialog, ASuccessfulRunPrintsExactlyTheDialog) {
    TempDir dir;
    writeFile(dir.file("in.txt"), kValidSample);
    const DialogRun r = run(dir.file("in.txt") + "\n" + dir.file("out.txt") + "\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.console, kBanner + kInputPrompt + "->THE FILE " + dir.file("in.txt") + " WAS OPENED\n\n" + kOutputPrompt +
                             "->THE FILE " + dir.file("out.txt") + " WAS OPENED\n\n");
    // Only the head of the report is compared here; this test is about the console.
    EXPECT_TRUE(readFile(dir.file("out.txt")).starts_with("A sample\n\nBraxtel-Nuvex\n"));
}

TEST(Dialog, NamesAreWhitespaceSeparatedTokens) {
    TempDir dir;
    writeFile(dir.file("in.txt"), kValidSample);
    // Leading blanks and line breaks are skipped; two words on one line answer both prompts.
    const DialogRun r = run("   \n\t " + dir.file("in.txt") + "   " + dir.file("out.txt") + " ignored\n");
    EXPECT_EQ(r.status, 0) << r.console;
    EXPECT_TRUE(fs::exists(dir.file("out.txt")));
    EXPECT_FALSE(fs::exists(dir.file("ignored")));
}

// The second answer is already waiting in the input, so the missing output prompt shows that the
// run stopped by itself and not for want of an answer.
TEST(Dialog, AMissingInputEndsTheRunBeforeTheSecondPrompt) {
    TempDir dir;
    const std::string name = dir.file("absent.txt");
    const DialogRun r = run(name + "\n" + dir.file("out.txt") + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.console, kBanner + kInputPrompt + "->The file " + name + " was not found\n->TERMINATING PROGRAM!!\n");
    EXPECT_FALSE(fs::exists(dir.file("out.txt")));
}

TEST(Dialog, ADirectoryAsInputIsReportedAsNotFound) {
    TempDir dir;
    const DialogRun r = run(dir.path().string() + "\n" + dir.file("out.txt") + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.console.find("->The file " + dir.path().string() + " was not found\n->TERMINATING PROGRAM!!\n"),
              std::string::npos);
}

// The first run has no answer at all. The second gives the input name without a line end, which
// still counts as an answer, and so runs dry at the output prompt.
TEST(Dialog, NoAnswerAtAPromptEndsTheRun) {
    EXPECT_EQ(run("").status, 1);
    TempDir dir;
    writeFile(dir.file("in.txt"), kValidSample);
    const DialogRun r = run(dir.file("in.txt"));
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.console.ends_with("->TERMINATING PROGRAM!!\n"));
}

// Outputs that cannot be created print the pair without "->" and exit 1,
// and leave every file the run would read as it was: the input under any
// of its names, and the files read beside it.
TEST(Dialog, UncreatableOutputs) {
    TempDir dir;
    const std::string input = dir.file("in.txt");
    writeFile(input, kValidSample);
    fs::create_directory(dir.file("sub"));
    // Both links reach the input under a different name, so comparing the typed names would not
    // reveal that the output is the input.
    fs::create_symlink(input, dir.file("link.txt"));
    fs::create_hard_link(input, dir.file("hard.txt"));
    // Each file's content includes its own name, so a file emptied, overwritten or swapped with
    // another shows up. None holds real genotype data, yet the expected console still reports the
    // input as opened: the output is refused before the data is found to be invalid.
    const std::vector<std::string> kept = {"set.bed", "set.bim", "set.fam", "x.vcf.gz", "x.vcf.gz.tbi", "x.vcf.gz.csi"};
    for (const std::string& name : kept) writeFile(dir.file(name), "keep " + name + "\n");
    const std::string dotted = (dir.path() / "." / "in.txt").string();
    // `input` and `output` are the two typed answers, and `reason` is the line expected between
    // the refusal and the closing message. An input of "set" names no file itself; it stands for
    // the set.bed, set.bim and set.fam beside it.
    const struct {
        const char* name;
        std::string input;
        std::string output;
        const char* reason;
    } cases[] = {
        {"missing directory", input, dir.file("nowhere/out.txt"), "(No such file or directory)\n"},
        {"directory", input, dir.file("sub"), "(it is a directory)\n"},
        {"same name", input, input, "(it is the input file)\n"},
        {"another path", input, dotted, "(it is the input file)\n"},
        {"symbolic link", input, dir.file("link.txt"), "(it is the input file)\n"},
        {"hard link", input, dir.file("hard.txt"), "(it is the input file)\n"},
        {"the .bim of the fileset named", dir.file("set.bed"), dir.file("set.bim"), "(it is a file of the input's fileset)\n"},
        {"the .fam of the fileset named by prefix", dir.file("set"), dir.file("set.fam"),
         "(it is a file of the input's fileset)\n"},
        {"the .bed named by prefix", dir.file("set"), dir.file("set.bed"), "(it is a file of the input's fileset)\n"},
        {"the VCF's .tbi index", dir.file("x.vcf.gz"), dir.file("x.vcf.gz.tbi"), "(it is the input's index)\n"},
        {"the VCF's .csi index", dir.file("x.vcf.gz"), dir.file("x.vcf.gz.csi"), "(it is the input's index)\n"},
    };
    for (const auto& c : cases) {
        const DialogRun r = run(c.input + "\n" + c.output + "\n");
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.console, kBanner + kInputPrompt + "->THE FILE " + c.input + " WAS OPENED\n\n" + kOutputPrompt +
                                 "The file " + c.output + " could not be created\n" + c.reason + "TERMINATING PROGRAM!!\n")
            << c.name;
        // Checked after every case, since all cases share one directory and damage done by one
        // would otherwise surface under another's name.
        EXPECT_EQ(readFile(input), kValidSample) << c.name;
        for (const std::string& name : kept) EXPECT_EQ(readFile(dir.file(name)), "keep " + name + "\n") << c.name;
    }
}

TEST(Dialog, AMalformedSampleLeavesAnExistingReportUntouched) {
    TempDir dir;
    writeFile(dir.file("bad.txt"), "title\n3 2\n1 2\nP AC\nP AC\n");
    writeFile(dir.file("old.txt"), "an earlier report\n");
    const DialogRun r = run(dir.file("bad.txt") + "\n" + dir.file("old.txt") + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.console.ends_with("->The file " + dir.file("bad.txt") +
                                    " is not a valid sample file: line 6: the file ends before individual 3 of 3 is "
                                    "complete: its population label is missing\n->TERMINATING PROGRAM!!\n"))
        << r.console;
    EXPECT_EQ(readFile(dir.file("old.txt")), "an earlier report\n");
}

TEST(Dialog, AMalformedSampleRemovesTheReportThisRunCreated) {
    TempDir dir;
    writeFile(dir.file("bad.txt"), "title\n2 x\n");
    const DialogRun r = run(dir.file("bad.txt") + "\n" + dir.file("new.txt") + "\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.console.find("line 2: the number of sites 'x' is not an integer"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.file("new.txt")));
}

TEST(Dialog, AnExistingReportIsReplacedByASuccessfulRun) {
    TempDir dir;
    writeFile(dir.file("in.txt"), kValidSample);
    // A long run of x makes leftovers visible: a report written over the start of the old file
    // without cutting it short would leave x's behind its last word.
    writeFile(dir.file("out.txt"), std::string(100000, 'x'));
    // An assertion that stops the test, as the checks below mean nothing unless a report was
    // written.
    ASSERT_EQ(run(dir.file("in.txt") + "\n" + dir.file("out.txt") + "\n").status, 0);
    const std::string report = readFile(dir.file("out.txt"));
    EXPECT_TRUE(report.starts_with("A sample\n"));
    EXPECT_EQ(report.find("xxx"), std::string::npos);
    EXPECT_TRUE(report.ends_with("intervals"));
}

// /dev/full can be opened, but writes to it fail with "No space left on device", so the fault
// appears only when the report is written, after the output has been accepted.
TEST(Dialog, AFullDeviceIsAWriteFailure) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full here";
    TempDir dir;
    writeFile(dir.file("in.txt"), kValidSample);
    const DialogRun r = run(dir.file("in.txt") + "\n/dev/full\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(
        r.console.ends_with("->The report file /dev/full could not be written: No space left on device\n"
                            "->TERMINATING PROGRAM!!\n"))
        << r.console;
}

}  // namespace
}  // namespace nuvex
