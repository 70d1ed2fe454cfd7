// The same genotypes written as a sample file, as VCF and BCF, as a PLINK
// fileset and as FASTA and PHYLIP alignments give the same report, byte for
// byte with the same title, and the same table rows.

#include <gtest/gtest.h>

// GCC 12 warns wrongly of overlapping copies when a literal is added to a
// std::string at -O3 (its bug 105329); the VCF text below is built that way.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <htslib/vcf.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "command_line_in_process.h"
#include "driver/dialog.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::cli;
using testing::CliRun;
using testing::readFile;
using testing::TempDir;
using testing::untimed;
using testing::writeFile;

// Alleles 0 ... 4 are a c g t and the gap.
constexpr char kBase[] = {'A', 'C', 'G', 'T', '*'};
// The genotype symbol of an unordered allele pair.
constexpr const char* kPairSymbol[5] = {"AMRW1", "MCSY2", "RSGK3", "WYKT4", "1234-"};

struct Genotype {
    int a = -1;  // -1: missing
    int b = -1;
};

struct RandomSample {
    std::vector<std::string> populations;          // label of each individual, consecutive runs
    std::vector<std::vector<Genotype>> genotypes;  // [site][individual]
    std::vector<std::vector<int>> alleles;         // [site]: the allele states drawn for it

    std::size_t individuals() const { return populations.size(); }
    std::size_t sites() const { return genotypes.size(); }
};

// Sites of one to `maxAlleles` allele states, among the four bases and, with
// `gap`, the gap; about one genotype in ten missing.
RandomSample makeSample(unsigned seed, std::size_t pops, std::size_t perPop, std::size_t sites, int maxAlleles, bool gap) {
    std::mt19937 rng(seed);
    RandomSample sample;
    for (std::size_t p = 0; p < pops; ++p) {
        for (std::size_t i = 0; i < perPop + rng() % 3; ++i) sample.populations.push_back("Pop" + std::to_string(p + 1));
    }
    for (std::size_t s = 0; s < sites; ++s) {
        std::vector<int> states = {0, 1, 2, 3};
        if (gap) states.push_back(4);
        std::shuffle(states.begin(), states.end(), rng);
        states.resize(1 + rng() % static_cast<unsigned>(maxAlleles));
        std::vector<Genotype> row;
        for (std::size_t i = 0; i < sample.individuals(); ++i) {
            if (rng() % 10 == 0) {
                row.push_back({});
                continue;
            }
            // Mostly the first allele, so that rare alleles and fixed
            // populations occur.
            const auto pick = [&] { return states[rng() % 3 == 0 ? rng() % states.size() : 0]; };
            row.push_back({pick(), pick()});
        }
        sample.alleles.push_back(states);
        sample.genotypes.push_back(row);
    }
    return sample;
}

std::int64_t positionOf(std::size_t site) { return static_cast<std::int64_t>(site) * 37 + 101; }

std::string sampleFileOf(const RandomSample& sample, bool positions) {
    std::string text =
        "random genotypes\n" + std::to_string(sample.individuals()) + " " + std::to_string(sample.sites()) + "\n";
    for (std::size_t s = 0; s < sample.sites(); ++s) {
        text += std::to_string(positions ? positionOf(s) : static_cast<std::int64_t>(s + 1)) + " ";
    }
    text += "\n";
    for (std::size_t i = 0; i < sample.individuals(); ++i) {
        text += sample.populations[i] + " ";
        for (std::size_t s = 0; s < sample.sites(); ++s) {
            const Genotype g = sample.genotypes[s][i];
            text += g.a < 0 ? 'N' : kPairSymbol[g.a][g.b];
        }
        text += "\n";
    }
    return text;
}

std::string nameOf(std::size_t i) { return "ind" + std::to_string(i + 1); }

std::string popmapOf(const RandomSample& sample) {
    std::string text = "# sample\tpopulation\n";
    for (std::size_t i = 0; i < sample.individuals(); ++i) text += nameOf(i) + "\t" + sample.populations[i] + "\n";
    return text;
}

