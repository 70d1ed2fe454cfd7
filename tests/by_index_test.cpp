// Records read by allele index (indels, multi-base and symbolic alleles): the
// statistics of each are those of the record of single bases with the same
// genotype indices, alleles A, C, G, T and * in index order; the report
// leaves them out and says so, the tables and the summary hold them, and
// counts files of shards of such a VCF merge into one run's outputs.

#include <gtest/gtest.h>

// GCC 12 warns wrongly of overlapping copies when a literal is added to a
// std::string at -O3 (its bug 105329); the VCF text below is built that way.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "command_line_in_process.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::readFile;
using testing::Row;
using testing::rowsOf;
using testing::TempDir;
using testing::untimed;
using testing::writeFile;

using testing::cli;
using testing::CliRun;

// A record read by index beside the record of single bases whose alleles
// are A, C, G, T and * in the same index order (a no allele kept in its
// place).
struct RecordPair {
    // The text before any space matters to more than the trace: callsOf looks for names that start
    // with "monomorphic" and gives those records fixed calls, so renaming that entry changes its
    // genotypes.
    const char* name;
    const char* ref;
    const char* alt;
    // Both sides need the same number of alleles, because one string of calls, drawn from the
    // count in alt, is written for both records. An index beyond the twin's list would make the
    // twin invalid.
    const char* baseRef;
    const char* baseAlt;
};

// Each alternative maps by position, not by its text: in "A,AC,ACGT,*" indices 1 to 4 become C, G,
// T and *. An entry's place in the table is also its id, its position and its random seed, so
// inserting a pair in the middle changes the calls of those after it.
const RecordPair kPairs[] = {
    {"insertion", "A", "AT", "A", "C"},
    {"deletion", "AC", "A", "A", "C"},
    {"multi-base substitution", "AT", "GC", "A", "C"},
    {"symbolic deletion", "A", "<DEL>", "A", "C"},
    {"symbolic insertion among bases", "G", "<INS>,T,GA", "A", "C,G,T"},
    {"deletion and its overlap", "AT", "A,*", "A", "C,G"},
    {"five alleles", "ACG", "A,AC,ACGT,*", "A", "C,G,T,*"},
    {"no allele last", "AT", "A,<NON_REF>", "A", "C,<NON_REF>"},
    {"no allele first", "AT", "<*>,A,ATT", "A", "<*>,C,G"},
    {"unknown reference base", "N", "A", "A", "C"},
    {"breakend", "G", "G]2:500]", "A", "C"},
    {"two multi-base alternatives", "AC", "GT,CA", "A", "C,G"},
    {"lower case", "at", "a", "A", "C"},
    {"monomorphic insertion", "A", "AT", "A", "C"},
    {"no alleles repeated", "AT", "<*>,A,<NON_REF>,<*>", "A", "<*>,C,<NON_REF>,<*>"},
};

// Starts at two for the reference and the first alternative, then adds one for each comma:
// "A,<NON_REF>" has one comma and gives 3. A no allele counts too, as it holds an index.
std::size_t allelesOf(const RecordPair& pair) {
    std::size_t n = 2;
    for (const char* c = pair.alt; *c != '\0'; ++c) n += *c == ',' ? 1 : 0;
    return n;
}

// Three populations of nine make the 27 sample columns that header, popmap and callsOf all have to
// agree on.
constexpr std::size_t kPopulations = 3;
constexpr std::size_t kPerPopulation = 9;

// Integer division picks the population and the remainder the member, both counted from 1: i = 10
// gives P2_2.
std::string sampleName(std::size_t i) {
    return "P" + std::to_string(i / kPerPopulation + 1) + "_" + std::to_string(i % kPerPopulation + 1);
}

// Uses the same division as sampleName, so the population in the second column is the prefix of
// the name in the first.
std::string popmap() {
    std::string text;
    for (std::size_t i = 0; i < kPopulations * kPerPopulation; ++i) {
        text += sampleName(i) + "\tP" + std::to_string(i / kPerPopulation + 1) + "\n";
    }
    return text;
}

