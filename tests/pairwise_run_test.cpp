// The pairwise table through the program: the same bytes on any number of
// threads, from VCF, BCF, counts files and several inputs read as one; one
// population; and vcftools' weighted Fst where vcftools is installed.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::readFile;
using testing::shell;
using testing::TempDir;
using testing::writeFile;

using testing::ProgramRun;

// The program run in `dir` with `args` (shell words).
ProgramRun nuvexIn(const TempDir& dir, const std::string& args) {
    return testing::runProgram({.args = args, .dir = dir.path()});
}

// Four populations of uneven sizes over two contigs: biallelic and
// three-allele sites, a gap allele, missing calls, a site one population
// lacks, monomorphic sites; `first` and `second` hold each contig alone.
struct Panel {
    std::string all, first, second, popmap;
};

Panel makePanel() {
    const std::vector<std::pair<std::string, int>> pops = {{"North", 9}, {"South", 14}, {"East", 5}, {"West", 11}};
    std::string header =
        "##fileformat=VCFv4.2\n##contig=<ID=c1>\n##contig=<ID=c2>\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    Panel panel;
    std::vector<int> popOf;
    for (std::size_t p = 0; p < pops.size(); ++p) {
        for (int i = 0; i < pops[p].second; ++i) {
            std::ostringstream name;
            name << pops[p].first << '_' << i;
            header += '\t';
            header += name.str();
            panel.popmap += name.str() + '\t' + pops[p].first + '\n';
            popOf.push_back(static_cast<int>(p));
        }
    }
    header += "\n";
    std::uint64_t state = 12345;
    const auto next = [&] {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<unsigned>(state >> 33);
    };
    std::string records[2];
    for (int contig = 0; contig < 2; ++contig) {
        for (int s = 0; s < 150; ++s) {
            const int kind = s % 10;
            const std::string alt = kind == 3 ? "C,T" : kind == 7 ? "*" : "G";
            const int alleles = kind == 3 ? 3 : 2;
            std::ostringstream start;
            start << 'c' << contig + 1 << '\t' << 100 + 10 * s << "\t.\tA\t" << alt << "\t.\tPASS\t.\tGT";
            std::string line = start.str();
            for (const int p : popOf) {
                // Each population leans to its own allele; site kind 5 is
                // missing in East, kind 9 is monomorphic.
                const unsigned lean = static_cast<unsigned>(p + s) % static_cast<unsigned>(alleles);
                const auto draw = [&] {
                    if (kind == 9) return 0u;
                    return next() % 3 == 0 ? next() % static_cast<unsigned>(alleles) : lean;
                };
                if ((kind == 5 && p == 2) || next() % 17 == 0) {
                    line += "\t./.";
                } else {
                    const unsigned one = draw(), two = draw();
                    line += '\t';
                    line += static_cast<char>('0' + one);
                    line += '/';
                    line += static_cast<char>('0' + two);
                }
            }
            records[contig] += line + "\n";
        }
    }
    panel.all = header + records[0] + records[1];
    panel.first = header + records[0];
    panel.second = header + records[1];
    return panel;
}