// VCF: REF the first allele drawn, ALT the others; one missing call in
// seven is written haploid or half-called instead of ./., which is missing too.
std::string vcfOf(const RandomSample& sample) {
    std::string text =
        "##fileformat=VCFv4.2\n##contig=<ID=chr2,length=100000000>\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (std::size_t i = 0; i < sample.individuals(); ++i) text += "\t" + nameOf(i);
    text += "\n";
    for (std::size_t s = 0; s < sample.sites(); ++s) {
        // The gap cannot be REF: another allele drawn comes first, or else a
        // base that no call uses.
        std::vector<int> order = sample.alleles[s];
        if (order[0] == 4) {
            if (order.size() > 1) {
                std::swap(order[0], order[1]);
            } else {
                order.insert(order.begin(), 0);
            }
        }
        const std::string ref(1, kBase[order[0]]);
        std::string alt;
        for (std::size_t k = 1; k < order.size(); ++k) alt += std::string(alt.empty() ? "" : ",") + kBase[order[k]];
        if (alt.empty()) alt = ".";
        text +=
            "chr2\t" + std::to_string(positionOf(s)) + "\ts" + std::to_string(s) + "\t" + ref + "\t" + alt + "\t.\tPASS\t.\tGT";
        for (std::size_t i = 0; i < sample.individuals(); ++i) {
            const Genotype g = sample.genotypes[s][i];
            if (g.a < 0) {
                text += i % 7 == 0 ? "\t0" : i % 7 == 1 ? "\t./0" : "\t./.";
                continue;
            }
            const auto index = [&](int allele) { return std::find(order.begin(), order.end(), allele) - order.begin(); };
            text += "\t" + std::to_string(index(g.a)) + (i % 2 ? "|" : "/") + std::to_string(index(g.b));
        }
        text += "\n";
    }
    return text;
}

// PLINK: A2 the first allele drawn, A1 the second or 0; the family ID is the
// population.
void writePlink(const RandomSample& sample, const std::string& prefix) {
    std::string fam, bim;
    for (std::size_t i = 0; i < sample.individuals(); ++i) fam += sample.populations[i] + " " + nameOf(i) + " 0 0 0 -9\n";
    std::string bed = {0x6c, 0x1b, 0x01};
    for (std::size_t s = 0; s < sample.sites(); ++s) {
        const std::vector<int>& states = sample.alleles[s];
        const int a2 = states[0];
        const int a1 = states.size() > 1 ? states[1] : -1;
        bim += "2\ts" + std::to_string(s) + "\t0\t" + std::to_string(positionOf(s)) + "\t" +
               (a1 < 0 ? std::string("0") : std::string(1, kBase[a1])) + "\t" + kBase[a2] + "\n";
        std::string bytes((sample.individuals() + 3) / 4, '\0');
        for (std::size_t i = 0; i < sample.individuals(); ++i) {
            const Genotype g = sample.genotypes[s][i];
            const unsigned code = g.a < 0 ? 1u : g.a != g.b ? 2u : g.a == a1 ? 0u : 3u;
            bytes[i / 4] = static_cast<char>(static_cast<unsigned char>(bytes[i / 4]) | code << (2 * (i % 4)));
        }
        bed += bytes;
    }
    writeFile(prefix + ".fam", fam);
    writeFile(prefix + ".bim", bim);
    writeFile(prefix + ".bed", bed);
}

std::string sequenceOf(const RandomSample& sample, std::size_t i, bool lowerCase) {
    std::string sequence;
    for (std::size_t s = 0; s < sample.sites(); ++s) {
        const Genotype g = sample.genotypes[s][i];
        const char c = g.a < 0 ? (s % 2 ? 'N' : '?') : kPairSymbol[g.a][g.b];
        sequence += lowerCase ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
    }
    return sequence;
}

// With `interleaved`, the records of the populations alternate (every
// second record first, then the rest), as a file sorted by name may have them.
std::string fastaOf(const RandomSample& sample, bool interleaved = false) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < sample.individuals(); ++i) order.push_back(i);
    if (interleaved) {
        std::stable_partition(order.begin(), order.end(), [](std::size_t i) { return i % 2 == 0; });
    }
    std::string text;
    for (const std::size_t i : order) {
        const std::string sequence = sequenceOf(sample, i, i % 3 == 0);
        text += ">" + nameOf(i) + " individual " + std::to_string(i) + "\n";
        for (std::size_t at = 0; at < sequence.size(); at += 60) text += sequence.substr(at, 60) + "\n";
    }
    return text;
}

std::string phylipOf(const RandomSample& sample) {
    std::string text = std::to_string(sample.individuals()) + " " + std::to_string(sample.sites()) + "\n";
    for (std::size_t i = 0; i < sample.individuals(); ++i) text += nameOf(i) + "  " + sequenceOf(sample, i, false) + "\n";
    return text;
}

struct Outputs {
    std::string report;  // without the line of the time
    std::string pops;    // rows from the population column on
    std::string sites;
};