// Sample columns stand in the order of sampleName(0), sampleName(1) and so on, which is the order
// callsOf writes its calls in. Both contigs are declared because the shard test puts records on
// chromosome 2.
std::string header() {
    std::string text =
        "##fileformat=VCFv4.2\n##contig=<ID=1>\n##contig=<ID=2>\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "##ALT=<ID=DEL,Description=\"Deletion\">\n##ALT=<ID=INS,Description=\"Insertion\">\n"
        "##ALT=<ID=NON_REF,Description=\"Any other allele\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (std::size_t i = 0; i < kPopulations * kPerPopulation; ++i) text += "\t" + sampleName(i);
    return text + "\n";
}

// Calls of every kind: genotypes over all the record's indices, missing,
// half missing, haploid, phased; the "monomorphic" record all 0/0 but one
// missing call.
std::string callsOf(const RecordPair& pair, std::uint32_t seed) {
    // The count comes from the indexed side of the pair; the callers hand the same calls to the
    // twin, which has as many alleles.
    const std::size_t alleles = allelesOf(pair);
    const bool monomorphic = std::string(pair.name).starts_with("monomorphic");
    std::string calls;
    // The generator is written out here so that a seed gives the same sequence on any standard
    // library. Unsigned arithmetic wraps by definition, and the added 1 makes seed 0 start from
    // state 1.
    std::uint32_t state = seed * 2654435761u + 1;
    const auto next = [&] {
        state = state * 1103515245u + 12345u;
        // Takes 15 of the upper bits, since the low bits of such a generator repeat with short
        // periods. From state 1 the next state is 1103527590, which yields 16838, and 16838 % 16
        // is 6: the first call for seed 0 is an unphased diploid one.
        return (state >> 16) & 0x7fff;
    };
    for (std::size_t i = 0; i < kPopulations * kPerPopulation; ++i) {
        // Kinds 0 to 3 (missing, half missing, haploid, phased) each come up about once in 16
        // draws; the other twelve values give unphased diploid calls.
        const std::uint32_t kind = next() % 16;
        std::string call;
        if (monomorphic) {
            // Only sample P1_5 lacks a call, so no alternative allele is seen in any population.
            call = i == 4 ? "./." : "0/0";
        } else if (kind == 0) {
            call = "./.";
        } else if (kind == 1) {
            call = "./" + std::to_string(next() % alleles);
        } else if (kind == 2) {
            call = std::to_string(next() % alleles);
        } else {
            // Weighted towards the first two alleles, as real records are.
            const auto allele = [&] { return std::to_string(next() % 3 == 0 ? next() % alleles : next() % 2); };
            // Each allele takes two draws: one in three times it is uniform over all indices,
            // otherwise 0 or 1. Rare indices thus still occur without crowding out the first two.
            call = allele() + (kind == 3 ? "|" : "/") + allele();
        }
        calls += "\t" + call;
    }
    return calls;
}

std::string recordLine(const std::string& chrom, std::int64_t pos, const std::string& id, const std::string& ref,
                       const std::string& alt, const std::string& calls) {
    // No tab follows GT because calls already starts with one for each sample.
    return chrom + "\t" + std::to_string(pos) + "\t" + id + "\t" + ref + "\t" + alt + "\t.\t.\t.\tGT" + calls + "\n";
}

// The pairs' records, each read by index (or as its single-base twin),
// on chromosome 1, 100 apart.
std::string pairsVcf(bool bases) {
    // The two versions of this VCF have the same ids, positions and calls and differ only in REF
    // and ALT, so any other difference in the outputs comes from how the alleles were read.
    std::string text = header();
    for (std::size_t k = 0; k < std::size(kPairs); ++k) {
        const RecordPair& pair = kPairs[k];
        text +=
            recordLine("1", 100 * static_cast<std::int64_t>(k + 1), "r" + std::to_string(k), bases ? pair.baseRef : pair.ref,
                       bases ? pair.baseAlt : pair.alt, callsOf(pair, static_cast<std::uint32_t>(k)));
    }
    return text;
}

// The contents of one run's files, held as strings so that they outlive the next run in the same
// directory.
struct Outputs {
    std::string report, pops, sites, summary, err;
};