TEST(PairwiseRun, SameBytesOnAnyThreadsAndFromEveryFormOfTheInput) {
    TempDir dir;
    const Panel panel = makePanel();
    writeFile(dir.file("all.vcf"), panel.all);
    writeFile(dir.file("c1.vcf"), panel.first);
    writeFile(dir.file("c2.vcf"), panel.second);
    writeFile(dir.file("map.txt"), panel.popmap);
    testing::rewriteVcf(dir.file("all.vcf"), dir.file("all.bcf"));
    // --block 5 gives 60 blocks: intervals on every pair.
    const std::string common = " --popmap map.txt --block 5 -q --pairwise ";
    ASSERT_EQ(nuvexIn(dir, "all.vcf" + common + "one.tsv --threads 1").status, 0);
    const std::string one = readFile(dir.file("one.tsv"));
    ASSERT_EQ(std::count(one.begin(), one.end(), '\n'), 7);  // the header and six pairs
    EXPECT_EQ(one.find("NA"), std::string::npos) << one;
    ASSERT_EQ(nuvexIn(dir, "c1.vcf" + common + "p1.tsv --counts c1.counts -o /dev/null").status, 0);
    ASSERT_EQ(nuvexIn(dir, "c2.vcf" + common + "p2.tsv --counts c2.counts -o /dev/null").status, 0);
    const std::vector<std::pair<std::string, std::string>> runs = {
        {"2 threads", "all.vcf" + common + "out.tsv --threads 2"},
        {"3 threads", "all.vcf" + common + "out.tsv --threads 3"},
        {"8 threads", "all.vcf" + common + "out.tsv --threads 8"},
        {"BCF", "all.bcf" + common + "out.tsv --threads 8"},
        {"several inputs", "c1.vcf c2.vcf" + common + "out.tsv --threads 3"},
        {"counts files", "c1.counts c2.counts --block 5 -q --pairwise out.tsv --threads 8"},
    };
    for (const auto& [name, args] : runs) {
        SCOPED_TRACE(name);
        ASSERT_EQ(nuvexIn(dir, args).status, 0);
        EXPECT_EQ(readFile(dir.file("out.tsv")), one);
    }
}

TEST(PairwiseRun, OnePopulationWritesTheHeaderWithANote) {
    TempDir dir;
    writeFile(dir.file("all.vcf"), makePanel().all);
    const ProgramRun run = nuvexIn(dir, "all.vcf --pairwise p.tsv");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(readFile(dir.file("p.tsv")),
              "pop1\tpop2\tn_sites\tfst_wc\tfst_wc_lo\tfst_wc_hi\tfst_hudson\tfst_hudson_lo\tfst_hudson_hi\n");
    EXPECT_NE(run.err.find("the pairwise table has no pair to compare: the input has one population"), std::string::npos)
        << run.err;
}

// vcftools' "weighted Fst estimate" of each pair, to its printed digits:
// multi-allelic sites, the gap, missing calls and a population missing at a
// site included.
TEST(PairwiseRun, WeirCockerhamAsVcftoolsWeighsIt) {
    if (shell("vcftools --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "vcftools is not installed";
    TempDir dir;
    const Panel panel = makePanel();
    writeFile(dir.file("all.vcf"), panel.all);
    writeFile(dir.file("map.txt"), panel.popmap);
    ASSERT_EQ(nuvexIn(dir, "all.vcf --popmap map.txt -q --pairwise p.tsv").status, 0);
    std::istringstream rows(readFile(dir.file("p.tsv")));
    std::string line;
    std::getline(rows, line);
    int pairs = 0;
    while (std::getline(rows, line)) {
        std::istringstream fields(line);
        std::string pop1, pop2, sites, fst;
        fields >> pop1 >> pop2 >> sites >> fst;
        SCOPED_TRACE(pop1 + " " + pop2);
        const std::string keep =
            "awk -v p=" + pop1 + " -v q=" + pop2 + " '$2==p{print $1 > \"p.txt\"} $2==q{print $1 > \"q.txt\"}' map.txt";
        ASSERT_EQ(shell("cd '" + dir.path().string() + "' && " + keep +
                        " && vcftools --vcf all.vcf --weir-fst-pop p.txt --weir-fst-pop q.txt --out vt 2>vt.err >/dev/null"),
                  0);
        const std::string log = readFile(dir.file("vt.err"));
        const std::string mark = "weighted Fst estimate: ";
        const std::size_t at = log.find(mark);
        ASSERT_NE(at, std::string::npos) << log;
        // vcftools prints five significant digits.
        const std::string theirs = log.substr(at + mark.size(), log.find('\n', at) - at - mark.size());
        char ours[32];
        std::snprintf(ours, sizeof ours, "%.5g", std::strtod(fst.c_str(), nullptr));
        EXPECT_EQ(ours, theirs);
        ++pairs;
    }
    EXPECT_EQ(pairs, 6);
}

}  // namespace
}  // namespace nuvex
