// The annotated VCF through the program: the input's records given back
// exactly once the added tags are taken off, from VCF, bgzipped VCF and
// BCF, on one thread or several; each tag the population table's value;
// the Hardy-Weinberg filter and the failing list, which are each other's
// complement; the refusals; and bcftools' +fill-tags and view -e where
// bcftools is installed.

#include <gtest/gtest.h>

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "program_cases.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::readFile;
using testing::shell;
using testing::TempDir;
using testing::writeFile;

// Two populations, one of a label that is not an INFO key (A-1 gives the
// suffix A_1); a biallelic site far from proportions, a three-allele site,
// an indel, a symbolic ALT, a record without GT, one with missing calls,
// one with too many alleles to analyse (written back without tags), one
// whose FILTER is not PASS (--pass-only leaves it out), and a record
// carrying the tag HWE_B that the input's header declares already.
std::string fixtureVcf() {
    std::string text =
        "##fileformat=VCFv4.2\n##contig=<ID=c1,length=100000>\n##contig=<ID=c2,length=100000>\n"
        "##FILTER=<ID=LowQual,Description=\"Low\">\n"
        "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
        "##INFO=<ID=HWE_B,Number=A,Type=Float,Description=\"An earlier tool's\">\n"
        "##ALT=<ID=DEL,Description=\"Deletion\">\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    text +=
        "\tsample_a0\tsample_a1\tsample_a2\tsample_a3\tsample_a4\tsample_a5\tsample_b0\tsample_b1\tsample_b2\tsample_"
        "b3\tsample_b4\tsample_b5\n";
    const auto record = [&](const std::string& fixed, const std::string& format, const std::vector<std::string>& calls) {
        text += fixed + "\t" + format;
        for (const std::string& call : calls) text += "\t" + call;
        text += "\n";
    };
    record("c1\t100\trs1\tA\tG\t50\tPASS\tDP=10", "GT:DP",
           {"0/0:3", "1/1:4", "0/0:5", "1/1:2", "0/0:1", "1/1:7", "0/1:3", "0/1:3", "0/1:3", "0/1:3", "0/1:3", "0/0:3"});
    record("c1\t200\trs2\tC\tT,G\t.\tPASS\t.", "GT",
           {"0/1", "1/2", "0/2", "0/0", "1/1", "2/2", "0/0", "0/1", "0/0", "0/0", "1/1", "0/2"});
    record("c1\t300\t.\tAT\tA\t30\tLowQual\tDP=5", "GT",
           {"0/1", "0/1", "0/0", "0/0", "1/1", "0/1", "0/0", "0/0", "0/1", "0/0", "0/0", "0/0"});
    record("c1\t400\tsv1\tG\t<DEL>\t.\t.\tDP=2;HWE_B=0.5", "GT",
           {"0/1", "0/0", "0/0", "./.", "0/1", "0/0", "1/1", "0/0", "0/1", "0/0", "0/0", "0/0"});
    record("c1\t500\tnogt\tT\tC\t.\tPASS\tDP=1", "DP", std::vector<std::string>(12, "1"));
    record("c2\t100\trs5\tG\tA\t.\tPASS\t.", "GT",
           {"./.", ".", "0/1", "0/0", "0|1", "1|1", "./.", "./.", "./.", "./.", "./.", "./."});
    record("c2\t200\tmany\tA\tC,G,T,AC,AG\t.\tPASS\t.", "GT",
           {"0/1", "2/3", "4/5", "0/0", "1/1", "0/2", "0/0", "0/0", "0/0", "0/0", "0/0", "0/0"});
    record("c2\t300\trs7\tT\tC\t.\tPASS\t.", "GT",
           {"0/0", "0/0", "0/0", "0/0", "0/0", "0/0", "1/1", "1/1", "1/1", "1/1", "1/1", "1/1"});
    return text;
}

std::string fixtureMap() {
    std::string map;
    for (const char* line : {"sample_a0\tA-1\n", "sample_a1\tA-1\n", "sample_a2\tA-1\n", "sample_a3\tA-1\n", "sample_a4\tA-1\n",
                             "sample_a5\tA-1\n", "sample_b0\tB\n", "sample_b1\tB\n", "sample_b2\tB\n", "sample_b3\tB\n",
                             "sample_b4\tB\n", "sample_b5\tB\n"}) {
        map += line;
    }
    return map;
}

const std::vector<std::string> kTags = {"HWE_A_1",  "ExcHet_A_1",   "HWE_MLOG10_A_1", "FIS_A_1", "NS_A_1", "HWE_B",
                                        "ExcHet_B", "HWE_MLOG10_B", "FIS_B",          "NS_B",    "FST",    "HWE_MLOG10_COMB"};

// Files a VCF record line's INFO text under its chrom:pos.
void addInfo(std::map<std::string, std::string>& info, const std::string& line) {
    std::istringstream fields(line);
    std::vector<std::string> f;
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    info[f[0] + ":" + f[1]] = f[7];
}

// A variant file's records as htslib writes them in VCF, after `strip`
// (the tags taken off); `info` collects each record's INFO text by
// chrom:pos.
std::vector<std::string> recordsOf(const std::string& path, const std::vector<std::string>& strip = {},
                                   std::map<std::string, std::string>* info = nullptr) {
    std::vector<std::string> lines;
    htsFile* in = hts_open(path.c_str(), "r");
    EXPECT_NE(in, nullptr) << path;
    if (in == nullptr) return lines;
    bcf_hdr_t* header = bcf_hdr_read(in);
    bcf1_t* record = bcf_init();
    kstring_t text{0, 0, nullptr};
    while (bcf_read(in, header, record) == 0) {
        bcf_unpack(record, BCF_UN_ALL);
        for (const std::string& tag : strip) bcf_update_info(header, record, tag.c_str(), nullptr, 0, BCF_HT_REAL);
        text.l = 0;
        vcf_format(header, record, &text);
        std::string line(text.s, text.l);
        lines.push_back(line);
        if (info != nullptr) addInfo(*info, line);
    }
    free(text.s);
    bcf_destroy(record);
    bcf_hdr_destroy(header);
    hts_close(in);
    return lines;
}

