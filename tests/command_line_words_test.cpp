// The command line's words as a careless user types them: every mistake the
// option parser finds is said in the program's words, one line and status 2,
// never in the parser's; and an option that a run does not use says so in a
// note. Each case is a command line, its exit status, the words standard
// error holds and those it must not.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_cases.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::Case;
using testing::expectCases;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// What the option parser says in its own words, which no case may show.
const std::vector<std::string> kParserWords = {"At Most",      "required", "not expected", "Could not convert",
                                               "not in range", "INT:INT",  "TEXT"};

// The cases' files: the golden sample file, the bundled example as a VCF
// with its population map, its counts, a small alignment and a map that
// cannot be read.
struct Inputs {
    // Each test builds its own Inputs and so its own folder; what one test's cases write cannot be
    // found by another's.
    TempDir dir;
    // Tells whether x.counts was made. A test whose cases read that file asserts this first, since
    // a constructor cannot use ASSERT_ macros, which return from the function they stand in.
    bool counted = false;

    Inputs() {
        writeFile(dir.file("in.txt"), readFile(std::string(NUVEX_SOURCE_DIR) + "/tests/data/golden.txt"));
        writeFile(dir.file("x.vcf"), readFile(std::string(NUVEX_SOURCE_DIR) + "/examples/hapmap-chr10-100.vcf"));
        writeFile(dir.file("map.txt"), readFile(std::string(NUVEX_SOURCE_DIR) + "/examples/hapmap-chr10.popmap"));
        // Two sequences in each of two populations. The first three columns are the same in all
        // four and only the last varies (T, A, G, T), so --segregating has both something to drop
        // and something to keep.
        writeFile(dir.file("al.fa"), ">a pop1\nACGT\n>b pop1\nACGA\n>c pop2\nACGG\n>d pop2\nACGT\n");
        writeFile(dir.file("bad.map"), "one field\tand\tthree more\n");
        // Runs last because it reads the x.vcf and map.txt written above. The names are relative,
        // so the program is run in the temporary folder, as the cases are.
        counted = testing::runProgram({.args = "x.vcf --popmap map.txt -q --counts x.counts", .dir = dir.path()}).status == 0;
    }
};

// Adds the parser's words to what each case must not show, after any words the case already
// forbids. The cases are taken by value, so the list written in the test can be moved in, changed
// and handed on.
std::vector<Case> withoutParserWords(std::vector<Case> cases) {
    for (Case& c : cases) c.absent.insert(c.absent.end(), kParserWords.begin(), kParserWords.end());
    return cases;
}

