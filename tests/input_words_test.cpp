// What the program reads and says of the files around its input: the
// regions (-r, -R) and their file, the input's index, the population map,
// and the order of the sites an indexed table needs. Each case is a command
// line, its exit status and the words of standard error; where the words
// alone cannot show the fault, the sites read are counted too.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "program_cases.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::Case;
using testing::expectCases;
using testing::readFile;
using testing::rowsOf;
using testing::shell;
using testing::TempDir;
using testing::writeFile;

// The bundled example as a VCF, bgzip-compressed with a .tbi, and the same
// with its chromosome renamed to a name that holds colons.
struct IndexedInputs {
    TempDir dir;
    bool made = false;

    IndexedInputs() {
        writeFile(dir.file("x.vcf"), readFile(std::string(NUVEX_SOURCE_DIR) + "/examples/hapmap-chr10-100.vcf"));
        writeFile(dir.file("map.txt"), readFile(std::string(NUVEX_SOURCE_DIR) + "/examples/hapmap-chr10.popmap"));
        made = shell("cd '" + dir.path().string() +
                     "' && bgzip -c x.vcf > x.vcf.gz && tabix -p vcf x.vcf.gz && sed 's/^10\t/HLA-A*01:01\t/' x.vcf | bgzip -c "
                     "> hla.vcf.gz && tabix -p vcf hla.vcf.gz") == 0;
    }

    // The sites of the site table a run writes, as "chrom:pos".
    std::vector<std::string> sitesOf(const std::string& args) const {
        const std::string table = dir.file("sites-read.tsv");
        std::filesystem::remove(table);
        const testing::ProgramRun run =
            testing::runProgram({.args = args + " --popmap map.txt -q -s sites-read.tsv", .dir = dir.path()});
        EXPECT_EQ(run.status, 0) << args << ": " << run.err;
        std::vector<std::string> sites;
        for (const auto& row : rowsOf(readFile(table))) {
            const std::string site = row.at("chrom") + ":" + row.at("pos");
            if (sites.empty() || sites.back() != site) sites.push_back(site);
        }
        return sites;
    }
};

TEST(InputWords, RegionsAsTheUserMeantThem) {
    const IndexedInputs in;
    if (!in.made) GTEST_SKIP() << "no bgzip and tabix to make an indexed VCF";
    // The first two sites of the example are at 10:101955 and 10:112109.
    const std::vector<std::string> second = {"10:112109"};
    writeFile(in.dir.file("upper.BED"), "10\t101955\t112109\n");
    writeFile(in.dir.file("lower.bed"), "10\t101955\t112109\n");
    EXPECT_EQ(in.sitesOf("x.vcf.gz -R upper.BED"), second) << "BED by its name in capitals too: 0-based, half open";
    EXPECT_EQ(in.sitesOf("x.vcf.gz -R lower.bed"), second);
    writeFile(in.dir.file("marked.txt"),
              "\xEF\xBB\xBF"
              "10 112109 112109\n");
    EXPECT_EQ(in.sitesOf("x.vcf.gz -R marked.txt"), second) << "a byte-order mark before the first line";
    // A name holding colons, in braces as htslib takes it, or known whole.
    const std::vector<std::string> hla = {"HLA-A*01:01:101955", "HLA-A*01:01:112109"};
    EXPECT_EQ(in.sitesOf("hla.vcf.gz -r '{HLA-A*01:01}:1-112109'"), hla);
    EXPECT_EQ(in.sitesOf("hla.vcf.gz -r 'HLA-A*01:01:1-112109'"), hla);
    EXPECT_EQ(in.sitesOf("hla.vcf.gz -r '{HLA-A*01:01}'").size(), in.sitesOf("x.vcf.gz").size());
}