// Each record's INFO as the file's text has it, by chrom:pos.
std::map<std::string, std::string> infoTexts(const std::string& text) {
    std::map<std::string, std::string> info;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("#")) addInfo(info, line);
    }
    return info;
}

std::map<std::string, std::string> infoFields(const std::string& info) {
    std::map<std::string, std::string> fields;
    std::istringstream entries(info);
    for (std::string entry; std::getline(entries, entry, ';');) {
        const std::size_t eq = entry.find('=');
        fields[entry.substr(0, eq)] = eq == std::string::npos ? "" : entry.substr(eq + 1);
    }
    return fields;
}

struct Fixture {
    TempDir dir;
    Fixture() {
        writeFile(dir.file("in.vcf"), fixtureVcf());
        writeFile(dir.file("pops.txt"), fixtureMap());
        testing::rewriteVcf(dir.file("in.vcf"), dir.file("in.vcf.gz"), "wz");
        testing::rewriteVcf(dir.file("in.vcf"), dir.file("in.bcf"), "wb");
        EXPECT_EQ(bcf_index_build(dir.file("in.vcf.gz").c_str(), 14), 0);
        EXPECT_EQ(bcf_index_build(dir.file("in.bcf").c_str(), 14), 0);
    }
    int run(const std::string& args) const {
        return testing::runProgram({.args = args, .dir = dir.path(), .after = "2>>" + testing::inQuotes(dir.file("err.txt"))})
            .status;
    }
};

TEST(AnnotatedVcf, GivesBackTheRecordsReadFromEveryKindOfInputOnAnyThreads) {
    const Fixture f;
    std::string first;
    std::string firstBcf;
    for (const std::string in : {"in.vcf", "in.vcf.gz", "in.bcf"}) {
        for (const std::string threads : {"1", "4"}) {
            for (const std::string out : {"out.vcf", "out.vcf.gz", "out.bcf"}) {
                SCOPED_TRACE(in + " " + threads + " " + out);
                ASSERT_EQ(f.run(in + " --popmap pops.txt -q --threads " + threads + " --annotate " + out), 0);
                // The input's own HWE_B is replaced: both go.
                EXPECT_EQ(recordsOf(f.dir.file(out), kTags), recordsOf(f.dir.file("in.vcf"), {"HWE_B"}));
                if (out == "out.bcf") {
                    // The same records as the VCF written: a BCF's text is htslib's.
                    EXPECT_EQ(recordsOf(f.dir.file(out)), recordsOf(f.dir.file("out.vcf")));
                    // And the same bytes after the header (whose ##nuvex line
                    // holds the command) whatever the input's kind and the threads.
                    std::string bytes = shell("zcat '" + f.dir.file(out) + "' > '" + f.dir.file("raw") + "'") == 0
                                            ? readFile(f.dir.file("raw"))
                                            : "";
                    ASSERT_GT(bytes.size(), 9u);
                    std::uint32_t headerLength = 0;
                    std::memcpy(&headerLength, bytes.data() + 5, sizeof headerLength);
                    ASSERT_LE(9 + headerLength, bytes.size());
                    bytes.erase(0, 9 + headerLength);
                    if (firstBcf.empty()) firstBcf = bytes;
                    EXPECT_EQ(bytes, firstBcf);
                    continue;
                }
                std::string text =
                    shell("zcat -f '" + f.dir.file(out) + "' | grep -v '^##nuvex=' > '" + f.dir.file("text") + "'") == 0
                        ? readFile(f.dir.file("text"))
                        : "";
                if (first.empty()) first = text;
                // The same text whatever the input's kind and the threads.
                EXPECT_EQ(text, first);
            }
            ASSERT_EQ(f.run(in + " --popmap pops.txt -q --pass-only --annotate pass.vcf --threads " + threads), 0);
            std::vector<std::string> without = recordsOf(f.dir.file("pass.vcf"), kTags);
            std::vector<std::string> want;
            for (const std::string& line : recordsOf(f.dir.file("in.vcf"), {"HWE_B"})) {
                if (line.find("LowQual") == std::string::npos) want.push_back(line);
            }
            EXPECT_EQ(without, want) << "records skipped by --pass-only are not written";
            if (in != "in.vcf") {
                ASSERT_EQ(f.run(in + " --popmap pops.txt -q -r c2:150-400 --annotate region.vcf"), 0);
                EXPECT_EQ(recordsOf(f.dir.file("region.vcf")).size(), 2u) << "records outside the regions are not written";
            }
        }
    }
    EXPECT_NE(first.find("##INFO=<ID=HWE_A_1,Number=1,Type=Float"), std::string::npos);
    ASSERT_EQ(f.run("in.vcf --popmap pops.txt --annotate noted.vcf"), 0);
    EXPECT_NE(readFile(f.dir.file("err.txt")).find("INFO/HWE_B is replaced"), std::string::npos);
}

