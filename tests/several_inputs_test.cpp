// Several inputs read as one, and runs split by regions merged from their
// counts files: the real program, run as a cluster's jobs would run it.

#include <gtest/gtest.h>

// GCC 12 warns wrongly of overlapping copies when a literal is added to a
// std::string at -O3 (its bug 105329); the commands below are built that way.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <htslib/hts.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include "run_program.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::untimed;
using testing::writeFile;

using RunResult = testing::ProgramRun;

// The program run in `dir` with `args` (each quoted by the caller where it
// needs it).
RunResult nuvex(const TempDir& dir, const std::string& args) { return testing::runProgram({.args = args, .dir = dir.path()}); }

// Every output of a run, its report without the time: what two runs that
// should agree must give byte for byte.
std::string outputsOf(const TempDir& dir, const std::string& stem) {
    std::string all = untimed(readFile(dir.file(stem + ".report.txt")));
    for (const char* output : {".pops.tsv", ".sites.tsv", ".summary.tsv"}) {
        all += std::string("\n==") + output + "\n" + readFile(dir.file(stem + output));
    }
    return all;
}

std::string outputOptions(const std::string& stem) {
    return "-o " + stem + ".report.txt -t " + stem + ".pops.tsv -s " + stem + ".sites.tsv --summary " + stem +
           ".summary.tsv --bootstrap 50 --exact-limit 20 --mc-steps 3000";
}

// A small panel: 30 samples in three populations, two contigs, bi- and
// triallelic sites with missing calls, a record failing its filter, a
// deletion (read past, as an indel), and a site whose INFO END makes the
// index take it for a record reaching 40 bases on (a reference block).
constexpr int kSamples = 30;

std::string sampleName(int i) { return "s" + std::to_string(i); }

std::string header(const std::vector<int>& samples) {
    std::string text =
        "##fileformat=VCFv4.2\n##contig=<ID=1,length=100000>\n##contig=<ID=2,length=100000>\n"
        "##FILTER=<ID=PASS,Description=\"All filters passed\">\n##FILTER=<ID=q10,Description=\"Low quality\">\n"
        "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (const int s : samples) text += "\t" + sampleName(s);
    return text + "\n";
}

struct Record {
    std::string fixed;  // CHROM ... INFO
    std::vector<std::string> calls;
};

std::vector<Record> panelRecords() {
    std::vector<Record> records;
    std::uint64_t state = 12345;
    const auto next = [&state](int n) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<int>((state >> 33) % static_cast<std::uint64_t>(n));
    };
    for (const int chrom : {1, 2}) {
        for (int k = 0; k < 60; ++k) {
            const int pos = 100 + 97 * k;
            const bool three = k % 7 == 3;
            std::string info = ".";
            std::string filter = k % 11 == 5 ? "q10" : "PASS";
            if (chrom == 1 && k == 30) info = "END=" + std::to_string(pos + 40);  // 3010 to 3050, past 1:3030
            Record r{std::to_string(chrom) + "\t" + std::to_string(pos) + "\t.\tA\t" + (three ? "G,T" : "G") + "\t.\t" +
                         filter + "\t" + info,
                     {}};
            for (int s = 0; s < kSamples; ++s) {
                const int alleles = three ? 3 : 2;
                // Each population leans to another allele.
                const auto allele = [&] { return std::to_string(next(4) == 0 ? (s / 10) % alleles : next(alleles)); };
                r.calls.push_back(next(20) == 0 ? "./." : allele() + "/" + allele());
            }
            records.push_back(std::move(r));
            if (chrom == 1 && k == 20) {
                // A deletion from 2055 to 2074, across the cut at 2060.
                records.push_back(
                    {"1\t2055\t.\tAAAAAAAAAAAAAAAAAAAA\tA\t.\tPASS\t.", std::vector<std::string>(kSamples, "0/1")});
            }
        }
    }
    return records;
}

// The records of `chrom` (0: every one) as a VCF of the samples in `order`.
std::string vcfText(const std::vector<int>& order, int chrom = 0) {
    std::string text = header(order);
    for (const Record& r : panelRecords()) {
        if (chrom != 0 && r.fixed.substr(0, r.fixed.find('\t')) != std::to_string(chrom)) continue;
        text += r.fixed + "\tGT";
        for (const int s : order) text += "\t" + r.calls[static_cast<std::size_t>(s)];
        text += "\n";
    }
    return text;
}