TEST(InputWords, RegionsThatWouldReadOtherSitesAreRefused) {
    const IndexedInputs in;
    if (!in.made) GTEST_SKIP() << "no bgzip and tabix to make an indexed VCF";
    expectCases(in.dir,
                {
                    {"thousands separators",
                     "x.vcf.gz -r 10:1,000-200,000 -o r.txt",
                     2,
                     {"-r separates regions by commas: '10:1,000-200,000' reads as the regions '10:1', '000-200' and '000'",
                      "write a range without thousands separators, as -r 10:1000-200000; see 'nuvex --help'"}},
                    {"a space after a comma",
                     "x.vcf.gz -r '10:1-5, 10:8-9' -o r.txt",
                     2,
                     {"-r separates regions by commas alone: region ' 10:8-9' starts with a blank", "as -r 10:1-5,10:8-9"}},
                    {"a brace not closed",
                     "hla.vcf.gz -r '{HLA-A*01:01:1-60' -o r.txt",
                     2,
                     {"region '{HLA-A*01:01:1-60' is not chr, chr:pos or chr:beg-end", "{chr} for a name with colons"}},
                    {"a regions file that is not there",
                     "x.vcf.gz -R nonexist.bed -o r.txt",
                     1,
                     {"The file nonexist.bed (the regions file) could not be opened: No such file or directory"},
                     {"not a valid VCF", "htslib"}},
                    {"a directory as the regions file",
                     "x.vcf.gz -R . -o r.txt",
                     1,
                     {"The file . (the regions file) could not be opened: Is a directory"},
                     {"not a valid VCF", "htslib"}},
                });
    EXPECT_FALSE(std::filesystem::exists(in.dir.file("r.txt")));
}

// An index made before its file was last written may not match it: a note
// names it and says how to make it again, once, for the .tbi and the .csi
// that htslib would read, and nothing when the index is newer.
TEST(InputWords, AnIndexOlderThanItsFileIsANote) {
    const IndexedInputs in;
    if (!in.made) GTEST_SKIP() << "no bgzip and tabix to make an indexed VCF";
    const std::string at = "cd '" + in.dir.path().string() + "' && ";
    ASSERT_EQ(shell(at + "cp x.vcf.gz c.vcf.gz && tabix -C -p vcf c.vcf.gz"), 0);
    testing::rewriteVcf(in.dir.file("x.vcf"), in.dir.file("x.bcf"));
    ASSERT_EQ(bcf_index_build(in.dir.file("x.bcf").c_str(), 14), 0);
    const char* const kNote = " is older than the file, so it may not match it: make it again (";
    expectCases(in.dir, {
                            {"a .tbi newer than its file", "x.vcf.gz -r 10 -o r.txt", 0, {}, {"older"}},
                            {"a .csi newer than its file", "c.vcf.gz -r 10 -o r.txt", 0, {}, {"older"}},
                            {"a .csi of a BCF newer than it", "x.bcf -r 10 -o r.txt", 0, {}, {"older"}},
                        });
    ASSERT_EQ(shell(at + "touch -d '2001-01-01' x.vcf.gz.tbi c.vcf.gz.csi x.bcf.csi"), 0);
    expectCases(in.dir,
                {
                    {"an old .tbi",
                     "x.vcf.gz -r 10 -o r.txt",
                     0,
                     {std::string("nuvex: note: x.vcf.gz: the index x.vcf.gz.tbi") + kNote + "`tabix -f -p vcf x.vcf.gz`)\n"}},
                    {"an old .csi", "c.vcf.gz -r 10 -o r.txt", 0, {std::string("the index c.vcf.gz.csi") + kNote}},
                    {"an old .csi of a BCF",
                     "x.bcf -r 10 -o r.txt",
                     0,
                     {std::string("the index x.bcf.csi") + kNote + "`bcftools index -f x.bcf`)"}},
                    {"an old index not read", "x.vcf.gz -o r.txt", 0, {}, {"older"}},
                });
    const testing::ProgramRun said = testing::run(in.dir, "x.vcf.gz -r 10 -o r.txt", "");
    EXPECT_EQ(said.err.find("older"), said.err.rfind("older")) << "said once: " << said.err;
}