TEST(AnnotatedVcf, TagsAreThePopulationTablesValues) {
    const Fixture f;
    ASSERT_EQ(f.run("in.vcf --popmap pops.txt -q --annotate out.vcf -t pops.tsv -s sites.tsv"), 0);
    const std::map<std::string, std::string> info = infoTexts(readFile(f.dir.file("out.vcf")));
    const auto asFloat = [](const std::string& text) { return static_cast<double>(std::strtof(text.c_str(), nullptr)); };
    const auto same = [&](const std::string& tag, const std::string& table, const std::string& where) {
        if (table == "NA") {
            EXPECT_EQ(tag, ".") << where;
            return;
        }
        const double want = static_cast<float>(std::strtod(table.c_str(), nullptr));
        EXPECT_EQ(asFloat(tag), want) << where << ": " << tag << " vs " << table;
    };
    std::set<std::string> tagged;
    for (const testing::Row& row : testing::rowsOf(readFile(f.dir.file("pops.tsv")))) {
        const std::string site = row.at("chrom") + ":" + row.at("pos");
        const std::map<std::string, std::string> tags = infoFields(info.at(site));
        const std::string suffix = row.at("pop") == "A-1" ? "_A_1" : "_B";
        same(tags.at("HWE" + suffix), row.at("p_exact"), site);
        same(tags.at("ExcHet" + suffix), row.at("p_excess"), site);
        same(tags.at("HWE_MLOG10" + suffix), row.at("mlog10_p_exact"), site);
        same(tags.at("FIS" + suffix), row.at("fis"), site);
        EXPECT_EQ(tags.at("NS" + suffix), row.at("n")) << site;
        tagged.insert(site);
    }
    for (const testing::Row& row : testing::rowsOf(readFile(f.dir.file("sites.tsv")))) {
        const std::map<std::string, std::string> tags = infoFields(info.at(row.at("chrom") + ":" + row.at("pos")));
        same(tags.at("FST"), row.at("fst"), row.at("pos"));
        same(tags.at("HWE_MLOG10_COMB"), row.at("mlog10_p_combined"), row.at("pos"));
    }
    // A record not analysed is as it was; one without genotypes says so.
    EXPECT_EQ(infoFields(info.at("c2:200")).count("HWE_B"), 0u);
    EXPECT_EQ(infoFields(info.at("c1:500")).at("NS_B"), "0");
    EXPECT_EQ(infoFields(info.at("c1:500")).at("HWE_B"), ".");
    EXPECT_EQ(infoFields(info.at("c1:400")).at("DP"), "2");
    EXPECT_TRUE(tagged.count("c1:100"));
    // Without a map: one population, the tags unsuffixed.
    ASSERT_EQ(f.run("in.vcf -q --annotate one.vcf"), 0);
    const std::map<std::string, std::string> one = infoTexts(readFile(f.dir.file("one.vcf")));
    EXPECT_EQ(infoFields(one.at("c1:100")).count("HWE"), 1u);
    EXPECT_EQ(infoFields(one.at("c1:100")).at("NS"), "12");
}

TEST(AnnotatedVcf, TheFilterKeepsWhatTheFailingListLeavesOut) {
    const Fixture f;
    for (const std::string midp : {"", " --hwe-midp"}) {
        SCOPED_TRACE(midp);
        ASSERT_EQ(
            f.run("in.vcf --popmap pops.txt -q -t pops.tsv --hwe 0.2" + midp + " --annotate kept.vcf --failing failing.txt"),
            0);
        std::set<std::string> failingSites;
        for (const testing::Row& row : testing::rowsOf(readFile(f.dir.file("pops.tsv")))) {
            const double p = std::strtod(row.at(midp.empty() ? "p_exact" : "p_midp").c_str(), nullptr);
            if (p < 0.2) failingSites.insert(row.at("chrom") + ":" + row.at("pos"));
        }
        ASSERT_FALSE(failingSites.empty());
        std::map<std::string, std::string> kept;
        recordsOf(f.dir.file("kept.vcf"), {}, &kept);
        std::map<std::string, std::string> all;
        recordsOf(f.dir.file("in.vcf"), {}, &all);
        for (const auto& [site, info] : all) {
            EXPECT_EQ(kept.count(site), failingSites.count(site) ? 0u : 1u) << site;
        }
        const std::string list = readFile(f.dir.file("failing.txt"));
        EXPECT_EQ(list.substr(0, list.find('\n')), "#chrom\tpos\tend\tid\tref\talt\tn_pops_failing\tpops\tmin_p");
        std::set<std::string> listed;
        std::istringstream lines(list.substr(list.find('\n') + 1));
        for (std::string line; std::getline(lines, line);) {
            std::istringstream fields(line);
            std::string chrom, pos;
            fields >> chrom >> pos;
            listed.insert(chrom + ":" + pos);
        }
        EXPECT_EQ(listed, failingSites);
    }
    // The tables still hold every site.
    EXPECT_EQ(testing::rowsOf(readFile(f.dir.file("pops.tsv"))).size() > 8, true);
}