// Two rows show why the words matter. "-threads 2" is, to the parser, -t with the value "hreads",
// so the message gives both that reading and the spelling --threads. "-o=r.txt" would name a file
// "=r.txt", so the message says to write "-o r.txt". A suggestion is made only for a near name:
// --frobnicate and -x must not be answered with "did you mean".
TEST(CommandLineWords, TheParsersMistakesInTheProgramsWords) {
    const Inputs in;
    expectCases(
        in.dir,
        withoutParserWords({
            {"a level that is not a number",
             "in.txt --level abc -o r.gz",
             2,
             {"nuvex: --level takes a whole number from 0 to 9, not 'abc'; see 'nuvex --help'"}},
            {"a level past 9", "in.txt --level 12 -o r.gz", 2, {"--level must be at most 9"}},
            {"an output named twice",
             "in.txt -t a.tsv -t b.tsv",
             2,
             {"nuvex: -t is given twice (-t a.tsv, then -t b.tsv): give it once; see 'nuvex --help'"}},
            {"an output named twice by both its names",
             "in.txt -o a.txt --report b.txt",
             2,
             {"-o and --report are one option, given twice (-o a.txt, then --report b.txt): give it once"}},
            {"a number given twice", "in.txt --seed 1 --seed=2", 2, {"--seed is given twice (--seed 1, then --seed 2)"}},
            {"nothing after '='",
             "in.txt --bootstrap= --summary s.tsv",
             2,
             {"nuvex: --bootstrap= has no value after '=': write --bootstrap=B or --bootstrap B; see 'nuvex --help'"}},
            {"nothing after '=' before the input",
             "--bootstrap= in.txt --summary s.tsv",
             2,
             {"--bootstrap= has no value after '='"}},
            {"a value after '=' for a switch", "in.txt --quiet=yes", 2, {"--quiet is a switch and takes no value, not 'yes'"}},
            {"a value after '=' for a short switch", "in.txt -q=yes", 2, {"-q is a switch and takes no value, not 'yes'"}},
            {"'=' after a short option", "in.txt -o=r.txt", 2, {"-o=r.txt gives -o the value '=r.txt': write -o r.txt"}},
            {"no value at the end", "in.txt --popmap", 2, {"nuvex: --popmap needs a value after it (--popmap FILE)"}},
            {"an option where the value goes",
             "in.txt -o --summary s.tsv",
             2,
             {"-o needs a value after it (-o FILE), not the option --summary"}},
            {"the end of the options where the value goes",
             "in.txt -o -- x",
             2,
             {"-o needs a value after it (-o FILE), not '--', which ends the options"}},
            {"an option misspelt",
             "x.vcf --popmapp map.txt",
             2,
             {"nuvex: unknown option --popmapp (did you mean --popmap?); see 'nuvex --help'"}},
            {"two letters swapped", "x.vcf --popmpa map.txt", 2, {"unknown option --popmpa (did you mean --popmap?)"}},
            {"the start of an option", "x.vcf --pop map.txt", 2, {"unknown option --pop (did you mean --popmap?)"}},
            {"an option in capitals", "in.txt --Summary s.tsv", 2, {"unknown option --Summary (did you mean --summary?)"}},
            {"a letter in the other case", "in.txt -T t.tsv", 2, {"unknown option -T (did you mean -t?)"}},
            {"a letter with two dashes", "x.vcf --R r.bed", 2, {"unknown option --R (did you mean -R?)"}},
            {"an option near none", "in.txt --frobnicate", 2, {"unknown option --frobnicate; see"}, {"did you mean"}},
            {"a letter near none", "in.txt -x", 2, {"unknown option -x; see"}, {"did you mean"}},
            {"an unknown letter among switches", "in.txt -qz", 2, {"unknown option -z (in -qz)"}},
            {"a long option with one dash", "x.vcf -popmap map.txt", 2, {"-popmap has one dash: write --popmap"}},
            {"one dash, read as a letter and its value",
             "in.txt -threads 2",
             2,
             {"-threads has one dash: write --threads (-threads reads as -t hreads)"}},
            {"one dash on a switch", "in.txt -quiet", 2, {"-quiet has one dash: write --quiet"}},
            {"no input", "-o r.txt", 2, {"nuvex: no INPUT is named: give the file to read (- reads standard input)"}},
        }));
    // Several cases name r.txt as their report, yet all of them end with status 2, which must come
    // before any output is made.
    EXPECT_FALSE(std::filesystem::exists(in.dir.file("r.txt")));
    // The name that "-o=r.txt" would have produced had its value been taken literally.
    EXPECT_FALSE(std::filesystem::exists(in.dir.file("=r.txt")));
}

// What the parser takes as it should stays so: a value joined to its
// letter, switches run together or given twice, a negative number given as
// a value, words after "--" read as inputs.
TEST(CommandLineWords, SoundWordsStillRead) {
    const Inputs in;
    // In "--seed -1" the -1 has to be read as the value of --seed and not as an unknown option -1:
    // the expected complaint is about its range. A switch may be repeated, as in "-q --quiet",
    // although an option with a value may not. After "--" the word in.txt is an input.
    expectCases(in.dir, withoutParserWords({
                            {"a value joined to its letter", "in.txt -tpops.tsv -q", 0, {}},
                            {"switches run together", "in.txt -qt pops2.tsv", 0, {}},
                            {"a switch given twice", "in.txt -q --quiet -o r2.txt", 0, {}},
                            {"a value after '='", "in.txt --table=pops3.tsv --seed=5 -q", 0, {}},
                            {"a negative number, told as one", "in.txt --seed -1", 2, {"--seed must be 0 or more"}},
                            {"standard input and output", "- -o - -q < in.txt", 0, {}},
                            {"an input after the end of the options", "-q -o r.txt -- in.txt", 0, {}},
                        }));
    // A status of 0 does not show where the value went, so the files are looked for by name. Each
    // name belongs to one case: pops.tsv to the joined "-tpops.tsv", pops2.tsv to "-qt", pops3.tsv
    // to "--table=", r2.txt to the repeated switch and r.txt to the case with "--". Keep the names
    // distinct when adding a case, or one case's file will stand in for another's.
    EXPECT_TRUE(std::filesystem::exists(in.dir.file("pops.tsv")));
    EXPECT_TRUE(std::filesystem::exists(in.dir.file("pops2.tsv")));
    EXPECT_TRUE(std::filesystem::exists(in.dir.file("pops3.tsv")));
    EXPECT_TRUE(std::filesystem::exists(in.dir.file("r.txt")));
    EXPECT_TRUE(std::filesystem::exists(in.dir.file("r2.txt")));
}