std::vector<int> allSamples() {
    std::vector<int> order;
    for (int s = 0; s < kSamples; ++s) order.push_back(s);
    return order;
}

// Writes `text` as STEM.vcf, then through htslib's own parser as bgzip VCF
// (STEM.vcf.gz, tabix index) or BCF (STEM.bcf, CSI index), at compression
// `level` ("": htslib's default); the path.
std::string writeIndexed(const TempDir& dir, const std::string& stem, const std::string& text, bool bcf,
                         const std::string& level = "") {
    const std::string vcf = dir.file(stem + ".vcf");
    writeFile(vcf, text);
    const std::string out = dir.file(stem + (bcf ? ".bcf" : ".vcf.gz"));
    testing::rewriteVcf(vcf, out, (bcf ? "wb" : "wz") + level);
    EXPECT_EQ(bcf ? bcf_index_build(out.c_str(), 14) : tbx_index_build(out.c_str(), 0, &tbx_conf_vcf), 0);
    return out;
}

void writePopmap(const TempDir& dir, const std::string& name, int populations) {
    std::string map;
    for (int s = 0; s < kSamples; ++s) map += sampleName(s) + "\tP" + std::to_string(s * populations / kSamples) + "\n";
    writeFile(dir.file(name), map);
}

// Shards that cut the panel in genome order: one before its first record
// (an empty counts file, first of the merge), inside the deletion and the
// long record of contig 1, and contig 2 whole.
const std::vector<std::string> kShards = {"1:1-50", "1:51-2060", "1:2061-3030", "1:3031-100000", "2"};

// The container of the indexed inputs: bgzip VCF with a tabix index, or BCF
// with a CSI index.
struct Container {
    const char* name;
    bool bcf;
};

using testing::PrintTo;

class SeveralInputs : public ::testing::TestWithParam<Container> {
protected:
    void SetUp() override {
        writePopmap(dir_, "map.txt", 3);
        whole_ = writeIndexed(dir_, "whole", vcfText(allSamples()), GetParam().bcf);
    }
    TempDir dir_;
    std::string whole_;
};

// The counts of shards cut by regions, read as one, give the outputs of
// the run over the whole file, whatever the threads of either run.
TEST_P(SeveralInputs, CountsOfRegionShardsGiveTheWholeRunsOutputs) {
    ASSERT_EQ(nuvex(dir_, "'" + whole_ + "' --popmap map.txt --title 'Panel T' --threads 1 " + outputOptions("whole")).status,
              0);
    const std::string expected = outputsOf(dir_, "whole");
    ASSERT_NE(readFile(dir_.file("whole.sites.tsv")).find("\t3010\t"), std::string::npos);  // the long record is a site
    for (const int threads : {1, 4}) {
        std::string counts;
        for (std::size_t i = 0; i < kShards.size(); ++i) {
            const std::string name = "shard" + std::to_string(i) + ".counts.gz";
            const RunResult shard = nuvex(dir_, "'" + whole_ + "' --popmap map.txt -r " + kShards[i] + " --counts " + name +
                                                    " --threads " + std::to_string(threads));
            ASSERT_EQ(shard.status, 0) << shard.err;
            counts += " " + name;
        }
        const RunResult merged =
            nuvex(dir_, counts + " --title 'Panel T' --threads " + std::to_string(threads) + " " + outputOptions("merged"));
        ASSERT_EQ(merged.status, 0) << merged.err;
        EXPECT_EQ(outputsOf(dir_, "merged"), expected) << threads << " threads";
        // Without a title the report's is the one input the shards were cut from.
        ASSERT_EQ(nuvex(dir_, "'" + whole_ + "' --popmap map.txt -o whole.untitled.txt").status, 0);
        ASSERT_EQ(nuvex(dir_, counts + " -o merged.untitled.txt").status, 0);
        EXPECT_EQ(untimed(readFile(dir_.file("merged.untitled.txt"))), untimed(readFile(dir_.file("whole.untitled.txt"))));
        EXPECT_EQ(merged.err.find("before the end of"), std::string::npos) << merged.err;
    }
    // Shards out of genome order (as a shell's sort puts shard10 before
    // shard2) are read as given, with a note naming the two.
    const RunResult unordered = nuvex(dir_, "shard0.counts.gz shard2.counts.gz shard1.counts.gz shard3.counts.gz -o r.txt");
    ASSERT_EQ(unordered.status, 0) << unordered.err;
    EXPECT_NE(unordered.err.find("nuvex: shard1.counts.gz starts at 1:100 before the end of shard2.counts.gz (1:3010)"),
              std::string::npos)
        << unordered.err;
}