TEST(AnnotatedVcf, IsIndexedAsBcftoolsIndexDoes) {
    const Fixture f;
    ASSERT_EQ(f.run("in.vcf --popmap pops.txt -q --annotate out.bcf --index"), 0);
    {
        htsFile* in = hts_open(f.dir.file("out.bcf").c_str(), "r");
        ASSERT_NE(in, nullptr);
        bcf_hdr_t* header = bcf_hdr_read(in);
        hts_idx_t* index = bcf_index_load2(f.dir.file("out.bcf").c_str(), f.dir.file("out.bcf.csi").c_str());
        ASSERT_NE(index, nullptr);
        hts_itr_t* it = bcf_itr_querys(index, header, "c1:150-450");
        ASSERT_NE(it, nullptr);
        bcf1_t* record = bcf_init();
        std::vector<hts_pos_t> found;
        while (bcf_itr_next(in, it, record) >= 0) found.push_back(record->pos + 1);
        EXPECT_EQ(found, (std::vector<hts_pos_t>{200, 300, 400}));
        bcf_destroy(record);
        hts_itr_destroy(it);
        hts_idx_destroy(index);
        bcf_hdr_destroy(header);
        hts_close(in);
    }
    ASSERT_EQ(f.run("in.vcf --popmap pops.txt -q --annotate out.vcf.gz --index"), 0);
    htsFile* in = hts_open(f.dir.file("out.vcf.gz").c_str(), "r");
    ASSERT_NE(in, nullptr);
    tbx_t* index = tbx_index_load2(f.dir.file("out.vcf.gz").c_str(), f.dir.file("out.vcf.gz.csi").c_str());
    ASSERT_NE(index, nullptr);
    hts_itr_t* it = tbx_itr_querys(index, "c2:250-400");
    ASSERT_NE(it, nullptr);
    kstring_t line{0, 0, nullptr};
    std::vector<std::string> found;
    while (tbx_itr_next(in, index, it, &line) >= 0) {
        std::istringstream fields(std::string(line.s, line.l));
        std::string chrom, pos;
        fields >> chrom >> pos;
        found.push_back(chrom + ":" + pos);
    }
    EXPECT_EQ(found, std::vector<std::string>{"c2:300"});
    free(line.s);
    hts_itr_destroy(it);
    tbx_destroy(index);
    hts_close(in);
}

TEST(AnnotatedVcf, Refusals) {
    const Fixture f;
    writeFile(f.dir.file("sample.txt"), readFile(std::string(NUVEX_SOURCE_DIR) + "/examples/hapmap-chr10-100.txt"));
    writeFile(f.dir.file("clash.txt"), fixtureMap() + "");
    std::string clash = fixtureMap();
    for (std::size_t at = clash.find("\tB"); at != std::string::npos; at = clash.find("\tB", at + 1))
        clash.replace(at, 2, "\tA_1");
    writeFile(f.dir.file("clash.txt"), clash);
    testing::expectCases(
        f.dir, {
                   {"not a variant file", "sample.txt --annotate a.vcf", 2, {"VCF or BCF inputs", "sample file"}},
                   {"failing without a test", "in.vcf --failing f.txt", 2, {"--failing needs --hwe"}},
                   {"a test without an output", "in.vcf --hwe 1e-6 -t t.tsv", 2, {"--hwe"}},
                   {"a p past 1", "in.vcf --hwe 2 --annotate a.vcf", 2, {"--hwe takes a p value"}},
                   {"labels of one key", "in.vcf --popmap clash.txt --annotate a.vcf", 2, {"'A-1' and 'A_1'", "HWE_A_1"}},
                   {"over the input", "in.vcf.gz --annotate in.vcf.gz", 1, {"in.vcf.gz", "input"}},
                   {"over the input's index", "in.vcf.gz --annotate in.vcf.gz.csi", 1, {"index"}},
               });
    EXPECT_EQ(readFile(f.dir.file("in.vcf")), fixtureVcf());
}

// bcftools' own tags and filter over the same records, where it is installed.
TEST(AnnotatedVcf, AgreesWithBcftools) {
    if (shell("command -v bcftools >/dev/null 2>&1") != 0) GTEST_SKIP() << "bcftools is not installed";
    const Fixture f;
    const std::string d = f.dir.path().string();
    ASSERT_EQ(f.run("in.vcf --popmap pops.txt -q --annotate out.vcf"), 0);
    ASSERT_EQ(shell("cd '" + d +
                    "' && bcftools annotate -x INFO/HWE_A_1,INFO/ExcHet_A_1,INFO/HWE_MLOG10_A_1,"
                    "INFO/FIS_A_1,INFO/NS_A_1,INFO/HWE_B,INFO/ExcHet_B,INFO/HWE_MLOG10_B,INFO/FIS_B,INFO/NS_B,"
                    "INFO/FST,INFO/HWE_MLOG10_COMB out.vcf 2>/dev/null | bcftools view -H > stripped.txt && "
                    "bcftools annotate -x INFO/HWE_B in.vcf 2>/dev/null | bcftools view -H > input.txt"),
              0);
    EXPECT_EQ(readFile(f.dir.file("stripped.txt")), readFile(f.dir.file("input.txt")));
    // +fill-tags' HWE per population on the biallelic records, to its digits
    // (it takes only labels that are INFO keys).
    std::istringstream mapLines(fixtureMap());
    std::ostringstream plain;
    for (std::string sample, label; mapLines >> sample >> label;)
        plain << sample << '\t' << (label == "A-1" ? "A" : label) << '\n';
    writeFile(f.dir.file("plain.txt"), plain.str());
    ASSERT_EQ(f.run("in.vcf --popmap plain.txt -q --annotate plain.vcf"), 0);
    ASSERT_EQ(shell("cd '" + d +
                    "' && bcftools annotate -x INFO/HWE_B in.vcf 2>/dev/null | bcftools +fill-tags -- "
                    "-S plain.txt -t HWE 2>fill.err | bcftools view -m2 -M2 -v snps | bcftools query -f "
                    "'%CHROM:%POS %INFO/HWE_A %INFO/HWE_B\\n' > theirs.txt && bcftools view -m2 -M2 -v snps plain.vcf "
                    "| bcftools query -f '%CHROM:%POS %INFO/HWE_A %INFO/HWE_B\\n' > ours.txt"),
              0)
        << readFile(f.dir.file("fill.err"));
    std::istringstream theirs(readFile(f.dir.file("theirs.txt")));
    std::istringstream ours(readFile(f.dir.file("ours.txt")));
    std::size_t compared = 0;
    for (std::string a, b; std::getline(theirs, a) && std::getline(ours, b); ++compared) {
        std::istringstream x(a), y(b);
        std::string siteX, siteY;
        x >> siteX;
        y >> siteY;
        ASSERT_EQ(siteX, siteY);
        for (std::string px, py; x >> px && y >> py;) {
            if (px == "." || py == ".") continue;
            const double want = std::strtod(px.c_str(), nullptr);
            EXPECT_NEAR(std::strtod(py.c_str(), nullptr), want, want * 1e-5 + 1e-6) << siteX;
        }
    }
    EXPECT_GE(compared, 3u) << readFile(f.dir.file("fill.err"));
    // --hwe as bcftools view -e over the tags.
    ASSERT_EQ(f.run("in.vcf --popmap pops.txt -q --hwe 0.2 --annotate kept.vcf"), 0);
    ASSERT_EQ(shell("cd '" + d +
                    "' && bcftools view -H -e 'INFO/HWE_A_1<0.2 || INFO/HWE_B<0.2' out.vcf > e.txt && "
                    "bcftools view -H kept.vcf > kept.txt"),
              0);
    EXPECT_EQ(readFile(f.dir.file("kept.txt")), readFile(f.dir.file("e.txt")));
}

}  // namespace
}  // namespace nuvex