// An option that the run does not read says so in a note, worded from the
// formats that read it or the outputs that do; where it is read, nothing is
// said.
TEST(CommandLineWords, OptionsThatDoNothingSaySo) {
    const Inputs in;
    // Without x.counts the cases that read it would fail for lack of an input, which says nothing
    // about the notes.
    ASSERT_TRUE(in.counted);
    // Stops just before the name of the input's format, which each case adds: "a counts file", "a
    // sample file" or "an alignment". The next text is completed in the same way.
    const std::string passOnly = "nuvex: --pass-only is not used: it reads the FILTER of a VCF file, and the input is ";
    const std::string segregating =
        "nuvex: --segregating is not used: it keeps the varying columns of an alignment, and the input is ";
    // Whole to its newline, since --block is read by two outputs and the note is expected only
    // when neither is written.
    const std::string block =
        "nuvex: --block is not used: it sets the blocks of sites resampled for the intervals of the "
        "population summary (--summary) and the pairwise table (--pairwise); neither is written\n";
    // Stops where the note begins to vary. With neither table it goes on to the pairwise table's
    // use of 0; with the pairwise table alone it says that only --bootstrap 0 counts there.
    const std::string bootstrap =
        "nuvex: --bootstrap is not used: it sets the bootstrap replicates of the population "
        "summary (--summary)";
    const std::string level = "nuvex: --level is not used: it sets the compression of the outputs named *.gz, and none is\n";
    // A note does not change the exit status, so every case here expects 0. The pairs matter most:
    // --bootstrap 50 with --pairwise alone is noted as unused, while --bootstrap 0 with the same
    // table is not, because 0 leaves out that table's intervals. Where an option is read, the case
    // forbids its name or "is not used"; with -q even "nuvex" may not appear.
    expectCases(
        in.dir,
        withoutParserWords({
            {"--pass-only on counts", "x.counts --pass-only -o r.txt", 0, {passOnly + "a counts file\n"}},
            {"--pass-only on a sample file", "in.txt --pass-only -o r.txt", 0, {passOnly + "a sample file\n"}},
            {"--pass-only on an alignment", "al.fa --pass-only -o r.txt", 0, {passOnly + "an alignment\n"}},
            {"--pass-only on a VCF", "x.vcf --popmap map.txt --pass-only -o r.txt", 0, {}, {"--pass-only"}},
            {"--segregating on a VCF", "x.vcf --popmap map.txt --segregating -o r.txt", 0, {segregating + "a VCF file\n"}},
            {"--segregating on counts", "x.counts --segregating -o r.txt", 0, {segregating + "a counts file\n"}},
            {"--segregating on an alignment", "al.fa --segregating -o r.txt", 0, {}, {"--segregating"}},
            {"--block and --bootstrap without an output that reads them",
             "in.txt --block 3 --bootstrap 50 -o r.txt",
             0,
             {block,
              bootstrap + ", and at 0 leaves out the intervals of the pairwise table (--pairwise); neither is written\n"}},
            {"--bootstrap 0 without either", "in.txt --bootstrap 0 -o r.txt", 0, {bootstrap + ", and at 0 leaves out"}},
            {"--bootstrap with the pairwise table alone",
             "in.txt --bootstrap 50 --pairwise p.tsv",
             0,
             {bootstrap + ", which is not written; the pairwise table (--pairwise) takes only --bootstrap 0, which leaves "
                          "its intervals out\n"}},
            {"--bootstrap 0 and --block with the pairwise table",
             "in.txt --bootstrap 0 --block 2 --pairwise p.tsv",
             0,
             {},
             {"is not used"}},
            {"--bootstrap and --block with the summary",
             "in.txt --bootstrap 50 --block 2 --summary s.tsv",
             0,
             {},
             {"is not used"}},
            {"--level without a compressed output", "in.txt --level 3 -o r.txt", 0, {level}},
            {"--level with one", "in.txt --level 3 -t p.tsv.gz", 0, {}, {"is not used"}},
            {"--level, told by --check", "in.txt --check --level 3 -o r.txt", 0, {level}},
            {"notes silenced", "x.counts --pass-only --level 3 --block 3 -q -o r.txt", 0, {}, {"nuvex"}},
        }));
}