// One file per chromosome, read as several inputs or through their counts,
// gives the outputs of the one file; the options apply to each input.
TEST_P(SeveralInputs, PerChromosomeFilesGiveTheWholeFilesOutputs) {
    const std::string one = writeIndexed(dir_, "chr1", vcfText(allSamples(), 1), GetParam().bcf);
    const std::string two = writeIndexed(dir_, "chr2", vcfText(allSamples(), 2), !GetParam().bcf);  // VCF and BCF mixed
    for (const std::string& options :
         {std::string(), std::string(" --pass-only -r 1:1-3000,2:500-4000"), std::string(" -R regions.bed")}) {
        writeFile(dir_.file("regions.bed"), "1\t99\t2000\n2\t0\t3000\n");
        const std::string common = " --popmap map.txt --title T" + options + " ";
        ASSERT_EQ(nuvex(dir_, "'" + whole_ + "'" + common + outputOptions("whole")).status, 0);
        const RunResult several =
            nuvex(dir_, "'" + one + "' '" + two + "'" + common + "--threads 3 " + outputOptions("several"));
        ASSERT_EQ(several.status, 0) << several.err;
        EXPECT_EQ(outputsOf(dir_, "several"), outputsOf(dir_, "whole")) << options;
        ASSERT_EQ(nuvex(dir_, "'" + one + "'" + common + "--counts c1.counts").status, 0);
        ASSERT_EQ(nuvex(dir_, "'" + two + "'" + common + "--counts c2.counts.gz").status, 0);
        const RunResult merged = nuvex(dir_, "c1.counts c2.counts.gz " + outputOptions("merged"));
        ASSERT_EQ(merged.status, 0) << merged.err;
        EXPECT_EQ(outputsOf(dir_, "merged"), outputsOf(dir_, "whole")) << options;
    }
    // The notes name the input they are about.
    const RunResult noted = nuvex(dir_, "'" + one + "' '" + two + "' --popmap map.txt --pass-only -o r.txt");
    EXPECT_NE(noted.err.find("nuvex: " + two + ": "), std::string::npos) << noted.err;
}

// Inputs given out of genome order, each apart from the others' sites, are
// read as given, with one note: an input that starts at or before where the
// one before it ended on the same contig, or on a contig seen before (one
// reaching into another's sites is refused: overlapping_inputs_test.cpp). Contigs count in the order they first
// come, so per-chromosome files in any order of contigs are in order.
TEST_P(SeveralInputs, InputsOutOfGenomeOrderAreNoted) {
    const auto shard = [](int i) { return "shard" + std::to_string(i) + ".counts.gz"; };
    for (std::size_t i = 0; i < kShards.size(); ++i) {
        const std::string counts = " --counts " + shard(static_cast<int>(i));
        ASSERT_EQ(nuvex(dir_, "'" + whole_ + "' --popmap map.txt -r " + kShards[i] + counts).status, 0);
    }
    const std::string one = writeIndexed(dir_, "chr1", vcfText(allSamples(), 1), GetParam().bcf);
    const std::string two = writeIndexed(dir_, "chr2", vcfText(allSamples(), 2), GetParam().bcf);
    const std::string tail =
        ": the inputs are not in genome order, so the rows and the summary's bootstrap blocks follow the order given (its "
        "intervals then differ from those of one run over the sites in genome order)\n";
    const std::string firstOf2 = shard(2) + " starts at 1:2137 before the end of " + shard(3) + " (1:5823)";
    const struct {
        const char* name;
        std::string inputs;
        std::string note;  // empty: none
    } cases[] = {
        {"shards in order", shard(0) + " " + shard(1) + " " + shard(2) + " " + shard(3) + " " + shard(4), ""},
        {"an empty shard between two in order", shard(1) + " " + shard(0) + " " + shard(2), ""},
        {"shards swapped on one contig", shard(1) + " " + shard(3) + " " + shard(2) + " " + shard(4), firstOf2},
        {"shards swapped, on threads", shard(1) + " " + shard(3) + " " + shard(2) + " --threads 4", firstOf2},
        {"shards swapped, quiet", shard(1) + " " + shard(3) + " " + shard(2) + " -q", ""},
        {"a contig coming back", shard(1) + " " + shard(4) + " " + shard(3),
         shard(3) + " starts at 1:3107 before the end of " + shard(4) + " (2:5823)"},
        {"every shard backwards", shard(4) + " " + shard(3) + " " + shard(2) + " " + shard(1),
         firstOf2 + ", as 1 more input does"},
        {"chromosomes in another order", "'" + two + "' '" + one + "'", ""},
    };
    for (const auto& c : cases) {
        const RunResult r = nuvex(dir_, c.inputs + " --popmap map.txt -s sites.tsv");
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        std::size_t notes = 0;
        for (std::size_t at = r.err.find("not in genome order"); at != std::string::npos;
             at = r.err.find("not in genome order", at + 1)) {
            ++notes;
        }
        EXPECT_EQ(notes, c.note.empty() ? 0U : 1U) << c.name << ": " << r.err;
        if (!c.note.empty()) {
            EXPECT_NE(r.err.find("nuvex: " + c.note + tail), std::string::npos) << c.name << ": " << r.err;
        }
    }
    // The rows follow the order given.
    ASSERT_EQ(nuvex(dir_, shard(3) + " " + shard(2) + " -s sites.tsv").status, 0);
    const std::string sites = readFile(dir_.file("sites.tsv"));
    EXPECT_LT(sites.find("\t5823\t"), sites.find("\t2137\t"));
}