namespace nuvex {
namespace {

// A run that fails, by a file size limit reached while writing (as a full
// disk) or by a record found malformed after the annotated file has begun,
// leaves the old annotated file and the other outputs as they were.
TEST(AnnotatedVcf, AFailedRunLeavesTheOldFiles) {
    const Fixture f;
    writeFile(f.dir.file("out.vcf.gz"), "old annotated\n");
    writeFile(f.dir.file("pops.tsv"), "old table\n");
    std::string broken = fixtureVcf();
    for (int i = 0; i < 400; ++i) {
        broken += "c2\t" + std::to_string(1000 + i) +
                  "\t.\tA\tG\t.\tPASS\t.\tGT\t0/1\t0/0\t0/0\t1/1\t0/1\t0/0\t0/1\t0/0\t0/0\t0/1\t0/0\t0/0\n";
    }
    broken += "c2\t5000\t.\tA\tG\t.\tPASS\t.\tGT\t0/1\n";  // too few samples
    writeFile(f.dir.file("broken.vcf"), broken);
    for (const std::string& call : {std::string("broken.vcf --popmap pops.txt"),
                                    std::string("in.vcf --popmap pops.txt --threads 1 --level 0 -s s.tsv")}) {
        SCOPED_TRACE(call);
        const std::string limit = call.starts_with("in.vcf") ? "ulimit -f 2; " : "";
        const int status = testing::runProgram({.args = call + " -q --annotate out.vcf.gz --index -t pops.tsv",
                                                .dir = f.dir.path(),
                                                .before = limit,
                                                .after = "2>/dev/null"})
                               .status;
        EXPECT_NE(status, 0);
        EXPECT_EQ(readFile(f.dir.file("out.vcf.gz")), "old annotated\n");
        EXPECT_EQ(readFile(f.dir.file("pops.tsv")), "old table\n");
        EXPECT_FALSE(std::filesystem::exists(f.dir.file("out.vcf.gz.csi")));
    }
}

// plink2 --exclude of the failing list's IDs leaves the records the filter keeps.
TEST(AnnotatedVcf, Plink2ExcludesTheFailingSites) {
    if (shell("command -v plink2 >/dev/null 2>&1") != 0) GTEST_SKIP() << "plink2 is not installed";
    const Fixture f;
    const std::string d = f.dir.path().string();
    ASSERT_EQ(f.run("in.vcf --popmap pops.txt -q --hwe 0.2 --annotate kept.vcf --failing failing.txt"), 0);
    ASSERT_EQ(shell("cd '" + d +
                    "' && grep -v -e many -e nogt -e sv1 -e rs2 -e LowQual in.vcf > plain.vcf && plink2 --vcf "
                    "plain.vcf --allow-extra-chr --make-bed --out all >plink.log 2>&1 && tail -n +2 failing.txt | cut -f4 > "
                    "failing.ids && plink2 --bfile all --allow-extra-chr --exclude failing.ids --make-just-bim --out "
                    "kept >/dev/null 2>&1 && cut -f2 kept.bim > plink.ids && grep -v '^#' kept.vcf | cut -f3 | grep -v "
                    "-e many -e nogt -e sv1 -e rs2 -e '^[.]$' > ours.ids"),
              0)
        << readFile(f.dir.file("plink.log"));
    EXPECT_EQ(readFile(f.dir.file("plink.ids")), readFile(f.dir.file("ours.ids")));
    EXPECT_FALSE(readFile(f.dir.file("ours.ids")).empty());
}

}  // namespace
}  // namespace nuvex