// A population map beside an input whose populations are its own is not
// read at all: a map that could not be read does not fail the run.
TEST(CommandLineWords, AMapNotUsedIsNotRead) {
    const Inputs in;
    ASSERT_TRUE(in.counted);
    const std::string unused = "nuvex: the population map is not used: ";
    // The forbidden words are what a reading of the map would bring up: its file name, or "valid"
    // from the message about a malformed map. The last case turns this round: a VCF does need the
    // map, so the same bad.map stops that run with status 1 and is named with its line.
    expectCases(
        in.dir,
        withoutParserWords({
            {"a broken map beside counts",
             "x.counts --popmap bad.map -o r.txt",
             0,
             {unused + "a counts file holds the populations it was written with\n"},
             {"bad.map", "valid"}},
            {"a missing map beside counts", "x.counts --popmap absent.map -o r.txt", 0, {unused}, {"absent.map"}},
            {"a broken map beside counts on standard input", "- --popmap bad.map -o r.txt < x.counts", 0, {unused}, {"valid"}},
            {"a broken map beside a sample file", "in.txt --popmap bad.map -o r.txt", 0, {unused}, {"valid"}},
            {"a broken map beside a VCF, which reads it",
             "x.vcf --popmap bad.map -o r.txt",
             1,
             {"The file bad.map is not a valid population map: line 1"}},
        }));
}

// -r and -R together, or -r given again, read the union of their regions,
// each site once.
TEST(CommandLineWords, RegionsOfBothOptionsAreJoined) {
    const Inputs in;
    const std::string at = "cd '" + in.dir.path().string() + "' && ";
    // Makes the compressed VCF and its index, which reading by region needs. Any failure of the
    // two tools skips the test and does not fail it.
    if (testing::shell(at + "bgzip -c x.vcf > x.vcf.gz && tabix -p vcf x.vcf.gz") != 0) {
        GTEST_SKIP() << "no bgzip and tabix to make an indexed VCF";
    }
    // BED starts count from 0 and leave out the end, so this line covers positions 101956 to
    // 300000, the same stretch as the region 10:101956-300000 used at the end.
    writeFile(in.dir.file("b.bed"), "10\t101955\t300000\n");
    // Runs the program with the given region options and returns the sites table as "chrom:pos"
    // strings in file order. Every call writes the same s.tsv, so the rows are copied out before
    // the next run replaces them.
    const auto sites = [&](const std::string& regions) {
        // EXPECT_ and not ASSERT_, which would return without a value from a lambda that has to
        // return the list.
        EXPECT_EQ(
            testing::runProgram({.args = "x.vcf.gz --popmap map.txt -q -s s.tsv " + regions, .dir = in.dir.path()}).status, 0);
        std::vector<std::string> read;
        // A missing chrom or pos column makes at() throw, so a renamed header fails the test.
        for (const auto& row : testing::rowsOf(readFile(in.dir.file("s.tsv"))))
            read.push_back(row.at("chrom") + ":" + row.at("pos"));
        return read;
    };
    const std::vector<std::string> whole = sites("-r 10:1-300000");
    const std::vector<std::string> first = sites("-r 10:1-200000");
    // The shorter region must leave some sites for the BED file to add; otherwise the union would
    // equal it and the comparisons below would prove nothing.
    ASSERT_LT(first.size(), whole.size());
    ASSERT_GT(first.size(), 1u);
    // Both sides are strings, compared character by character, which agrees with the order of
    // positions while these have the same number of digits.
    EXPECT_GT(sites("-R b.bed").front(), first.front()) << "the BED file starts after the first site";
    // The two regions overlap from 101956 to 200000. A site read once for each region would appear
    // twice there and make the list longer than the whole, and a wrong order would also break the
    // equality.
    EXPECT_EQ(sites("-r 10:1-200000 -R b.bed"), whole);
    // The same two with the options swapped: the order on the command line must not change the
    // order of the sites.
    EXPECT_EQ(sites("-R b.bed -r 10:1-200000"), whole);
    EXPECT_EQ(sites("-r 10:1-200000 -r 10:101956-300000"), whole);
}

// The help names a file option's value FILE and -r's one argument REGIONS.
TEST(CommandLineWords, TheHelpNamesEachValue) {
    const testing::ProgramRun help = testing::runProgram("--help");
    ASSERT_EQ(help.status, 0);
    // The space after each value name shows that the name ends there. It would also match "REGIONS
    // ...", which is why that form is ruled out separately at the end.
    for (const char* line : {"-o,--report FILE ", "--popmap FILE ", "-R,--regions-file FILE ", "--summary FILE ",
                             "-r,--regions REGIONS ", "--level N ", "INPUT FILE ..."}) {
        EXPECT_NE(help.out.find(line), std::string::npos) << line << " in:\n" << help.out;
    }
    // TEXT is the title's alone.
    const std::string beforeTitle = help.out.substr(0, help.out.find("--title"));
    // Without "--title" in the help the cut above keeps the whole text, so the search then covers
    // all of it.
    EXPECT_EQ(beforeTitle.find("TEXT"), std::string::npos) << beforeTitle;
    for (const char* word : {"REGIONS ...", "INT:INT"}) EXPECT_EQ(help.out.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace nuvex