// The columns after the site's own (one for a sample file, five for
// variants), less the last `dropped` (a variant's columns by allele index).
std::string fromColumn(const std::string& table, std::size_t column, std::size_t dropped = 0) {
    std::istringstream in(table);
    std::string out, line;
    std::getline(in, line);  // the header names the site columns differently
    while (std::getline(in, line)) {
        std::size_t at = 0;
        for (std::size_t k = 0; k < column; ++k) at = line.find('\t', at) + 1;
        std::size_t end = line.size();
        for (std::size_t k = 0; k < dropped; ++k) end = line.rfind('\t', end - 1);
        out += line.substr(at, end - at) + "\n";
    }
    return out;
}

Outputs run(const TempDir& dir, std::vector<std::string> args, std::size_t siteColumns, const std::string& stdinText = "") {
    for (const char* option : {"--title", "Random genotypes", "-o", "", "-t", "", "-s", ""}) args.push_back(option);
    args[args.size() - 5] = dir.file("report.txt");
    args[args.size() - 3] = dir.file("pops.tsv");
    args[args.size() - 1] = dir.file("sites.tsv");
    const CliRun ran = cli(args, stdinText);
    EXPECT_EQ(ran.status, 0) << ran.err;
    const std::string report = untimed(readFile(dir.file("report.txt")));
    // A variant's rows end in its columns by allele index, which the sample
    // file has not: two in the population table, one in the site table.
    const bool variants = siteColumns > 1;
    return {report, fromColumn(readFile(dir.file("pops.tsv")), siteColumns, variants ? 2 : 0),
            fromColumn(readFile(dir.file("sites.tsv")), siteColumns, variants ? 1 : 0)};
}

void expectSame(const Outputs& expected, const Outputs& got, const std::string& what) {
    EXPECT_EQ(got.report, expected.report) << what;
    EXPECT_EQ(got.pops, expected.pops) << what;
    EXPECT_EQ(got.sites, expected.sites) << what;
}

TEST(Equivalence, VcfAndBcfGiveTheSampleFilesReportAndTables) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        TempDir dir;
        const RandomSample sample = makeSample(seed, 1 + seed, 6, 150, 4, true);
        writeFile(dir.file("sample.txt"), sampleFileOf(sample, true));
        writeFile(dir.file("sample.vcf"), vcfOf(sample));
        writeFile(dir.file("map.txt"), popmapOf(sample));
        testing::rewriteVcf(dir.file("sample.vcf"), dir.file("sample.bcf"));
        const Outputs expected = run(dir, {dir.file("sample.txt")}, 1);
        ASSERT_NE(expected.report.find("Pop: Pop1("), std::string::npos);
        expectSame(expected, run(dir, {dir.file("sample.vcf"), "--popmap", dir.file("map.txt"), "-q"}, 5), "VCF");
        expectSame(expected, run(dir, {dir.file("sample.bcf"), "--popmap", dir.file("map.txt"), "-q"}, 5), "BCF");
        for (const char* threads : {"1", "3"}) {
            expectSame(expected,
                       run(dir, {dir.file("sample.vcf"), "--popmap", dir.file("map.txt"), "-q", "--threads", threads}, 5),
                       std::string("VCF, threads ") + threads);
        }
    }
}

TEST(Equivalence, APlinkFilesetGivesTheSampleFilesReportAndTables) {
    for (const unsigned seed : {4u, 5u}) {
        SCOPED_TRACE(seed);
        TempDir dir;
        // PLINK holds two alleles a variant, and no gap.
        const RandomSample sample = makeSample(seed, 3, 5, 120, 2, false);
        writeFile(dir.file("sample.txt"), sampleFileOf(sample, true));
        writePlink(sample, dir.file("set"));
        const Outputs expected = run(dir, {dir.file("sample.txt")}, 1);
        expectSame(expected, run(dir, {dir.file("set.bed")}, 5), "PLINK by its .bed");
        expectSame(expected, run(dir, {dir.file("set")}, 5), "PLINK by its prefix");
        writeFile(dir.file("map.txt"), popmapOf(sample));
        expectSame(expected, run(dir, {dir.file("set"), "--popmap", dir.file("map.txt")}, 5), "PLINK with a map");
    }
}