// Every run writes to the same file names in dir and overwrites those of the run before, so calls
// must follow one another and not overlap. With map set, map.txt must already be in dir; without
// it the populations come from the input itself.
Outputs runOn(const TempDir& dir, std::vector<std::string> inputs, const std::string& threads, bool map = true) {
    const std::string d = dir.path().string();
    std::vector<std::string> args = std::move(inputs);
    if (map) args.insert(args.end(), {"--popmap", d + "/map.txt"});
    // Title and bootstrap count are the same for each run, so reports can be compared as whole
    // strings.
    args.insert(args.end(), {"-o", d + "/out.txt", "-t", d + "/out.pops.tsv", "-s", d + "/out.sites.tsv", "--summary",
                             d + "/out.summary.tsv", "--bootstrap", "50", "--threads", threads, "--title", "pairs"});
    const CliRun r = cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Only the report goes through untimed before it is compared; the tables and the summary are
    // taken byte for byte.
    return {untimed(readFile(d + "/out.txt")), readFile(d + "/out.pops.tsv"), readFile(d + "/out.sites.tsv"),
            readFile(d + "/out.summary.tsv"), r.err};
}

// Columns of the population table that are told by base. They hold NA for a record read by index,
// so the tests check them apart from the columns that must equal the twin's.
const std::set<std::string> kByBase = {"freq_a", "freq_c", "freq_g", "freq_t", "freq_gap", "genotypes"};

TEST(ByIndex, EachRecordsStatisticsAreThoseOfItsSingleBaseTwin) {
    TempDir dir;
    const std::string d = dir.path().string();
    writeFile(d + "/map.txt", popmap());
    writeFile(d + "/index.vcf", pairsVcf(false));
    writeFile(d + "/bases.vcf", pairsVcf(true));
    // The BCF is made from the indexed VCF itself, so the two inputs hold the same records for the
    // format comparison at the end of the test.
    testing::rewriteVcf(d + "/index.vcf", d + "/index.bcf");
    const Outputs bases = runOn(dir, {d + "/bases.vcf"}, "1");
    const Outputs index = runOn(dir, {d + "/index.vcf"}, "1");
    const std::vector<Row> basePops = rowsOf(bases.pops);
    const std::vector<Row> indexPops = rowsOf(index.pops);
    ASSERT_EQ(indexPops.size(), basePops.size());
    // Keeps the loop below from passing on nearly empty tables: 15 pairs need at least 30 rows.
    ASSERT_GE(indexPops.size(), std::size(kPairs) * 2);
    for (std::size_t r = 0; r < indexPops.size(); ++r) {
        const Row& a = indexPops[r];
        const Row& b = basePops[r];
        // Turns the id back into the place in kPairs, "r12" into 12, so that a failure names its
        // pair.
        const std::size_t k = std::stoul(a.at("id").substr(1));
        SCOPED_TRACE(std::string(kPairs[k].name) + ", population " + a.at("pop"));
        // With equally many columns on both sides, and at() throwing on a name the twin lacks, the
        // loop over one row covers both.
        ASSERT_EQ(a.size(), b.size());
        for (const auto& [column, value] : a) {
            if (column == "ref" || column == "alt") continue;
            if (kByBase.count(column) != 0) {
                EXPECT_EQ(value, "NA") << column;
                // The twin must have a value here, which shows that the NA comes from reading by
                // index and not from a lack of data.
                EXPECT_NE(b.at(column), "NA") << column;
            } else {
                EXPECT_EQ(value, b.at(column)) << column;
            }
        }
    }
    const std::vector<Row> baseSites = rowsOf(bases.sites);
    const std::vector<Row> indexSites = rowsOf(index.sites);
    ASSERT_EQ(indexSites.size(), std::size(kPairs));
    ASSERT_EQ(baseSites.size(), std::size(kPairs));
    for (std::size_t k = 0; k < std::size(kPairs); ++k) {
        SCOPED_TRACE(kPairs[k].name);
        EXPECT_EQ(indexSites[k].at("ref"), kPairs[k].ref);
        EXPECT_EQ(indexSites[k].at("alt"), kPairs[k].alt);
        for (const auto& [column, value] : indexSites[k]) {
            if (column != "ref" && column != "alt") {
                EXPECT_EQ(value, baseSites[k].at(column)) << column;
            }
        }
    }
    // The summary holds them: the same as the twins'.
    EXPECT_EQ(index.summary, bases.summary);
    // Guards the equality above against two summaries that are equal but lack the pooled line; the
    // leading newline makes the match start a line.
    EXPECT_NE(index.summary.find("\nall populations\t"), std::string::npos);
    // The report leaves every one of them out and says so.
    EXPECT_NE(index.err.find(std::to_string(std::size(kPairs)) + " sites read by allele index"), std::string::npos)
        << index.err;
    // The twins include * and no alleles among their alternatives, and these alone must not bring
    // up the notice.
    EXPECT_EQ(bases.err.find("by allele index"), std::string::npos) << bases.err;
    EXPECT_NE(bases.report.find("Pop: P1("), std::string::npos);
    // As BCF and on threads, the same bytes.
    for (const char* threads : {"1", "8"}) {
        SCOPED_TRACE(threads);
        const Outputs bcf = runOn(dir, {d + "/index.bcf"}, threads);
        EXPECT_EQ(bcf.report, index.report);
        EXPECT_EQ(bcf.pops, index.pops);
        EXPECT_EQ(bcf.sites, index.sites);
        EXPECT_EQ(bcf.summary, index.summary);
        const Outputs text = runOn(dir, {d + "/index.vcf"}, threads);
        EXPECT_EQ(text.pops, index.pops);
        EXPECT_EQ(text.sites, index.sites);
    }
}