// The population map, a later input and the outputs named for what they
// are, where the words alone said "the file" or "the input" or "-".
TEST(InputWords, FilesNamedForWhatTheyAre) {
    const IndexedInputs in;
    const std::string map = readFile(in.dir.file("map.txt"));
    writeFile(in.dir.file("headed.txt"), "sample population\n" + map);
    // Two halves of the example's records, the second without its first sample.
    ASSERT_EQ(shell("cd '" + in.dir.path().string() +
                    "' && grep '^##' x.vcf > head.txt && grep -v '^##' x.vcf > body.txt && (cat head.txt; sed -n '1,51p' "
                    "body.txt) > a.vcf && (cat head.txt; sed -n '1p;52,$p' body.txt | cut -f1-9,11-) > b.vcf"),
              0);
    expectCases(
        in.dir,
        {
            {"no such map",
             "x.vcf --popmap nomap.txt -o r.txt",
             1,
             {"The file nomap.txt (the population map) could not be opened: No such file or directory"}},
            {"a directory as the map",
             "x.vcf --popmap . -o r.txt",
             1,
             {"The file . (the population map) could not be opened: Is a directory"}},
            {"a map with a header line",
             "x.vcf --popmap headed.txt -o r.txt",
             1,
             {"The file headed.txt is not a valid population map: line 1 ('sample' 'population') names no sample of the "
              "input and looks like a header line, which a population map does not have: delete it or start it with '#'"}},
            {"a subset map with a header line",
             "x.vcf --popmap headed.txt --popmap-subset -o r.txt",
             0,
             {"(the first 'sample', on line 1, looks like a header line"}},
            {"a sample absent from the second input",
             "a.vcf b.vcf --popmap map.txt -o r.txt",
             1,
             {"The file b.vcf cannot be read as one with a.vcf: its sample 1 is 'CEU_ceu.904' where a.vcf has 'CEU_ceu.564'"},
             {"population map", "map.txt"}},
            {"two outputs on standard output",
             "x.vcf -s - --summary -",
             2,
             {"nuvex: the site table (-s -) and the population summary (--summary -) cannot both be written to standard "
              "output: name a file for one of them; see 'nuvex --help'"}},
            {"one by its path",
             "x.vcf -s - -o /dev/stdout",
             2,
             {"the report file (-o /dev/stdout) and the site table (-s -) cannot both be written to standard output"}},
        });
}