INSTANTIATE_TEST_SUITE_P(Containers, SeveralInputs, ::testing::Values(Container{"BgzipVcf", false}, Container{"Bcf", true}),
                         [](const ::testing::TestParamInfo<Container>& info) { return std::string(info.param.name); });

// A PLINK fileset of `individuals` (family and individual IDs) and one
// variant, all heterozygous.
void writeFileset(const TempDir& dir, const std::string& prefix, const std::vector<std::string>& individuals, int pos) {
    std::string fam;
    for (const std::string& individual : individuals) fam += individual + " 0 0 0 -9\n";
    writeFile(dir.file(prefix + ".fam"), fam);
    writeFile(dir.file(prefix + ".bim"), "1\trs" + std::to_string(pos) + "\t0\t" + std::to_string(pos) + "\tG\tA\n");
    std::string bed = {'\x6c', '\x1b', '\x01'};
    for (std::size_t i = 0; i < individuals.size(); i += 4) bed += '\xaa';  // 10: heterozygous, for each of four
    writeFile(dir.file(prefix + ".bed"), bed);
}

// Inputs that cannot be read as one are refused before any output is
// replaced: a usage error (exit 2, one line) for formats that are not read
// so, an error naming both files for inputs that disagree.
TEST(SeveralInputsRefused, WithAClearMessageAndTheOldReport) {
    TempDir dir;
    writePopmap(dir, "map.txt", 3);
    writePopmap(dir, "map2.txt", 2);
    writeIndexed(dir, "a", vcfText(allSamples(), 1), false);
    writeIndexed(dir, "b", vcfText(allSamples(), 2), false);
    std::vector<int> swapped = allSamples();
    std::swap(swapped[4], swapped[5]);
    writeIndexed(dir, "swapped", vcfText(swapped, 2), false);
    writeIndexed(dir, "fewer", vcfText(std::vector<int>(swapped.begin(), swapped.begin() + 20), 2), false);
    ASSERT_EQ(nuvex(dir, "a.vcf.gz --popmap map.txt --counts a.counts").status, 0);
    ASSERT_EQ(nuvex(dir, "b.vcf.gz --popmap map2.txt --counts b2.counts").status, 0);
    writeFile(dir.file("s1.txt"), "t\n2 1\n1\nP A\nP G\n");
    writeFile(dir.file("s2.txt"), "t\n2 1\n2\nP A\nP G\n");
    writeFile(dir.file("x.fa"), ">s1\nACGT\n>s2\nACGA\n");
    writeFile(dir.file("y.fa"), ">s1\nACGT\n>s2\nACGA\n");
    writeFileset(dir, "p1", {"F1 i1", "F1 i2", "F2 i3"}, 100);
    writeFileset(dir, "p2", {"F1 i1", "F1 i2", "F2 i4"}, 200);
    const struct {
        const char* name;
        std::string args;
        int status;
        std::vector<std::string> errHas;
    } cases[] = {
        {"samples in another order",
         "a.vcf.gz swapped.vcf.gz --popmap map.txt",
         1,
         {"The file swapped.vcf.gz cannot be read as one with a.vcf.gz", "sample 5 is 's5'", "has 's4'"}},
        {"fewer samples", "a.vcf.gz fewer.vcf.gz", 1, {"fewer.vcf.gz", "a.vcf.gz", "sample 5"}},
        {"counts of other populations",
         "a.counts b2.counts",
         1,
         {"The file b2.counts cannot be read as one with a.counts", "population 1 is 'P0' of 15 individuals",
          "'P0' of 10 individuals"}},
        {"filesets of other individuals", "p1 p2.bed", 1, {"p2", "p1", "sample 3 is 'F2 i4'"}},
        {"two sample files", "s1.txt s2.txt", 2, {"s1.txt is a sample file; see 'nuvex --help'"}},
        {"two alignments", "x.fa y.fa --popmap map.txt", 2, {"x.fa is an alignment"}},
        {"a VCF and a counts file", "a.vcf.gz a.counts", 2, {"a.vcf.gz is a VCF file, a.counts a counts file"}},
        {"a VCF and a sample file", "a.vcf.gz s1.txt", 2, {"s1.txt is a sample file"}},
        {"an input twice", "a.vcf.gz b.vcf.gz ./a.vcf.gz", 2, {"./a.vcf.gz is given twice (as a.vcf.gz)"}},
        {"a fileset twice", "p1 p1.bed", 2, {"p1.bed is given twice (as p1)"}},
        {"an output over the second input",
         "a.vcf.gz b.vcf.gz -t b.vcf.gz",
         1,
         {"b.vcf.gz could not be created (it is an input file)"}},
        {"an output over the second input's index",
         "a.vcf.gz b.vcf.gz -t b.vcf.gz.tbi",
         1,
         {"b.vcf.gz.tbi could not be created (it is the input's index)"}},
        {"a second input missing", "a.vcf.gz absent.vcf.gz", 1, {"The file absent.vcf.gz was not found"}},
    };
    for (const auto& c : cases) {
        writeFile(dir.file("report.txt"), "old\n");
        const RunResult r = nuvex(dir, c.args + " -o report.txt");
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        for (const std::string& part : c.errHas) EXPECT_NE(r.err.find(part), std::string::npos) << c.name << ": " << r.err;
        if (c.status == 2) {
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
        }
        EXPECT_EQ(readFile(dir.file("report.txt")), "old\n") << c.name;
    }
    // Filesets of the same individuals are read one after the other.
    writeFileset(dir, "p3", {"F1 i1", "F1 i2", "F2 i3"}, 300);
    const RunResult joined = nuvex(dir, "p1 p3 -s sites.tsv");
    ASSERT_EQ(joined.status, 0) << joined.err;
    const std::string sites = readFile(dir.file("sites.tsv"));
    EXPECT_NE(sites.find("\t100\trs100\t"), std::string::npos) << sites;
    EXPECT_LT(sites.find("\t100\trs100\t"), sites.find("\t300\trs300\t")) << sites;
    EXPECT_EQ(joined.err.find("genome order"), std::string::npos) << joined.err;
    // Out of order by their .bim's positions: read as given, with a note.
    const RunResult backwards = nuvex(dir, "p3 p1 -s sites.tsv");
    ASSERT_EQ(backwards.status, 0) << backwards.err;
    EXPECT_NE(backwards.err.find("nuvex: p1 starts at 1:100 before the end of p3 (1:300): the inputs are not in genome order"),
              std::string::npos)
        << backwards.err;
}