TEST(ByIndex, AlleleColumnsFollowTheRecordsOrder) {
    TempDir dir;
    const std::string d = dir.path().string();
    writeFile(d + "/t.vcf",
              "##fileformat=VCFv4.2\n#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\ts2\ts3\ts4\n"
              "1\t5\trs0\tA\tG\t.\t.\t.\tGT\t0/0\t0/1\t1/1\t0/0\n"
              "1\t6\trs1\tG\tA\t.\t.\t.\tGT\t0/0\t0/1\t1/1\t0/0\n"
              "1\t10\trs2\tA\tAT\t.\t.\t.\tGT\t0/0\t0/1\t1/1\t0/0\n"
              "1\t20\trs3\tAT\tGC,*,<NON_REF>\t.\t.\t.\tGT\t0/2\t0/1\t1/3\t1/0\n"
              "1\t30\trs4\tC\t*,<NON_REF>,A\t.\t.\t.\tGT\t3/1\t0/2\t3/3\t./.\n"
              // The same genotypes by base in the other order,
              // and with a call missing or not: the allele
              // columns are the record's own.
              "1\t40\trs5\tC\tT\t.\t.\t.\tGT\t0/0\t0/0\t0/1\t./.\n"
              "1\t41\trs6\tT\tC\t.\t.\t.\tGT\t1/1\t1/1\t0/1\t./.\n"
              "1\t42\trs7\tC\tT\t.\t.\t.\tGT\t0/0\t0/0\t0/1\t.\n"
              "1\t43\trs8\tT\tC\t.\t.\t.\tGT\t1/1\t1/1\t1/0\t1|1\n");
    // Run without a map, the four samples form one population, hence one row per record in each
    // table.
    const Outputs out = runOn(dir, {d + "/t.vcf"}, "1", false);
    const std::vector<Row> pops = rowsOf(out.pops);
    const std::vector<Row> sites = rowsOf(out.sites);
    ASSERT_EQ(pops.size(), 9u);
    ASSERT_EQ(sites.size(), 9u);
    const struct {
        // One value per allele in index order, NA for a no allele. For rs3 the call 1/3 names
        // <NON_REF> and drops out; the six alleles left are three of 0, two of 1 and one of 2,
        // giving 0.5, 0.333 and 0.167.
        const char* freqs;
        // Genotypes by index, lower index first whatever the call's order or phase: 0/1 and 1/0 of
        // rs3 count together as 0/1:2, and the 1|1 of rs8 joins the two 1/1 calls to make 1/1:3.
        const char* genotypes;
        const char* baseGenotypes;  // the per-base column; NA when read by index
    } expected[] = {
        {"0.625,0.375", "0/0:2,0/1:1,1/1:1", "A:2,G:1,R:1"},
        {"0.625,0.375", "0/0:2,0/1:1,1/1:1", "A:1,G:2,R:1"},
        {"0.625,0.375", "0/0:2,0/1:1,1/1:1", "NA"},
        {"0.5,0.3333333333333333,0.16666666666666666,NA", "0/1:2,0/2:1", "NA"},
        {"0,0.25,NA,0.75", "1/3:1,3/3:1", "A:1,1:1"},
        {"0.8333333333333334,0.16666666666666666", "0/0:2,0/1:1", "C:2,Y:1"},
        {"0.16666666666666666,0.8333333333333334", "0/1:1,1/1:2", "C:2,Y:1"},
        {"0.8333333333333334,0.16666666666666666", "0/0:2,0/1:1", "C:2,Y:1"},
        {"0.125,0.875", "0/1:1,1/1:3", "C:3,Y:1"},
    };
    for (std::size_t k = 0; k < std::size(expected); ++k) {
        SCOPED_TRACE(pops[k].at("id"));
        EXPECT_EQ(pops[k].at("allele_freqs"), expected[k].freqs);
        EXPECT_EQ(pops[k].at("genotype_counts"), expected[k].genotypes);
        EXPECT_EQ(pops[k].at("genotypes"), expected[k].baseGenotypes);
        // One population: its frequencies are the pooled ones.
        EXPECT_EQ(sites[k].at("allele_freqs"), expected[k].freqs);
    }
    // The columns come last, after every column of before.
    EXPECT_TRUE(out.pops.substr(0, out.pops.find('\n')).ends_with("\tmlog10_p_exact\tallele_freqs\tgenotype_counts"));
    EXPECT_TRUE(out.sites.substr(0, out.sites.find('\n')).ends_with("\tmlog10_p_combined\tallele_freqs"));
}

