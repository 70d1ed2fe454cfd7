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
#include <fstream>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <htslib/bgzf.h>
#include <htslib/hts_log.h>
#include <htslib/kstring.h>
#include <htslib/tbx.h>

#include "driver/compressed_output.h"
#include "driver/output_file.h"
#include "report/tables/site_rows.h"
#include "run_program.h"
#include "test_support.h"

namespace nuvex {
namespace {

namespace fs = std::filesystem;
using testing::inQuotes;
using testing::ProgramRun;
using testing::readFile;
using testing::runProgram;
using testing::shell;
using testing::TempDir;
using testing::untimed;
using testing::writeFile;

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

// A compressed table and its index, opened with htslib for queries: the
// index beside the table unless another is named.
class IndexedTable {
public:
    explicit IndexedTable(const std::string& table, const std::string& indexFile = "")
        : in_(bgzf_open(table.c_str(), "r")),
          index_(indexFile.empty() ? tbx_index_load(table.c_str()) : tbx_index_load2(table.c_str(), indexFile.c_str())) {}
    ~IndexedTable() {
        if (index_ != nullptr) tbx_destroy(index_);
        if (in_ != nullptr) (void)bgzf_close(in_);
    }
    IndexedTable(const IndexedTable&) = delete;
    IndexedTable& operator=(const IndexedTable&) = delete;

    // The rows a tabix query gives.
    std::vector<std::string> query(const std::string& region) {
        if (in_ == nullptr || index_ == nullptr) return {"no index"};
        std::vector<std::string> rows;
        hts_itr_t* it = tbx_itr_querys(index_, region.c_str());
        kstring_t line{0, 0, nullptr};
        while (it != nullptr && tbx_bgzf_itr_next(in_, index_, it, &line) >= 0) rows.emplace_back(line.s, line.l);
        ks_free(&line);
        hts_itr_destroy(it);
        return rows;
    }
    // The contigs the index names, in its order (what `tabix -l` lists).
    std::vector<std::string> contigs() const {
        if (index_ == nullptr) return {"no index"};
        int n = 0;
        const char** names = tbx_seqnames(index_, &n);
        std::vector<std::string> listed(names, names + n);
        free(names);
        return listed;
    }

private:
    BGZF* in_;
    tbx_t* index_;
};

std::vector<std::string> query(const std::string& table, const std::string& region) {
    return IndexedTable(table).query(region);
}

class CompressedOutputs : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(dir_.file("in.vcf"), variantFile(true));
        writeFile(dir_.file("map"), kPopmap);
    }
    ProgramRun run(const std::string& input, const std::string& outputs, int threads = 1) {
        return runProgram(inQuotes(dir_.file(input)) + " --popmap " + inQuotes(dir_.file("map")) + " --threads " +
                          std::to_string(threads) + " --title T -q " + outputs);
    }
    std::string at(const std::string& name) const { return "'" + dir_.file(name) + "'"; }

    TempDir dir_;
};

