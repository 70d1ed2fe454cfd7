// Several inputs read as one must not reach into each other's sites: an
// input whose stretch of a contig (its first site there to its last)
// overlaps the stretch of an input before it would count the sites they
// share twice, or put the sites of one contig out of genome order. Such a
// run is refused naming both inputs and the first position both cover;
// inputs that are apart but given out of order are read with a note.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "command_line_in_process.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

using testing::cli;
using testing::CliRun;

using Sites = std::vector<std::pair<std::string, int>>;  // chrom and position, in the file's order

// A VCF of four samples at `sites`, each site's calls from its position.
std::string vcfOf(const Sites& sites) {
    std::string text =
        "##fileformat=VCFv4.2\n##contig=<ID=1>\n##contig=<ID=2>\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\tc\td\n";
    const char* calls[] = {"0/0", "0/1", "1/1", "./."};
    for (const auto& [chrom, pos] : sites) {
        text += chrom + "\t" + std::to_string(pos) + "\t.\tA\tG\t.\tPASS\t.\tGT";
        for (int s = 0; s < 4; ++s) text += std::string("\t") + calls[(pos / 100 + s) % 4];
        text += "\n";
    }
    return text;
}

Sites run(const std::string& chrom, int from, int to, int step = 100) {
    Sites sites;
    for (int pos = from; pos <= to; pos += step) sites.emplace_back(chrom, pos);
    return sites;
}

// A PLINK fileset of the same four individuals (one family each) at `sites`.
void writeFileset(const std::string& prefix, const Sites& sites) {
    writeFile(prefix + ".fam", "a a 0 0 0 -9\nb b 0 0 0 -9\nc c 0 0 0 -9\nd d 0 0 0 -9\n");
    std::string bim, bed = {'\x6c', '\x1b', '\x01'};
    for (const auto& [chrom, pos] : sites) {
        bim += chrom + "\trs" + std::to_string(pos) + "\t0\t" + std::to_string(pos) + "\tG\tA\n";
        bed += '\xe4';  // 00, 01 (missing), 10, 11 for the four
    }
    writeFile(prefix + ".bim", bim);
    writeFile(prefix + ".bed", bed);
}

const std::string kHint =
    ", so sites there would be counted twice or out of genome order. Shards need regions that do not overlap, and "
    "files that interleave the sites of a contig need merging into one first (VCF or BCF files, e.g. with bcftools "
    "concat -a -D)";

