// Outputs named *.gz: bgzip-compressed through the program's own outputs,
// the same bytes as the plain ones once decompressed, a tabix index beside
// the tables that can take it, and written whole or not at all.

#include <gtest/gtest.h>

// GCC 12 warns wrongly of overlapping copies when a literal is added to a
// std::string at -O3 (its bug 105329); the commands below are built that way.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <htslib/bgzf.h>
#include <htslib/kstring.h>
#include <htslib/tbx.h>

#include "test_support.h"

namespace nuvex {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::shell;
using testing::TempDir;
using testing::writeFile;

std::string binary() { return "'" + std::string(NUVEX_BINARY) + "'"; }

// Decompresses a whole file through htslib; "" when it is not BGZF or ends
// without bgzip's end-of-file block.
std::string bgzipContent(const std::string& path) {
    BGZF* in = bgzf_open(path.c_str(), "r");
    if (in == nullptr) return "";
    std::string text;
    const bool complete = in->is_compressed && bgzf_check_EOF(in) == 1;
    char buffer[1 << 14];
    ssize_t got = 0;
    while ((got = bgzf_read(in, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    if (bgzf_close(in) != 0 || got < 0 || !complete) return "";
    return text;
}

std::string withoutTimestamp(const std::string& report) {
    const std::size_t at = report.find("Analysis completed on:");
    if (at == std::string::npos) return report;
    return report.substr(0, at) + report.substr(report.find('\n', at) + 1);
}

// A VCF of two chromosomes, three samples in two populations, sites spread
// so that a region takes some of them.
std::string variantFile(bool sorted) {
    std::string text =
        "##fileformat=VCFv4.2\n##contig=<ID=7>\n##contig=<ID=10>\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\tc\n";
    const char* calls[] = {"0/1\t1/1\t0/0", "0/0\t0/1\t1/1", "1/1\t0/0\t0/1"};
    for (int chrom : {7, 10}) {
        for (int s = 0; s < 40; ++s) {
            const int pos = sorted ? 50000 * (s + 1) : 50000 * (40 - s);
            text += std::to_string(chrom) + "\t" + std::to_string(pos) + "\t.\tA\tG\t.\tPASS\t.\tGT\t" + calls[s % 3] + "\n";
        }
    }
    // A position past what a .tbi index can hold (2^29).
    if (sorted) text += "10\t700000000\t.\tC\tT\t.\tPASS\t.\tGT\t0/1\t0/1\t1/1\n";
    return text;
}

const std::string kPopmap = "a\tP1\nb\tP1\nc\tP2\n";

// The rows a tabix query of the index gives, read with htslib.
std::vector<std::string> query(const std::string& table, const std::string& region) {
    std::vector<std::string> rows;
    BGZF* in = bgzf_open(table.c_str(), "r");
    tbx_t* index = tbx_index_load(table.c_str());
    if (in == nullptr || index == nullptr) {
        if (in != nullptr) (void)bgzf_close(in);
        return {"no index"};
    }
    hts_itr_t* it = tbx_itr_querys(index, region.c_str());
    kstring_t line{0, 0, nullptr};
    while (it != nullptr && tbx_bgzf_itr_next(in, index, it, &line) >= 0) rows.emplace_back(line.s, line.l);
    ks_free(&line);
    hts_itr_destroy(it);
    tbx_destroy(index);
    (void)bgzf_close(in);
    return rows;
}

class CompressedOutputs : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(dir_.file("in.vcf"), variantFile(true));
        writeFile(dir_.file("map"), kPopmap);
    }
    std::string run(const std::string& input, const std::string& outputs, int threads = 1) {
        return binary() + " '" + dir_.file(input) + "' --popmap '" + dir_.file("map") + "' --threads " +
               std::to_string(threads) + " --title T -q " + outputs;
    }
    std::string at(const std::string& name) const { return "'" + dir_.file(name) + "'"; }

    TempDir dir_;
};

TEST_F(CompressedOutputs, HoldThePlainBytesTheSameWhateverTheThreads) {
    ASSERT_EQ(shell(run("in.vcf", "-o " + at("r.txt") + " -t " + at("p.tsv") + " -s " + at("s.tsv"))), 0);
    for (const int threads : {1, 3, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const std::string n = std::to_string(threads);
        ASSERT_EQ(shell(run("in.vcf", "-o " + at("r" + n + ".gz") + " -t " + at("p" + n + ".tsv.gz") + " -s " +
                                          at("s" + n + ".tsv.gz"),
                            threads)),
                  0);
        EXPECT_EQ(withoutTimestamp(bgzipContent(dir_.file("r" + n + ".gz"))), withoutTimestamp(readFile(dir_.file("r.txt"))));
        EXPECT_EQ(bgzipContent(dir_.file("p" + n + ".tsv.gz")), readFile(dir_.file("p.tsv")));
        EXPECT_EQ(bgzipContent(dir_.file("s" + n + ".tsv.gz")), readFile(dir_.file("s.tsv")));
        // Compressed in the same blocks: byte for byte the one-thread file.
        EXPECT_EQ(readFile(dir_.file("p" + n + ".tsv.gz")), readFile(dir_.file("p1.tsv.gz")));
    }
}

TEST_F(CompressedOutputs, TheLevelIsBgzips) {
    ASSERT_EQ(shell(run("in.vcf", "-t " + at("default.tsv.gz"))), 0);
    ASSERT_EQ(shell(run("in.vcf", "-t " + at("stored.tsv.gz") + " --level 0")), 0);
    ASSERT_EQ(shell(run("in.vcf", "-t " + at("best.tsv.gz") + " --level 9")), 0);
    // By default, the very bytes bgzip writes of the same text.
    writeFile(dir_.file("plain.tsv"), bgzipContent(dir_.file("default.tsv.gz")));
    if (shell("bgzip -c " + at("plain.tsv") + " > " + at("bgzip.tsv.gz") + " 2>/dev/null") == 0) {
        EXPECT_EQ(readFile(dir_.file("bgzip.tsv.gz")), readFile(dir_.file("default.tsv.gz")));
    }
    EXPECT_EQ(bgzipContent(dir_.file("stored.tsv.gz")), bgzipContent(dir_.file("default.tsv.gz")));
    EXPECT_EQ(bgzipContent(dir_.file("best.tsv.gz")), bgzipContent(dir_.file("default.tsv.gz")));
    EXPECT_GT(fs::file_size(dir_.file("stored.tsv.gz")), 2 * fs::file_size(dir_.file("default.tsv.gz")));
    EXPECT_LE(fs::file_size(dir_.file("best.tsv.gz")), fs::file_size(dir_.file("default.tsv.gz")));
    EXPECT_EQ(shell(run("in.vcf", "-t " + at("x.tsv.gz") + " --level 10 2>/dev/null")), 2);
}

TEST_F(CompressedOutputs, AnIndexFindsTheRowsOfARegion) {
    ASSERT_EQ(shell(run("in.vcf", "-t " + at("p.tsv") + " -s " + at("s.tsv"))), 0);
    ASSERT_EQ(shell(run("in.vcf", "-t " + at("p.tsv.gz") + " -s " + at("s.tsv.gz") + " --index")), 0);
    ASSERT_TRUE(fs::exists(dir_.file("p.tsv.gz.csi")));
    ASSERT_TRUE(fs::exists(dir_.file("s.tsv.gz.csi")));
    // The rows of chromosome 10 from 100,000 to 200,000, read from the plain table.
    for (const char* table : {"p.tsv", "s.tsv"}) {
        SCOPED_TRACE(table);
        std::vector<std::string> expected;
        const std::string plain = readFile(dir_.file(table));
        std::size_t start = plain.find('\n') + 1;
        while (start < plain.size()) {
            const std::size_t end = plain.find('\n', start);
            const std::string row = plain.substr(start, end - start);
            const std::size_t tab = row.find('\t');
            const long pos = std::stol(row.substr(tab + 1));
            if (row.substr(0, tab) == "10" && pos >= 100000 && pos <= 200000) expected.push_back(row);
            start = end + 1;
        }
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(query(dir_.file(std::string(table) + ".gz"), "10:100000-200000"), expected);
        const std::vector<std::string> far = query(dir_.file(std::string(table) + ".gz"), "10:699999000-700001000");
        ASSERT_FALSE(far.empty());
        EXPECT_EQ(far.front().substr(0, 13), "10\t700000000\t");
    }
}

TEST_F(CompressedOutputs, AFailedRunLeavesTheOldFilesAndNoTemporary) {
    writeFile(dir_.file("unsorted.vcf"), variantFile(false));
    writeFile(dir_.file("bad.vcf"), variantFile(true) + "10\tx\t.\tA\tG\t.\tPASS\t.\tGT\t0/1\t0/1\t0/1\n");
    const std::string old = "an old table\n";
    const struct {
        const char* name;
        std::string input;
        const char* says;
    } cases[] = {
        {"unsorted sites cannot be indexed", "unsorted.vcf", "cannot build its tabix index"},
        {"malformed input", "bad.vcf", "is not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir_.file("p.tsv.gz"), old);
        writeFile(dir_.file("p.tsv.gz.csi"), old);
        writeFile(dir_.file("r.gz"), old);
        EXPECT_EQ(shell(run(c.input, "-o " + at("r.gz") + " -t " + at("p.tsv.gz") + " --index 2>" + at("err"))), 1);
        EXPECT_NE(readFile(dir_.file("err")).find(c.says), std::string::npos) << readFile(dir_.file("err"));
        EXPECT_EQ(readFile(dir_.file("p.tsv.gz")), old);
        EXPECT_EQ(readFile(dir_.file("p.tsv.gz.csi")), old);
        EXPECT_EQ(readFile(dir_.file("r.gz")), old);
        for (const auto& entry : fs::directory_iterator(dir_.path())) {
            EXPECT_EQ(entry.path().filename().string().find(".nuvex-"), std::string::npos) << entry.path().filename();
        }
    }
}

TEST_F(CompressedOutputs, TablesWithoutChromosomesAreCompressedButNotIndexed) {
    writeFile(dir_.file("sample.txt"), "title\n2 2\n10 20\nP AC\nP RC\n");
    ASSERT_EQ(shell(binary() + " " + at("sample.txt") + " -t " + at("p.tsv.gz") + " --index 2>" + at("err")), 0);
    EXPECT_NE(readFile(dir_.file("err")).find("no index for"), std::string::npos) << readFile(dir_.file("err"));
    EXPECT_NE(bgzipContent(dir_.file("p.tsv.gz")).find("site\tpop"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_.file("p.tsv.gz.csi")));
    // An index asked of no compressed table is a usage error.
    EXPECT_EQ(shell(binary() + " " + at("sample.txt") + " -t " + at("p.tsv") + " --index 2>/dev/null"), 2);
}

}  // namespace
}  // namespace nuvex