TEST(ByIndex, TheReportIsThatOfTheSingleBaseRecordsAlone) {
    TempDir dir;
    const std::string d = dir.path().string();
    writeFile(d + "/map.txt", popmap());
    // The pairs' records interleaved: those read by index, then their twins
    // a base further on.
    std::string mixed = header(), bases = header();
    for (std::size_t k = 0; k < std::size(kPairs); ++k) {
        const RecordPair& pair = kPairs[k];
        // One set of calls serves the indexed record and its twin. The offset of 40 gives
        // genotypes other than those of the first test.
        const std::string calls = callsOf(pair, static_cast<std::uint32_t>(k + 40));
        const auto pos = 100 * static_cast<std::int64_t>(k + 1);
        mixed += recordLine("1", pos, "i" + std::to_string(k), pair.ref, pair.alt, calls);
        // One base further keeps the positions rising and distinct: 100, 101, 200, 201 and so on.
        const std::string twin = recordLine("1", pos + 1, "b" + std::to_string(k), pair.baseRef, pair.baseAlt, calls);
        mixed += twin;
        bases += twin;
    }
    writeFile(d + "/mixed.vcf", mixed);
    writeFile(d + "/bases.vcf", bases);
    for (const char* threads : {"1", "8"}) {
        SCOPED_TRACE(threads);
        const Outputs alone = runOn(dir, {d + "/bases.vcf"}, threads);
        const Outputs both = runOn(dir, {d + "/mixed.vcf"}, threads);
        // The indexed records carry the twins' genotypes at other positions, so if even one got
        // into the report, its counts would be expected to shift.
        EXPECT_EQ(both.report, alone.report);
        EXPECT_NE(both.err.find(std::to_string(std::size(kPairs)) +
                                " sites read by allele index (an allele not a single base or *) are left out of the report"),
                  std::string::npos)
            << both.err;
        EXPECT_EQ(rowsOf(both.sites).size(), 2 * std::size(kPairs));
        // The summary holds them all; the report's Overall line only the twins.
        EXPECT_NE(both.summary, alone.summary);
    }
}