TEST(Equivalence, FastaAndPhylipGiveTheSampleFilesReportAndTables) {
    for (const unsigned seed : {6u, 7u}) {
        SCOPED_TRACE(seed);
        TempDir dir;
        const RandomSample sample = makeSample(seed, 3, 4, 130, 3, true);
        writeFile(dir.file("sample.txt"), sampleFileOf(sample, false));
        writeFile(dir.file("align.fasta"), fastaOf(sample));
        writeFile(dir.file("align.phy"), phylipOf(sample));
        writeFile(dir.file("map.txt"), popmapOf(sample));
        const Outputs expected = run(dir, {dir.file("sample.txt")}, 1);
        expectSame(expected, run(dir, {dir.file("align.fasta"), "--popmap", dir.file("map.txt")}, 1), "FASTA");
        expectSame(expected, run(dir, {dir.file("align.phy"), "--popmap", dir.file("map.txt")}, 1), "PHYLIP");
    }
    // Populations past 15 and 255 sequences (wider counters), their records
    // interleaved.
    for (const std::size_t perPop : {20u, 260u}) {
        SCOPED_TRACE(perPop);
        TempDir dir;
        const RandomSample sample = makeSample(9, 2, perPop, 70, 3, true);
        writeFile(dir.file("sample.txt"), sampleFileOf(sample, false));
        writeFile(dir.file("align.fasta"), fastaOf(sample, true));
        writeFile(dir.file("map.txt"), popmapOf(sample));
        const Outputs expected = run(dir, {dir.file("sample.txt")}, 1);
        expectSame(expected, run(dir, {dir.file("align.fasta"), "--popmap", dir.file("map.txt")}, 1), "FASTA");
    }
}

// Every format but the PLINK fileset (three files by name) is read from
// standard input as from its file: the same report and tables.
TEST(Equivalence, EveryFormatOnStandardInputGivesItsFilesOutputs) {
    TempDir dir;
    const RandomSample sample = makeSample(8, 3, 4, 90, 3, true);
    writeFile(dir.file("sample.txt"), sampleFileOf(sample, false));
    writeFile(dir.file("align.fasta"), fastaOf(sample));
    writeFile(dir.file("align.phy"), phylipOf(sample));
    writeFile(dir.file("sample.vcf"), vcfOf(sample));
    testing::rewriteVcf(dir.file("sample.vcf"), dir.file("sample.bcf"));
    writeFile(dir.file("map.txt"), popmapOf(sample));
    const struct {
        const char* file;
        bool map;
    } cases[] = {
        {"sample.txt", false}, {"align.fasta", true}, {"align.phy", true}, {"sample.vcf", true}, {"sample.bcf", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string map = dir.file("map.txt");
        std::vector<std::string> byName = {dir.file(c.file), "-q"};
        std::vector<std::string> piped = {std::string(1, '-'), "-q"};
        if (c.map) {
            for (auto* args : {&byName, &piped}) args->insert(args->end(), {"--popmap", map});
        }
        // Every column of the tables, the sites' included.
        const Outputs expected = run(dir, byName, 0);
        ASSERT_NE(expected.report.find("Pop: Pop1("), std::string::npos);
        expectSame(expected, run(dir, piped, 0, readFile(dir.file(c.file))), "standard input");
    }
}

// The bundled HapMap genotypes: the VCF with its population map gives the
// sample file's report; in the dialog, without a map, one population "all".
TEST(Equivalence, TheBundledVcfGivesTheBundledSampleFilesReport) {
    TempDir dir;
    const std::string examples = std::string(NUVEX_SOURCE_DIR) + "/examples/";
    const Outputs expected = run(dir, {examples + "hapmap-chr10-100.txt"}, 1);
    const Outputs vcf = run(dir, {examples + "hapmap-chr10-100.vcf", "--popmap", examples + "hapmap-chr10.popmap", "-q"}, 5);
    EXPECT_TRUE(vcf.report == expected.report);
    EXPECT_TRUE(vcf.pops == expected.pops);
    EXPECT_TRUE(vcf.sites == expected.sites);

    std::istringstream console(examples + "hapmap-chr10-100.vcf\n" + dir.file("dialog.txt") + "\n");
    std::ostringstream out;
    DialogOptions options;
    options.reportTime = testing::fixedReportTime();
    ASSERT_EQ(runDialog(console, out, options), 0) << out.str();
    const std::string report = readFile(dir.file("dialog.txt"));
    EXPECT_TRUE(report.starts_with(examples + "hapmap-chr10-100.vcf\n\nBraxtel-Nuvex\n")) << report.substr(0, 200);
    EXPECT_NE(report.find("\nPop: all(1000)"), std::string::npos);
    EXPECT_EQ(report.find("\nPop: CEU"), std::string::npos);
}

}  // namespace
}  // namespace nuvex