// A merge of more inputs than the process may hold files open: each input
// after the first is let go once checked, and opened again in its turn.
TEST(SeveralInputsOpened, OneAtATimePastTheLimitOfOpenFiles) {
    TempDir dir;
    std::string inputs;
    std::string expected;
    for (int i = 0; i < 80; ++i) {
        const std::string name = "c" + std::to_string(i) + ".counts" + (i % 2 ? ".gz" : "");
        writeFile(dir.file("s.txt"), "t\n2 1\n" + std::to_string(i + 1) + "\nP A" + (i % 3 ? "G" : "A") + "\nP GG\n");
        ASSERT_EQ(nuvex(dir, "s.txt --counts " + name).status, 0);
        inputs += " " + name;
        expected += std::to_string(i + 1) + "\n";
    }
    for (const char* threads : {"1", "4"}) {
        const RunResult limited = testing::runProgram({.args = "-s sites.tsv --threads " + std::string(threads) + inputs,
                                                       .dir = dir.path(),
                                                       .before = "ulimit -n 40 &&"});
        ASSERT_EQ(limited.status, 0) << limited.err;
        std::string labels;
        for (const auto& row : testing::rowsOf(readFile(dir.file("sites.tsv")))) labels += row.at("site") + "\n";
        EXPECT_EQ(labels, expected) << threads;
    }
}