TEST(OverlappingInputs, AreRefusedNamingBothAndTheFirstSharedPosition) {
    TempDir dir;
    const auto file = [&](const std::string& name) { return dir.file(name); };
    const std::vector<std::pair<std::string, Sites>> vcfs = {
        {"whole", run("1", 100, 1000)},
        {"part", run("1", 500, 1000)},   // a part of whole
        {"shard1", run("1", 100, 600)},  // shards cut -r 1:1-650 and -r 1:450-
        {"shard2", run("1", 500, 1000)},
        {"odd", run("1", 100, 900, 200)},  // a contig's sites dealt into two files
        {"even", run("1", 200, 1000, 200)},
        {"around", Sites{{"1", 50}, {"1", 2000}}},                // around whole's stretch of contig 1, sharing no site
        {"late", run("1", 2000, 3000)},                           // apart from whole, after it
        {"touching", run("1", 600, 900)},                         // starts where shard1 ends
        {"twice", Sites{{"1", 3100}, {"1", 3100}, {"1", 3200}}},  // a position twice in one file
        {"chr2", run("2", 100, 500)},
        {"unsorted", Sites{{"1", 3000}, {"1", 2000}}},  // out of order within itself, inside late's stretch
    };
    for (const auto& [name, sites] : vcfs) writeFile(file(name + ".vcf"), vcfOf(sites));
    for (const char* name : {"shard1", "shard2", "part", "whole", "late"}) {
        ASSERT_EQ(cli({file(std::string(name) + ".vcf"), "--counts", file(std::string(name) + ".counts.gz"), "-q"}).status, 0);
    }
    writeFileset(file("p-odd"), run("1", 100, 900, 200));
    writeFileset(file("p-even"), run("1", 200, 1000, 200));
    writeFileset(file("p-late"), run("1", 2000, 3000));
    const auto vcf = [&](const std::string& name) { return file(name + ".vcf"); };
    const auto overlap = [&](const std::string& later, const std::string& earlier, const std::string& stretch,
                             const std::string& from) {
        return "The file " + later + " cannot be read as one with " + earlier + ": its sites on contig 1 overlap those of " +
               earlier + " (" + stretch + ") from " + from + kHint;
    };
    const std::string note =
        ": the inputs are not in genome order, so the rows and the summary's bootstrap blocks follow the order given";
    const struct {
        const char* name;
        std::vector<std::string> inputs;
        int status;
        std::string said;  // in standard error; empty: no error and no note
    } cases[] = {
        {"a file and a part of it", {vcf("whole"), vcf("part")}, 1, overlap(vcf("part"), vcf("whole"), "1:100-1000", "1:500")},
        {"a part and the file", {vcf("part"), vcf("whole")}, 1, overlap(vcf("whole"), vcf("part"), "1:500-1000", "1:500")},
        {"shards whose regions overlap",
         {vcf("shard1"), vcf("shard2")},
         1,
         overlap(vcf("shard2"), vcf("shard1"), "1:100-600", "1:500")},
        {"their counts files",
         {file("shard1.counts.gz"), file("shard2.counts.gz")},
         1,
         overlap(file("shard2.counts.gz"), file("shard1.counts.gz"), "1:100-600", "1:500")},
        {"their counts files on threads",
         {file("shard1.counts.gz"), file("shard2.counts.gz"), "--threads", "4"},
         1,
         overlap(file("shard2.counts.gz"), file("shard1.counts.gz"), "1:100-600", "1:500")},
        {"the counts of a file and a part of it, a third after them",
         {file("whole.counts.gz"), file("late.counts.gz"), file("part.counts.gz")},
         1,
         overlap(file("part.counts.gz"), file("whole.counts.gz"), "1:100-1000", "1:500")},
        {"files that interleave a contig's sites",
         {vcf("odd"), vcf("even")},
         1,
         overlap(vcf("even"), vcf("odd"), "1:100-900", "1:200")},
        {"filesets that interleave a contig's sites",
         {file("p-odd"), file("p-even")},
         1,
         overlap(file("p-even"), file("p-odd"), "1:100-900", "1:200")},
        {"a file around another's stretch",
         {vcf("whole"), vcf("around")},
         1,
         overlap(vcf("around"), vcf("whole"), "1:100-1000", "1:100")},
        {"one starting where the other ends",
         {vcf("shard1"), vcf("touching")},
         1,
         overlap(vcf("touching"), vcf("shard1"), "1:100-600", "1:600")},
        {"a file out of order within itself, inside another's stretch",
         {vcf("late"), vcf("unsorted")},
         1,
         overlap(vcf("unsorted"), vcf("late"), "1:2000-3000", "1:3000")},
        {"a chromosome coming back onto its sites",
         {vcf("whole"), vcf("chr2"), vcf("part")},
         1,
         overlap(vcf("part"), vcf("whole"), "1:100-1000", "1:500")},
        {"apart, in order", {vcf("whole"), vcf("late")}, 0, ""},
        {"apart on two contigs, in order", {vcf("whole"), vcf("chr2")}, 0, ""},
        {"a chromosome coming back apart from its sites",
         {vcf("whole"), vcf("chr2"), vcf("late")},
         0,
         "nuvex: " + vcf("late") + " starts at 1:2000 before the end of " + vcf("chr2") + " (2:500)" + note},
        {"apart, a position twice within one", {vcf("whole"), vcf("twice")}, 0, ""},
        {"filesets apart, in order", {file("p-odd"), file("p-late")}, 0, ""},
        {"apart, out of order",
         {vcf("late"), vcf("whole")},
         0,
         "nuvex: " + vcf("whole") + " starts at 1:100 before the end of " + vcf("late") + " (1:3000)" + note},
        {"counts files apart, out of order",
         {file("late.counts.gz"), file("shard1.counts.gz")},
         0,
         "nuvex: " + file("shard1.counts.gz") + " starts at 1:100 before the end of " + file("late.counts.gz") + " (1:3000)" +
             note},
    };
    for (const auto& c : cases) {
        writeFile(file("r.txt"), "old\n");
        std::vector<std::string> args = c.inputs;
        args.insert(args.end(), {"-o", file("r.txt")});
        const CliRun r = cli(args);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        if (c.said.empty()) {
            EXPECT_EQ(r.err.find("genome order"), std::string::npos) << c.name << ": " << r.err;
        } else {
            EXPECT_NE(r.err.find(c.said), std::string::npos) << c.name << ": " << r.err;
        }
        if (c.status != 0) {
            EXPECT_EQ(readFile(file("r.txt")), "old\n") << c.name;
        }
    }
}

}  // namespace
}  // namespace nuvex