namespace nuvex {
namespace {

// Records that name what their header does not declare: a contig, a
// FILTER, INFO and FORMAT keys, and one of the tags the annotated file adds.
// A VCF keeps them as they were (a reader takes them as the input was
// taken) and says so; a BCF, whose header must declare every name before
// its first record, is refused, naming the file, the record and the name,
// and leaves the old file.
std::string undeclaredVcf(const std::string& records, const std::string& extraHeader = "") {
    return "##fileformat=VCFv4.2\n##contig=<ID=c1,length=1000>\n##contig=<ID=c2,length=1000>\n"
           "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n" +
           extraHeader +
           "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
           "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\ts2\ts3\ts4\n" +
           records;
}

const std::string kDeclared = "c1\t100\t.\tA\tG\t.\tPASS\tDP=3\tGT\t0/0\t0/1\t1/1\t0/1\n";

TEST(AnnotatedVcf, RecordsNamingWhatTheHeaderDoesNotDeclare) {
    const TempDir dir;
    const std::string odd = kDeclared +
                            "c1\t200\t.\tA\tG\t.\tPASS\tDP=3;XU=7;NS=9\tGT:XF\t0/0:1\t0/1:2\t1/1:3\t0/1:4\n"
                            "c1\t300\t.\tA\tG\t.\tq10\tFLAGX;DP=2\tGT\t0/0\t0/0\t1/1\t0/1\n"
                            "c3\t50\t.\tC\tT\t.\tPASS\t.\tGT\t0/1\t0/1\t0/0\t0/0\n";
    writeFile(dir.file("odd.vcf"), undeclaredVcf(odd));
    const auto nuvex = [&](const std::string& args) {
        return testing::run(dir, args, "");
    };
    const testing::ProgramRun plain = nuvex("odd.vcf -q -t want.tsv");
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const std::string threads : {"1", "3"}) {
        for (const std::string out : {"out.vcf", "out.vcf.gz"}) {
            SCOPED_TRACE(out + " on " + threads);
            const testing::ProgramRun ran = nuvex("odd.vcf -o /dev/null --threads " + threads + " --annotate " + out);
            ASSERT_EQ(ran.status, 0) << ran.err;
            for (const std::string name : {"INFO/XU", "FORMAT/XF", "FILTER/q10", "INFO/FLAGX", "the contig c3"}) {
                EXPECT_NE(ran.err.find(name + ", which the annotated VCF's header"), std::string::npos) << name << ran.err;
            }
            EXPECT_NE(ran.err.find("INFO/NS, which the input's header does not declare (first at c1:200)"),
                      std::string::npos)
                << ran.err;
            // Every record read back by htslib, its own undeclared NS
            // replaced by the one tag NS.
            std::map<std::string, std::string> info;
            EXPECT_EQ(recordsOf(dir.file(out), {}, &info).size(), 4u);
            EXPECT_EQ(info.at("c1:200").find("NS=9"), std::string::npos) << info.at("c1:200");
            EXPECT_EQ(infoFields(info.at("c1:200")).at("NS"), "4");
            EXPECT_EQ(infoFields(info.at("c1:200")).at("XU"), "7");
            // And by the program: the same table as from the input.
            const testing::ProgramRun again = nuvex(out + " -q -t back.tsv");
            ASSERT_EQ(again.status, 0) << again.err;
            EXPECT_EQ(readFile(dir.file("back.tsv")), readFile(dir.file("want.tsv")));
            if (shell("command -v bcftools >/dev/null 2>&1") == 0) {
                ASSERT_EQ(shell("cd '" + dir.path().string() + "' && bcftools view -H " + out +
                                " 2>/dev/null | wc -l > n.txt"),
                          0);
                EXPECT_EQ(readFile(dir.file("n.txt")), "4\n");
            }
        }
    }
    // As BCF: refused, name by name, the old file left; the second of two
    // inputs named where its header declares what the first's does not.
    const std::string second = "c2\t10\t.\tA\tG\t.\tPASS\tXS=1\tGT\t0/0\t0/1\t1/1\t0/1\n";
    writeFile(dir.file("first.vcf"), undeclaredVcf(kDeclared));
    writeFile(dir.file("second.vcf"),
              undeclaredVcf(second, "##INFO=<ID=XS,Number=1,Type=Integer,Description=\"Its own\">\n"));
    struct Kind {
        std::string record, name, where;
    };
    const std::vector<Kind> kinds = {
        {"c1\t200\t.\tA\tG\t.\tPASS\tDP=3;XU=7\tGT\t0/0\t0/1\t1/1\t0/1\n", "INFO/XU", "c1:200"},
        {"c1\t200\t.\tA\tG\t.\tPASS\tFLAGX\tGT\t0/0\t0/1\t1/1\t0/1\n", "INFO/FLAGX", "c1:200"},
        {"c1\t250\t.\tA\tG\t.\tPASS\t.\tGT:XF\t0/0:1\t0/1:2\t1/1:3\t0/1:4\n", "FORMAT/XF", "c1:250"},
        {"c1\t200\t.\tA\tG\t.\tq10;PASS\t.\tGT\t0/0\t0/1\t1/1\t0/1\n", "FILTER/q10", "c1:200"},
        {"c3\t200\t.\tA\tG\t.\tPASS\t.\tGT\t0/0\t0/1\t1/1\t0/1\n", "the contig c3", "c3:200"},
    };
    std::vector<testing::Case> cases;
    for (std::size_t k = 0; k < kinds.size(); ++k) {
        const std::string name = "kind" + std::to_string(k) + ".vcf";
        writeFile(dir.file(name), undeclaredVcf(kDeclared + kinds[k].record));
        cases.push_back({"one undeclared name", name + " -q --threads 2 --annotate out.bcf", 1,
                         {"The file " + name + " has a record at " + kinds[k].where + " that names " + kinds[k].name,
                          "(.vcf or .vcf.gz)"}});
    }
    cases.push_back({"the second input's own tag", "first.vcf second.vcf -q --annotate out.bcf", 1,
                     {"The file second.vcf has a record at c2:10 that names INFO/XS"}});
    writeFile(dir.file("out.bcf"), "old annotated\n");
    testing::expectCases(dir, cases);
    EXPECT_EQ(readFile(dir.file("out.bcf")), "old annotated\n");
    // A BCF of declared names is read back whole, by htslib and by bcftools.
    writeFile(dir.file("fine.vcf"), undeclaredVcf(kDeclared + "c1\t300\t.\tA\tG\t.\tPASS\tDP=3\tGT\t0/0\t0/0\t1/1\t0/1\n"));
    ASSERT_EQ(nuvex("fine.vcf -q --annotate fine.bcf --threads 2 -t fine.tsv").status, 0);
    EXPECT_EQ(recordsOf(dir.file("fine.bcf")).size(), 2u);
    ASSERT_EQ(nuvex("fine.bcf -q -t fine-back.tsv").status, 0);
    EXPECT_EQ(readFile(dir.file("fine-back.tsv")), readFile(dir.file("fine.tsv")));
    if (shell("command -v bcftools >/dev/null 2>&1") == 0) {
        ASSERT_EQ(shell("cd '" + dir.path().string() + "' && bcftools view -H fine.bcf | wc -l > n.txt"), 0);
        EXPECT_EQ(readFile(dir.file("n.txt")), "2\n");
    }
}

}  // namespace
}  // namespace nuvex