// Inputs large enough to be decompressed on threads take them in turn from
// one pool: the outputs are those of the one file, on any number of threads.
TEST(SeveralInputsOpened, LargeInputsDecompressedOnSharedThreads) {
    TempDir dir;
    std::vector<int> samples;
    std::string map;
    for (int s = 0; s < 80; ++s) {
        samples.push_back(s);
        map += sampleName(s) + "\tP" + std::to_string(s % 2) + "\n";
    }
    writeFile(dir.file("map.txt"), map);
    std::uint64_t state = 777;
    std::string head = header(samples);
    head.insert(head.find("##FILTER"), "##contig=<ID=3,length=100000>\n");
    std::string whole = head;
    std::vector<std::string> contigs(3, head);
    for (int chrom = 1; chrom <= 3; ++chrom) {
        for (int k = 0; k < 6000; ++k) {
            std::string line = std::to_string(chrom) + "\t" + std::to_string(10 + 7 * k) + "\t.\tA\tG,T\t.\tPASS\t.\tGT";
            for (std::size_t s = 0; s < samples.size(); ++s) {
                state = state * 6364136223846793005ULL + 1442695040888963407ULL;
                const auto allele = [&state](int shift) { return std::to_string((state >> shift) % 3); };
                line += "\t" + ((state >> 20) % 25 == 0 ? std::string("./.") : allele(33) + "/" + allele(45));
            }
            whole += line + "\n";
            contigs[static_cast<std::size_t>(chrom - 1)] += line + "\n";
        }
    }
    writeIndexed(dir, "whole", whole, false);
    // Stored uncompressed (level 0), each input is past the size from which
    // it gets decompression threads.
    const std::string inputs = " " + writeIndexed(dir, "c1", contigs[0], false, "0") + " " +
                               writeIndexed(dir, "c2", contigs[1], true, "0") + " " +
                               writeIndexed(dir, "c3", contigs[2], false, "0");
    for (const char* name : {"c1.vcf.gz", "c2.bcf", "c3.vcf.gz"}) {
        EXPECT_GT(std::filesystem::file_size(dir.file(name)), std::uintmax_t{1} << 20) << name;
    }
    // The exact tests and the summary left out: the check is on the counts read.
    const auto options = [](const std::string& stem) {
        return "--popmap map.txt --title T --no-exact -o " + stem + ".report.txt -t " + stem + ".pops.tsv -s " + stem +
               ".sites.tsv";
    };
    ASSERT_EQ(nuvex(dir, "whole.vcf.gz --threads 1 " + options("whole")).status, 0);
    const auto outputs = [&dir](const std::string& stem) {
        return untimed(readFile(dir.file(stem + ".report.txt"))) + "\n==\n" + readFile(dir.file(stem + ".pops.tsv")) +
               "\n==\n" + readFile(dir.file(stem + ".sites.tsv"));
    };
    const std::string expected = outputs("whole");
    for (const char* threads : {"1", "3", "8"}) {
        const RunResult r = nuvex(dir, inputs + " --threads " + std::string(threads) + " " + options("several"));
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("[W::"), std::string::npos) << r.err;
        EXPECT_EQ(outputs("several"), expected) << threads << " threads";
    }
}

}  // namespace
}  // namespace nuvex