TEST_F(CompressedOutputs, HoldThePlainBytesTheSameWhateverTheThreads) {
    ASSERT_EQ(run("in.vcf", "-o " + at("r.txt") + " -t " + at("p.tsv") + " -s " + at("s.tsv")).status, 0);
    for (const int threads : {1, 3, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        const std::string n = std::to_string(threads);
        ASSERT_EQ(
            run("in.vcf", "-o " + at("r" + n + ".gz") + " -t " + at("p" + n + ".tsv.gz") + " -s " + at("s" + n + ".tsv.gz"),
                threads)
                .status,
            0);
        EXPECT_EQ(untimed(bgzipContent(dir_.file("r" + n + ".gz"))), untimed(readFile(dir_.file("r.txt"))));
        EXPECT_EQ(bgzipContent(dir_.file("p" + n + ".tsv.gz")), readFile(dir_.file("p.tsv")));
        EXPECT_EQ(bgzipContent(dir_.file("s" + n + ".tsv.gz")), readFile(dir_.file("s.tsv")));
        // Compressed in the same blocks: byte for byte the one-thread file.
        EXPECT_EQ(readFile(dir_.file("p" + n + ".tsv.gz")), readFile(dir_.file("p1.tsv.gz")));
    }
}

TEST_F(CompressedOutputs, TheLevelIsBgzips) {
    ASSERT_EQ(run("in.vcf", "-t " + at("default.tsv.gz")).status, 0);
    ASSERT_EQ(run("in.vcf", "-t " + at("stored.tsv.gz") + " --level 0").status, 0);
    ASSERT_EQ(run("in.vcf", "-t " + at("best.tsv.gz") + " --level 9").status, 0);
    // By default, the very bytes bgzip writes of the same text.
    writeFile(dir_.file("plain.tsv"), bgzipContent(dir_.file("default.tsv.gz")));
    if (shell("bgzip -c " + at("plain.tsv") + " > " + at("bgzip.tsv.gz") + " 2>/dev/null") == 0) {
        EXPECT_EQ(readFile(dir_.file("bgzip.tsv.gz")), readFile(dir_.file("default.tsv.gz")));
    }
    EXPECT_EQ(bgzipContent(dir_.file("stored.tsv.gz")), bgzipContent(dir_.file("default.tsv.gz")));
    EXPECT_EQ(bgzipContent(dir_.file("best.tsv.gz")), bgzipContent(dir_.file("default.tsv.gz")));
    EXPECT_GT(fs::file_size(dir_.file("stored.tsv.gz")), 2 * fs::file_size(dir_.file("default.tsv.gz")));
    EXPECT_LE(fs::file_size(dir_.file("best.tsv.gz")), fs::file_size(dir_.file("default.tsv.gz")));
    EXPECT_EQ(run("in.vcf", "-t " + at("x.tsv.gz") + " --level 10").status, 2);
}

TEST_F(CompressedOutputs, AnIndexFindsTheRowsOfARegion) {
    ASSERT_EQ(run("in.vcf", "-t " + at("p.tsv") + " -s " + at("s.tsv")).status, 0);
    ASSERT_EQ(run("in.vcf", "-t " + at("p.tsv.gz") + " -s " + at("s.tsv.gz") + " --index").status, 0);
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
        {"unsorted sites cannot be indexed", "unsorted.vcf", "is not sorted as --index needs"},
        {"malformed input", "bad.vcf", "is not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir_.file("p.tsv.gz"), old);
        writeFile(dir_.file("p.tsv.gz.csi"), old);
        writeFile(dir_.file("r.gz"), old);
        const ProgramRun failed = run(c.input, "-o " + at("r.gz") + " -t " + at("p.tsv.gz") + " --index");
        EXPECT_EQ(failed.status, 1);
        EXPECT_NE(failed.err.find(c.says), std::string::npos) << failed.err;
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
    const ProgramRun noted = runProgram(at("sample.txt") + " -t " + at("p.tsv.gz") + " --index");
    ASSERT_EQ(noted.status, 0);
    EXPECT_NE(noted.err.find("no index for"), std::string::npos) << noted.err;
    EXPECT_NE(bgzipContent(dir_.file("p.tsv.gz")).find("site\tpop"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir_.file("p.tsv.gz.csi")));
    // An index asked of no compressed table is a usage error.
    EXPECT_EQ(runProgram(at("sample.txt") + " -t " + at("p.tsv") + " --index").status, 2);
}

// A VCF of three contigs, eight samples in four populations and thousands
// of sites, so that each table spans many BGZF blocks and the rows of many
// sites run across a block's end. Some sites share a position, some leave
// a population or every population without a genotype, the first contig
// starts at position 0.
struct LargeVariants {
    std::string text;
    std::vector<std::pair<std::string, std::vector<long>>> positions;  // by contig, in file order
};

LargeVariants largeVariants() {
    LargeVariants v;
    v.text =
        "##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\tc\td\te\tf\tg\th\n";
    const char* calls[] = {"0/1", "1/1", "0/0", "0/1", "./.", "1/1", "0/0", "0/0", "0/1", "1/1", "0/1"};
    unsigned step = 12345;
    for (const char* chrom : {"2", "10", "X"}) {
        v.positions.emplace_back(chrom, std::vector<long>{});
        long pos = std::string(chrom) == "2" ? 0 : 1000;
        for (int s = 0; s < 2500; ++s) {
            step = step * 1103515245u + 12345u;
            pos += (step >> 16) % 7 == 0 ? 0 : static_cast<long>((step >> 16) % 40000);
            v.positions.back().second.push_back(pos);
            v.text += std::string(chrom) + "\t" + std::to_string(pos) + "\t.\tA\tG\t.\tPASS\t.\tGT";
            for (int i = 0; i < 8; ++i) {
                // Every 50th site ungenotyped, every 7th without population Q2 (samples c, d).
                const bool missing = s % 50 == 0 || (s % 7 == 0 && (i == 2 || i == 3));
                v.text += std::string("\t") + (missing ? "./." : calls[(s * 3 + i * 5 + (step >> 20)) % 11]);
            }
            v.text += "\n";
        }
    }
    return v;
}

// Regions of every kind over the contigs: whole contigs, single positions
// at sites and between them, ranges of a few sites and of many (across
// blocks), ranges before the first site and past the last, and a contig
// the table does not hold.
std::vector<std::string> regionsOver(const LargeVariants& v) {
    std::vector<std::string> regions{"Y", "Y:1-1000000", "1:1-100"};
    for (const auto& [chrom, pos] : v.positions) {
        const auto region = [&](long from, long to) { return chrom + ":" + std::to_string(from) + "-" + std::to_string(to); };
        regions.push_back(chrom);
        regions.push_back(region(1, 1));
        regions.push_back(region(1, pos.front() > 1 ? pos.front() - 1 : 1));
        regions.push_back(region(pos.back() + 1, pos.back() + 100000));
        regions.push_back(chrom + ":" + std::to_string(pos.back()));
        for (std::size_t s = 1; s < pos.size(); s += 61) {
            regions.push_back(region(pos[s], pos[s]));
            regions.push_back(region(pos[s - 1] + 1, pos[s]));
            regions.push_back(region(pos[s] + 1, pos[std::min(pos.size() - 1, s + 3)]));
            regions.push_back(region(pos[s], pos[std::min(pos.size() - 1, s + 400)]));
        }
    }
    return regions;
}

// The index built as the tables are written answers every query as the
// index tabix builds by reading the compressed table.
TEST_F(CompressedOutputs, AnIndexAnswersAsTabixsOwnOfTheSameTable) {
    const LargeVariants v = largeVariants();
    writeFile(dir_.file("large.vcf"), v.text);
    writeFile(dir_.file("map"), "a\tQ1\nb\tQ1\nc\tQ2\nd\tQ2\ne\tQ3\nf\tQ3\ng\tQ4\nh\tQ4\n");
    const std::vector<std::string> regions = regionsOver(v);
    const tbx_conf_t conf{TBX_GENERIC, 1, 2, 0, '#', 1};
    for (const int threads : {1, 8}) {
        for (const char* level : {"1", ""}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, level " + (*level ? level : "default"));
            ASSERT_EQ(run("large.vcf",
                          "-t " + at("p.tsv.gz") + " -s " + at("s.tsv.gz") + " --index" +
                              (*level ? std::string(" --level ") + level : ""),
                          threads)
                          .status,
                      0);
            for (const std::string table : {"p.tsv.gz", "s.tsv.gz"}) {
                SCOPED_TRACE(table);
                const std::string path = dir_.file(table), reference = dir_.file("tabix-" + table + ".csi");
                // (tabix warns of the position 0 it takes as 1.)
                const enum htsLogLevel logLevel = hts_get_log_level();
                hts_set_log_level(HTS_LOG_ERROR);
                ASSERT_EQ(tbx_index_build3(path.c_str(), reference.c_str(), 14, 0, &conf), 0);
                hts_set_log_level(logLevel);
                ASSERT_GT(bgzipContent(path).size(), 10u * 0xff00) << "a table of many blocks";
                IndexedTable built(path), tabix(path, reference);
                EXPECT_EQ(built.contigs(), (std::vector<std::string>{"2", "10", "X"}));
                EXPECT_EQ(built.contigs(), tabix.contigs());
                std::size_t found = 0;
                for (const std::string& region : regions) {
                    const std::vector<std::string> rows = built.query(region);
                    EXPECT_EQ(rows, tabix.query(region)) << region;
                    found += rows.size();
                }
                EXPECT_GT(found, 0u);
            }
            // A row a site: the very bytes of tabix's index.
            EXPECT_EQ(bgzipContent(dir_.file("s.tsv.gz.csi")), bgzipContent(dir_.file("tabix-s.tsv.gz.csi")));
        }
    }
}

// The index is placed by the compressed file's blocks; a file that does not
// hold them as written, or holds other text than the table's, gets none.
TEST(IndexOfACompressedTable, IsRefusedWhenTheBlocksAreNotTheTableWritten) {
    TempDir dir;
    std::string text = "chrom\tpos\tx\n";
    SiteRows rows;
    for (int s = 0; s < 20000; ++s) {
        rows.add("1", s + 1, text.size());
        text += "1\t" + std::to_string(s + 1) + "\t" + std::string(static_cast<std::size_t>(s % 13), 'x') + "\n";
    }
    rows.finish(text.size());
    SiteRows shorter = rows;
    shorter.finish(text.size() - 1);
    const auto truncate = [](std::uintmax_t by) {
        return [by](const std::string& path) { fs::resize_file(path, fs::file_size(path) - by); };
    };
    const auto overwrite = [](std::streamoff at) {
        return [at](const std::string& path) {
            std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
            file.seekp(at);
            file.put('\x7f');
        };
    };
    const struct {
        const char* name;
        std::function<void(const std::string&)> change;
        const SiteRows& rows;
        const char* says;  // empty: the index is built
    } cases[] = {
        {"the file as written", [](const std::string&) {}, rows, ""},
        {"without its end-of-file block", truncate(28), rows, "end-of-file block"},
        {"cut within a block", truncate(100), rows, "cut short"},
        {"a block's header changed", overwrite(1), rows, "no BGZF block at byte 0"},
        {"more text than the table's", [](const std::string&) {}, shorter, "bytes of text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = dir.file("t.tsv.gz");
        std::unique_ptr<OutputFile> table = OutputFile::open(name).file;
        std::unique_ptr<OutputFile> index = OutputFile::open(name + kIndexSuffix).file;
        ASSERT_TRUE(table && index);
        {
            std::string error;
            const CompressionThreads none(1);
            std::unique_ptr<BgzfTextOutput> out = BgzfTextOutput::open(*table, 1, none, error);
            ASSERT_TRUE(out) << error;
            ASSERT_TRUE(out->write(text));
            ASSERT_TRUE(out->close()) << out->reason();
        }
        c.change(table->temporaryPath());
        const std::string reason = indexCompressedTable(*table, c.rows, *index);
        if (*c.says == '\0') {
            EXPECT_EQ(reason, "");
            EXPECT_GT(fs::file_size(index->temporaryPath()), 0u);
        } else {
            EXPECT_NE(reason.find(c.says), std::string::npos) << reason;
            EXPECT_EQ(fs::file_size(index->temporaryPath()), 0u);
        }
    }
}

}  // namespace
}  // namespace nuvex