TEST(ByIndex, CountsOfShardsMergeIntoOneRunsOutputs) {
    TempDir dir;
    const std::string d = dir.path().string();
    writeFile(d + "/map.txt", popmap());
    std::string whole = header(), first = header(), second = header();
    std::int64_t pos = 0;
    // Rounds 0 and 1 go to the first shard on chromosome 1, round 2 to the second on chromosome 2.
    // Each file gets both kinds of record, so merging is tested on a mixture.
    for (std::size_t round = 0; round < 3; ++round) {
        for (std::size_t k = 0; k < std::size(kPairs); ++k) {
            const RecordPair& pair = kPairs[k];
            // Seeds do not collide between rounds as long as there are fewer than 100 pairs: round
            // 2, pair 3 has seed 203.
            const std::string calls = callsOf(pair, static_cast<std::uint32_t>(100 * round + k));
            // The position runs on over the change of chromosome, which keeps the order valid
            // within each.
            pos += 10;
            const std::string chrom = round < 2 ? "1" : "2";
            std::string lines = recordLine(chrom, pos, ".", pair.ref, pair.alt, calls) +
                                recordLine(chrom, pos + 1, ".", pair.baseRef, pair.baseAlt, calls);
            whole += lines;
            (round < 2 ? first : second) += lines;
        }
    }
    writeFile(d + "/whole.vcf", whole);
    writeFile(d + "/first.vcf", first);
    writeFile(d + "/second.vcf", second);
    for (const char* shard : {"first", "second"}) {
        // The population map is applied here, when the counts are made; the merging run below is
        // given none.
        const CliRun r = cli({d + "/" + shard + ".vcf", "--popmap", d + "/map.txt", "--counts", d + "/" + shard + ".counts.gz",
                              "--threads", "2", "-q"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    const Outputs one = runOn(dir, {d + "/whole.vcf"}, "4");
    // The shards are named in the order of the whole file's records, since the tables are compared
    // byte for byte, rows in order.
    const Outputs merged = runOn(dir, {d + "/first.counts.gz", d + "/second.counts.gz"}, "4", false);
    EXPECT_EQ(merged.report, one.report);
    EXPECT_EQ(merged.pops, one.pops);
    EXPECT_EQ(merged.sites, one.sites);
    EXPECT_EQ(merged.summary, one.summary);
    EXPECT_NE(merged.err.find(std::to_string(3 * std::size(kPairs)) + " sites read by allele index"), std::string::npos)
        << merged.err;
}

// A .bed of one variant's two-bit codes (00 01 10 11 ... in turn) for
// each .fam individual.
std::string bedOf(const std::vector<std::vector<int>>& codes, std::size_t individuals) {
    // These three bytes open the file once, ahead of the blocks of the variants.
    std::string bed = {0x6c, 0x1b, 0x01};
    for (const std::vector<int>& variant : codes) {
        // Four individuals share a byte and each variant starts on a new one, so the size is
        // rounded up: 12 individuals take 3 bytes, 13 would take 4. Bits left over in the last
        // byte stay zero.
        std::string bytes((individuals + 3) / 4, '\0');
        for (std::size_t i = 0; i < individuals; ++i) {
            // The first individual of a byte has its lowest two bits: individual 5 goes to byte 1,
            // bits 2 and 3. Codes must lie in 0 to 3, or they would spill into the next
            // individual's bits.
            bytes[i / 4] = static_cast<char>(static_cast<unsigned char>(bytes[i / 4]) | variant[i] << (2 * (i % 4)));
        }
        bed += bytes;
    }
    return bed;
}

TEST(ByIndex, APlinkVariantOfIndelAllelesIsItsSingleBaseTwin) {
    TempDir dir;
    const std::string d = dir.path().string();
    const std::size_t individuals = 12;
    std::string fam;
    // Family ids alternate between F0 and F1; as these runs get no map, they serve as the two
    // populations.
    for (std::size_t i = 0; i < individuals; ++i) fam += "F" + std::to_string(i % 2) + " I" + std::to_string(i) + " 0 0 0 -9\n";
    std::vector<std::vector<int>> codes;
    for (int v = 0; v < 4; ++v) {
        // The modulus 5 gives 0 to 4 and the modulus 4 folds 4 onto 0, so every code fits two bits
        // and 0 is the commonest: for v = 0, individual 1 gets 7 % 5 = 2, and individual 2 gets 14
        // % 5 = 4, which becomes 0.
        std::vector<int>& c = codes.emplace_back();
        for (std::size_t i = 0; i < individuals; ++i)
            c.push_back(static_cast<int>((i * 7 + static_cast<std::size_t>(v) * 3) % 5 % 4));
    }
    // Allele 1, allele 2: read by index allele 2 is A and allele 1 C.
    const char* const indels[][2] = {{"AT", "A"}, {"I", "D"}, {"0", "GTT"}, {"<DEL>", "T"}};
    // The third variant keeps its "0" for allele 1, so that the missing allele stays missing in
    // the twin and only GTT is replaced.
    const char* const twins[][2] = {{"C", "A"}, {"C", "A"}, {"0", "A"}, {"C", "A"}};
    // The .fam and .bed are the same for both names; only the alleles in the .bim differ. Inputs
    // are later given by this shared prefix, without an extension.
    for (const auto& [name, alleles] : {std::pair{"indels", indels}, std::pair{"twins", twins}}) {
        std::string bim;
        for (int v = 0; v < 4; ++v) {
            bim += "1\tv" + std::to_string(v) + "\t0\t" + std::to_string(100 * (v + 1)) + "\t" + alleles[v][0] + "\t" +
                   alleles[v][1] + "\n";
        }
        writeFile(d + "/" + name + ".fam", fam);
        writeFile(d + "/" + name + ".bim", bim);
        writeFile(d + "/" + name + ".bed", bedOf(codes, individuals));
    }
    const Outputs twin = runOn(dir, {d + "/twins"}, "1", false);
    const Outputs indel = runOn(dir, {d + "/indels"}, "1", false);
    const std::vector<Row> a = rowsOf(indel.pops), b = rowsOf(twin.pops);
    ASSERT_EQ(a.size(), b.size());
    // Four variants in two families.
    ASSERT_EQ(a.size(), 8u);
    for (std::size_t r = 0; r < a.size(); ++r) {
        SCOPED_TRACE(a[r].at("id"));
        for (const auto& [column, value] : a[r]) {
            if (column == "ref" || column == "alt") continue;
            EXPECT_EQ(value, kByBase.count(column) != 0 ? "NA" : b[r].at(column)) << column;
        }
    }
    const std::vector<Row> as = rowsOf(indel.sites), bs = rowsOf(twin.sites);
    ASSERT_EQ(as.size(), 4u);
    for (std::size_t s = 0; s < as.size(); ++s) {
        for (const auto& [column, value] : as[s]) {
            if (column != "ref" && column != "alt") {
                EXPECT_EQ(value, bs[s].at(column)) << column;
            }
        }
    }
    EXPECT_NE(indel.err.find("4 sites read by allele index"), std::string::npos) << indel.err;
    // Their counts, a variant of no allele at all among them, give the same
    // outputs read back.
    std::string bim = readFile(d + "/indels.bim");
    bim += "1\tv4\t0\t500\t0\t0\n";
    writeFile(d + "/indels.bim", bim);
    std::vector<std::vector<int>> more = codes;
    // The .bed must hold one block for each line of the .bim, so the added variant needs codes
    // too; those of the first variant will do.
    more.push_back(codes[0]);
    writeFile(d + "/indels.bed", bedOf(more, individuals));
    const CliRun counted = cli({d + "/indels", "--counts", d + "/indels.counts", "-q"});
    ASSERT_EQ(counted.status, 0) << counted.err;
    const Outputs whole = runOn(dir, {d + "/indels"}, "1", false);
    // The counts were made without a map, so the families have to come back from the counts file
    // for the outputs to agree.
    const Outputs back = runOn(dir, {d + "/indels.counts"}, "1", false);
    EXPECT_EQ(back.report, whole.report);
    EXPECT_EQ(back.pops, whole.pops);
    EXPECT_EQ(back.sites, whole.sites);
    EXPECT_EQ(back.summary, whole.summary);
    // The variant with no allele still has its row among the sites, so the comparisons above did
    // cover it.
    EXPECT_EQ(rowsOf(whole.sites).size(), 5u);
}

// p_exact of the biallelic records against plink2 --hardy and bcftools
// +fill-tags, to the digits they print; only where they are installed
// (scripts/install-deps --bench).
TEST(ByIndex, ExactPValuesOfBiallelicRecordsAreThoseOfThePeers) {
    // One missing program is enough to skip the test, as the shell command succeeds only if both
    // are found.
    if (testing::shell("command -v plink2 >/dev/null 2>&1 && command -v bcftools >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "plink2 or bcftools is not installed";
    }
    TempDir dir;
    const std::string d = dir.path().string();
    std::string text = header();
    std::size_t biallelic = 0;
    for (std::size_t k = 0; k < std::size(kPairs); ++k) {
        // Leaves seven pairs, among them the breakend and the "monomorphic" one, which has both
        // alleles here because its calls do not come from callsOf.
        if (allelesOf(kPairs[k]) != 2 || std::string(kPairs[k].alt).find('<') != std::string::npos) continue;
        // Diploid calls of both alleles or missing: what the peers count.
        std::string calls;
        for (std::size_t i = 0; i < kPopulations * kPerPopulation; ++i) {
            // Of the seven values, 0 to 2 give 0/0, 3 and 4 give 0/1, 5 gives 1/1 and 6 a missing
            // call; for k = 0 the samples run 0, 3, 6, 2, 5, 1, 4. The mix needs k + 3 not to be a
            // multiple of 7, else all samples get the same value; pairs 4 and 11 would, but they
            // are not biallelic, which matters when reordering kPairs.
            const std::size_t g = (i * (k + 3) + k) % 7;
            calls += g == 6 ? "\t./." : g < 3 ? "\t0/0" : g < 5 ? "\t0/1" : "\t1/1";
        }
        text += recordLine("1", 100 * static_cast<std::int64_t>(k + 1), "r" + std::to_string(k), kPairs[k].ref, kPairs[k].alt,
                           calls);
        ++biallelic;
    }
    writeFile(d + "/b.vcf", text);
    const Outputs ours = runOn(dir, {d + "/b.vcf"}, "1", false);
    const std::vector<Row> rows = rowsOf(ours.pops);
    // One population gives one row per record, so rows can be matched with the peers' lines by
    // position.
    ASSERT_EQ(rows.size(), biallelic);
    ASSERT_EQ(testing::shell("cd '" + d + "' && plink2 --vcf b.vcf --hardy --out peer --allow-extra-chr >/dev/null 2>&1"), 0);
    ASSERT_EQ(testing::shell("cd '" + d +
                             "' && bcftools +fill-tags b.vcf -- -t HWE 2>/dev/null | grep -v '^#' "
                             "| cut -f3,8 > bcftools.txt"),
              0);
    // Ours printed to the peer's number of significant digits.
    const auto agrees = [](const std::string& ours, const std::string& theirs) {
        // Without an exponent the search gives npos, and the substring below is then the whole
        // number. The exponent's digits must not count as significant.
        const std::size_t e = theirs.find_first_of("eE");
        std::string mantissa = theirs.substr(0, e);
        std::size_t digits = 0;
        bool leading = true;
        for (const char c : mantissa) {
            if (c < '0' || c > '9') continue;
            // Zeros ahead of the first other digit only place the decimal point: "0.0523" has
            // three significant digits, as has "5.23e-02". Later zeros do count.
            if (leading && c == '0') continue;
            leading = false;
            ++digits;
        }
        char printed[64];
        // At least one digit is asked for, as a plain "0" has none by the count above. Both sides
        // are then compared as numbers, so the way they are written does not matter.
        std::snprintf(printed, sizeof printed, "%.*g", static_cast<int>(std::max<std::size_t>(digits, 1)), std::stod(ours));
        return std::stod(printed) == std::stod(theirs);
    };
    std::istringstream hardy(readFile(d + "/peer.hardy"));
    std::string line;
    // Drops the heading line, so that r counts the records from 0 as rows does.
    std::getline(hardy, line);
    std::size_t compared = 0;
    for (std::size_t r = 0; std::getline(hardy, line); ++r) {
        // The p-value is the last field of the line.
        const std::string p = line.substr(line.rfind('\t') + 1);
        ASSERT_LT(r, rows.size());
        EXPECT_TRUE(agrees(rows[r].at("p_exact"), p))
            << rows[r].at("id") << ": " << rows[r].at("p_exact") << " vs plink2 " << p;
        ++compared;
    }
    // Without this check an empty or cut-off peer file would pass, as the loop would have nothing
    // to compare.
    EXPECT_EQ(compared, biallelic);
    std::istringstream filled(readFile(d + "/bcftools.txt"));
    compared = 0;
    for (std::size_t r = 0; std::getline(filled, line); ++r) {
        const std::size_t at = line.find("HWE=");
        ASSERT_NE(at, std::string::npos) << line;
        // Skips the four characters of "HWE=" and stops at the next semicolon. When HWE is the
        // last entry, find gives npos and the length is so large that substr stops at the end of
        // the line.
        const std::string p = line.substr(at + 4, line.find(';', at) - at - 4);
        ASSERT_LT(r, rows.size());
        EXPECT_TRUE(agrees(rows[r].at("p_exact"), p))
            << rows[r].at("id") << ": " << rows[r].at("p_exact") << " vs bcftools " << p;
        ++compared;
    }
    // The pipeline's exit status is that of cut, so a failure of bcftools itself shows up here, as
    // too few lines.
    EXPECT_EQ(compared, biallelic);
}

}  // namespace
}  // namespace nuvex
