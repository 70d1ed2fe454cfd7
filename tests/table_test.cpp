// The two tables as the command line writes them: the golden sample's byte
// for byte, and every row of every table as wide as its header.

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "command_line_in_process.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::cli;
using testing::CliRun;
using testing::readFile;
using testing::TempDir;

const std::string kData = std::string(NUVEX_SOURCE_DIR) + "/tests/data/";

// Both tables of one run of the command line; the arguments before them
// name the input and its options.
struct Tables {
    std::string pops, sites;
};

Tables tablesOf(const TempDir& dir, std::vector<std::string> args) {
    args.insert(args.end(), {"-q", "-t", dir.file("pops.tsv"), "-s", dir.file("sites.tsv")});
    const CliRun run = cli(args);
    EXPECT_EQ(run.status, 0) << run.err;
    return {readFile(dir.file("pops.tsv")), readFile(dir.file("sites.tsv"))};
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::size_t fieldsOf(const std::string& line) {
    return static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')) + 1;
}

// Hand-checked against the golden report's numbers at every site: a fixed
// one, multi-allelic ones, gaps, missing genotypes and a site genotyped
// nowhere.
TEST(Tables, GoldenSampleByteForByte) {
    TempDir dir;
    const Tables tables = tablesOf(dir, {kData + "golden.txt"});
    EXPECT_EQ(tables.pops, readFile(kData + "golden-pops.tsv"));
    EXPECT_EQ(tables.sites, readFile(kData + "golden-sites.tsv"));
}

// Two variants, a multi-allelic one and one genotyped nowhere.
constexpr const char* kVcf =
    "##fileformat=VCFv4.2\n"
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta1\ta2\tb1\tb2\n"
    "1\t100\trs1\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\t1/1\t0/1\n"
    "1\t200\trs2\tC\tT,G\t.\t.\t.\tGT\t0/2\t1/1\t0/0\t2/2\n"
    "1\t300\t.\tG\tA\t.\t.\t.\tGT\t./.\t./.\t./.\t./.\n";
constexpr const char* kPopmap = "a1\tA\na2\tA\nb1\tB\nb2\tB\n";

TEST(Tables, EveryRowHasAsManyFieldsAsItsHeader) {
    TempDir dir;
    testing::writeFile(dir.file("calls.vcf"), kVcf);
    testing::writeFile(dir.file("pops.txt"), kPopmap);
    const struct {
        const char* name;
        std::vector<std::string> args;
    } runs[] = {
        {"sample file", {kData + "golden.txt"}},
        {"sample file without the exact tests", {kData + "golden.txt", "--no-exact"}},
        {"VCF", {dir.file("calls.vcf"), "--popmap", dir.file("pops.txt")}},
        {"VCF without the exact tests", {dir.file("calls.vcf"), "--popmap", dir.file("pops.txt"), "--no-exact"}},
    };
    for (const auto& run : runs) {
        const Tables tables = tablesOf(dir, run.args);
        for (const std::string* table : {&tables.pops, &tables.sites}) {
            const std::vector<std::string> lines = linesOf(*table);
            ASSERT_GE(lines.size(), 3u) << run.name << ": " << *table;
            const std::size_t header = fieldsOf(lines[0]);
            for (std::size_t i = 1; i < lines.size(); ++i) {
                EXPECT_EQ(fieldsOf(lines[i]), header) << run.name << ", line " << i + 1 << ": " << lines[i];
            }
        }
        // The site genotyped nowhere has its row in the site table, estimates NA.
        const std::vector<std::string> sites = linesOf(tables.sites);
        EXPECT_NE(sites.back().find("\t0\t0\t0\tNA\tNA"), std::string::npos) << run.name << ": " << sites.back();
    }
}

}  // namespace
}  // namespace nuvex