namespace nuvex {
namespace {

// A VCF whose header declares one contig (cB) of the three its records are
// on: cC, cB, then cA, some two thousand records each, so that a run on
// several threads has several blocks in flight. A genotype's pattern
// turns with the position, so that the sites' tests differ.
std::string fewContigsVcf() {
    std::string text =
        "##fileformat=VCFv4.2\n##contig=<ID=cB,length=100000>\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\ts2\ts3\ts4\ts5\ts6\ts7\ts8\n";
    const char* calls[] = {"0/0", "0/1", "1/1", "./.", "0|1"};
    for (const char* contig : {"cC", "cB", "cA"}) {
        for (int pos = 1; pos <= 2000; ++pos) {
            text += std::string(contig) + "\t" + std::to_string(pos * 10) + "\t.\tA\tG\t.\tPASS\t.\tGT";
            for (int s = 0; s < 8; ++s) text += std::string("\t") + calls[(pos * (s + 1) + pos / 7) % 5];
            text += "\n";
        }
    }
    return text;
}

void bgzipText(const std::string& path, const std::string& text) {
    BGZF* out = bgzf_open(path.c_str(), "w");
    ASSERT_NE(out, nullptr) << path;
    EXPECT_EQ(bgzf_write(out, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    EXPECT_EQ(bgzf_close(out), 0);
}

// The bytes of a BCF after its header (whose ##nuvex line holds the command).
std::string bcfRecordBytes(const TempDir& dir, const std::string& name) {
    if (shell("zcat '" + dir.file(name) + "' > '" + dir.file("raw") + "'") != 0) return "";
    std::string bytes = readFile(dir.file("raw"));
    std::uint32_t headerLength = 0;
    if (bytes.size() < 9) return "";
    std::memcpy(&headerLength, bytes.data() + 5, sizeof headerLength);
    if (bytes.size() < 9 + std::size_t{headerLength}) return "";
    return bytes.substr(9 + headerLength);
}

// The ##contig lines of a variant file's header as htslib reads it.
std::vector<std::string> contigLines(const std::string& path) {
    std::vector<std::string> lines;
    htsFile* in = hts_open(path.c_str(), "r");
    EXPECT_NE(in, nullptr) << path;
    if (in == nullptr) return lines;
    bcf_hdr_t* header = bcf_hdr_read(in);
    kstring_t text{0, 0, nullptr};
    if (header != nullptr && bcf_hdr_format(header, 0, &text) == 0) {
        std::istringstream all(std::string(text.s, text.l));
        for (std::string line; std::getline(all, line);) {
            if (line.starts_with("##contig=")) lines.push_back(line);
        }
    }
    free(text.s);
    if (header != nullptr) bcf_hdr_destroy(header);
    hts_close(in);
    return lines;
}

// A bgzipped VCF whose header lacks contigs its records name: with an index
// (.tbi or .csi) beside it, the annotated BCF's header declares them from
// the index, in its order after the header's own, with a note; the BCF is
// read back to the same tables as the input, its records' bytes the same on
// any threads, and a VCF output keeps the input's header. Without an index
// (plain VCF, bgzipped without one, standard input) the BCF is refused,
// saying how to mend the input, and the old file is kept.
TEST(AnnotatedVcf, ABcfTakesTheContigsTheIndexLists) {
    const TempDir dir;
    const std::string vcf = fewContigsVcf();
    writeFile(dir.file("in.vcf"), vcf);
    writeFile(dir.file("pops.txt"), "s1\tP\ns2\tP\ns3\tP\ns4\tP\ns5\tQ\ns6\tQ\ns7\tQ\ns8\tQ\n");
    const auto nuvex = [&](const std::string& args) { return testing::run(dir, args, ""); };
    const testing::ProgramRun want = nuvex("in.vcf --popmap pops.txt -q -t want-pops.tsv -s want-sites.tsv");
    ASSERT_EQ(want.status, 0) << want.err;
    const std::vector<std::string> wantContigs = {"##contig=<ID=cB,length=100000>", "##contig=<ID=cC>", "##contig=<ID=cA>"};
    struct Indexed {
        std::string file, suffix;
        int minShift;  // 0: a .tbi; else a .csi of bins of 2^minShift
    };
    for (const Indexed& kind : {Indexed{"tbi.vcf.gz", ".tbi", 0}, Indexed{"csi.vcf.gz", ".csi", 14}}) {
        SCOPED_TRACE(kind.file);
        bgzipText(dir.file(kind.file), vcf);
        ASSERT_EQ(tbx_index_build(dir.file(kind.file).c_str(), kind.minShift, &tbx_conf_vcf), 0);
        std::string first;
        for (const std::string threads : {"1", "8"}) {
            const testing::ProgramRun ran =
                nuvex(kind.file + " --popmap pops.txt -o /dev/null --threads " + threads + " --annotate out.bcf");
            ASSERT_EQ(ran.status, 0) << ran.err;
            EXPECT_NE(ran.err.find("declares 2 contigs that the input's header does not, as listed by the index " + kind.file +
                                   kind.suffix),
                      std::string::npos)
                << ran.err;
            EXPECT_EQ(contigLines(dir.file("out.bcf")), wantContigs);
            const std::string bytes = bcfRecordBytes(dir, "out.bcf");
            ASSERT_FALSE(bytes.empty());
            if (first.empty()) first = bytes;
            EXPECT_EQ(bytes, first) << "the records' bytes at " << threads << " threads";
        }
        // Read back by htslib, the records are the input's with the tags.
        EXPECT_EQ(recordsOf(dir.file("out.bcf"), {"HWE_P", "ExcHet_P", "HWE_MLOG10_P", "FIS_P", "NS_P", "HWE_Q", "ExcHet_Q",
                                                  "HWE_MLOG10_Q", "FIS_Q", "NS_Q", "FST", "HWE_MLOG10_COMB"}),
                  recordsOf(dir.file("in.vcf")));
        const testing::ProgramRun back = nuvex("out.bcf --popmap pops.txt -q -t back-pops.tsv -s back-sites.tsv");
        ASSERT_EQ(back.status, 0) << back.err;
        EXPECT_EQ(readFile(dir.file("back-pops.tsv")), readFile(dir.file("want-pops.tsv")));
        EXPECT_EQ(readFile(dir.file("back-sites.tsv")), readFile(dir.file("want-sites.tsv")));
        if (shell("command -v bcftools >/dev/null 2>&1") == 0) {
            ASSERT_EQ(shell("cd '" + dir.path().string() +
                            "' && bcftools view -H out.bcf | cut -f1,2 | uniq -c -w2 | awk '{print $2, $1}' > seen.txt"),
                      0);
            EXPECT_EQ(readFile(dir.file("seen.txt")), "cC 2000\ncB 2000\ncA 2000\n");
        }
        // A VCF output keeps the input's header: no contig is added to it.
        const testing::ProgramRun text = nuvex(kind.file + " --popmap pops.txt -q --annotate out.vcf.gz");
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_EQ(contigLines(dir.file("out.vcf.gz")), std::vector<std::string>{wantContigs.front()});
    }

    // Several inputs: each one's index adds the contigs it lists.
    std::string head;
    std::string cC;
    std::string rest;
    {
        std::istringstream lines(vcf);
        for (std::string line; std::getline(lines, line);) {
            (line.starts_with("#") ? head : line.starts_with("cC") ? cC : rest) += line + "\n";
        }
    }
    bgzipText(dir.file("first.vcf.gz"), head + cC);
    bgzipText(dir.file("second.vcf.gz"), head + rest);
    ASSERT_EQ(tbx_index_build(dir.file("first.vcf.gz").c_str(), 0, &tbx_conf_vcf), 0);
    ASSERT_EQ(tbx_index_build(dir.file("second.vcf.gz").c_str(), 0, &tbx_conf_vcf), 0);
    const testing::ProgramRun both = nuvex("first.vcf.gz second.vcf.gz --popmap pops.txt -o /dev/null --annotate both.bcf");
    ASSERT_EQ(both.status, 0) << both.err;
    EXPECT_NE(both.err.find("declares 1 contig that the input's header does not, as listed by the index first.vcf.gz.tbi"),
              std::string::npos)
        << both.err;
    EXPECT_NE(both.err.find("declares 1 contig that the input's header does not, as listed by the index second.vcf.gz.tbi"),
              std::string::npos)
        << both.err;
    EXPECT_EQ(contigLines(dir.file("both.bcf")), wantContigs);
    EXPECT_EQ(bcfRecordBytes(dir, "both.bcf"), bcfRecordBytes(dir, "out.bcf"));

    // No index: refused, naming the file, the record and the contig, and the
    // ways out; the old file kept.
    bgzipText(dir.file("bare.vcf.gz"), vcf);
    bgzipText(dir.file("second-bare.vcf.gz"), head + rest);
    writeFile(dir.file("old.bcf"), "old annotated\n");
    const std::vector<std::string> wayOut = {"bcftools annotate -h", "tabix -p vcf", "(.vcf or .vcf.gz)"};
    std::vector<testing::Case> cases;
    for (const std::string& in : {std::string("in.vcf"), std::string("bare.vcf.gz")}) {
        cases.push_back({"no index", in + " --popmap pops.txt -q --annotate old.bcf", 1,
                         {"The file " + in + " has a record at cC:10 that names the contig cC"}});
    }
    cases.push_back({"standard input", "- --popmap pops.txt -q --annotate old.bcf < bare.vcf.gz", 1,
                     {"has a record at cC:10 that names the contig cC"}});
    cases.push_back({"the second input without one", "first.vcf.gz second-bare.vcf.gz --popmap pops.txt -q --annotate old.bcf",
                     1, {"The file second-bare.vcf.gz has a record at cA:10 that names the contig cA"}});
    for (testing::Case& c : cases) c.words.insert(c.words.end(), wayOut.begin(), wayOut.end());
    testing::expectCases(dir, cases);
    EXPECT_EQ(readFile(dir.file("old.bcf")), "old annotated\n");
}

}  // namespace
}  // namespace nuvex