// --index needs the sites sorted by position within each chromosome, each
// chromosome in one run. A VCF or BCF reader stops at the first record out
// of that order, naming it and the one before, and so does a PLINK
// fileset's; an input read otherwise (a counts file, inputs out of order
// among themselves) stops at the table's first such site. Either way nothing is written.
TEST(InputWords, IndexedTablesOfSitesOutOfOrder) {
    const IndexedInputs in;
    if (!in.made) GTEST_SKIP() << "no bgzip and tabix to make an indexed VCF";
    const std::string at = "cd '" + in.dir.path().string() + "' && ";
    // Record 4 (10:133076) after record 5 (10:148971);
    // records 31-60 on chromosome 11, so that 61 is on 10 again; the two
    // halves of the file given second half first.
    ASSERT_EQ(
        shell(at +
              "grep '^#' x.vcf > head.txt && grep -v '^#' x.vcf > body.txt && "
              "(cat head.txt; awk 'NR == 4 { held = $0; next } NR == 5 { print; print held; next } { print }' body.txt) > "
              "back.vcf && bgzip -c back.vcf > back.vcf.gz && "
              "(cat head.txt; sed -n '1,30p' body.txt; sed -n '31,60p' body.txt | sed 's/^10\t/11\t/'; "
              "sed -n '61,$p' body.txt) > again.vcf && "
              "(cat head.txt; sed -n '1,50p' body.txt) > first.vcf && (cat head.txt; sed -n '51,$p' body.txt) > second.vcf && "
              "(cat head.txt; sed -n '1,50p' body.txt | sed 's/^10\t/11\t/') > eleven.vcf"),
        0);
    testing::rewriteVcf(in.dir.file("back.vcf"), in.dir.file("back.bcf"));
    // A fileset of four individuals whose third variant goes back.
    writeFile(in.dir.file("ps.fam"), "F1 i1 0 0 0 -9\nF1 i2 0 0 0 -9\nF1 i3 0 0 0 -9\nF1 i4 0 0 0 -9\n");
    writeFile(in.dir.file("ps.bim"), "1\trs1\t0\t100\tA\tG\n1\trs2\t0\t300\tA\tG\n1\trs3\t0\t200\tA\tG\n");
    writeFile(in.dir.file("ps.bed"), std::string("\x6c\x1b\x01\xd8\xd8\xd8", 6));
    const std::string line = readFile(in.dir.file("head.txt"));
    const std::size_t headLines = static_cast<std::size_t>(std::count(line.begin(), line.end(), '\n'));
    const auto lineOf = [&](std::size_t record) { return "line " + std::to_string(headLines + record); };
    ASSERT_EQ(testing::runProgram({.args = "back.vcf -q --counts back.counts", .dir = in.dir.path()}).status, 0);
    const char* const kSort = "; sort it first (e.g. with bcftools sort), or leave --index out";
    const std::string tables = " -t t.tsv.gz -s s.tsv.gz --index";
    expectCases(
        in.dir,
        {
            {"a position back",
             "back.vcf" + tables,
             1,
             {"The file back.vcf is not sorted as --index needs (by position within each chromosome, each chromosome in one "
              "run): " +
              lineOf(5) + " (10:133076) comes after 10:148971 (" + lineOf(4) + ")" + kSort},
             {"not a valid"}},
            {"a position back, bgzip",
             "back.vcf.gz" + tables,
             1,
             {"The file back.vcf.gz is not sorted as --index needs", lineOf(5) + " (10:133076) comes after 10:148971"}},
            {"a position back, BCF",
             "back.bcf" + tables,
             1,
             {"The file back.bcf is not sorted as --index needs", "record 5 (10:133076) comes after 10:148971 (record 4)"}},
            {"a chromosome again",
             "again.vcf" + tables,
             1,
             {"The file again.vcf is not sorted as --index needs", lineOf(61) + " (10:"}},
            {"a chromosome again, the words", "again.vcf" + tables, 1, {") is on its chromosome again, after 11:"}},
            {"a counts file",
             "back.counts" + tables,
             1,
             {"The file t.tsv.gz could not be written: its index needs the sites sorted by position within each chromosome, "
              "each chromosome in one run, and the site 10:133076 comes after 10:148971: sort the input first"}},
            {"a PLINK fileset",
             "ps" + tables,
             1,
             {"The file ps is not sorted as --index needs (by position within each chromosome, each chromosome in one run): "
              ".bim line 3 (1:200) comes after 1:300 (.bim line 2); sort it first (e.g. with plink2 --make-bed --sort-vars)"}},
            {"inputs out of order",
             "second.vcf first.vcf" + tables,
             1,
             {"could not be written: its index needs the sites sorted", "and the site 10:101955 comes after 10:"}},
        });
    for (const char* file : {"t.tsv.gz", "s.tsv.gz", "t.tsv.gz.csi", "s.tsv.gz.csi"}) {
        EXPECT_FALSE(std::filesystem::exists(in.dir.file(file))) << file;
    }
    // Sorted enough for an index: chromosomes in any order, each in one run;
    // out of order without --index.
    expectCases(in.dir, {
                            {"chromosomes in any order", "eleven.vcf second.vcf" + tables, 0, {}, {"sorted"}},
                            {"unsorted without an index", "back.vcf -t t.tsv.gz -s s.tsv.gz", 0, {}, {"sorted"}},
                        });
    EXPECT_TRUE(std::filesystem::exists(in.dir.file("t.tsv.gz")));
}

}  // namespace
}  // namespace nuvex
