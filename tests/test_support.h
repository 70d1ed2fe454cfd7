#pragma once
// Small helpers shared by the tests: samples from inline text, and the whole
// statistics pipeline on them.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <htslib/vcf.h>

#include "format/count_fields.h"
#include "format/text_buffer.h"
#include "input/sample/sample_file.h"
#include "report/fixed/sections.h"
#include "stats/block_stats.h"

namespace nuvex::testing {

// A parametrised test's case prints as its name in the test's name and in
// failures, not as raw bytes. A test file brings it to its case types with
// `using testing::PrintTo;` in their namespace.
template <typename Case>
requires requires(const Case& c) { std::string_view(c.name); }
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// VCF text rewritten by htslib's own parser, so that what a test reads is
// independent of the reader's text scanner: "wb" BCF, "wz" bgzip VCF, a
// digit after either its compression level.
inline void rewriteVcf(const std::string& from, const std::string& to, const std::string& mode = "wb") {
    htsFile* in = hts_open(from.c_str(), "r");
    ASSERT_NE(in, nullptr);
    bcf_hdr_t* header = bcf_hdr_read(in);
    ASSERT_NE(header, nullptr);
    htsFile* out = hts_open(to.c_str(), mode.c_str());
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(bcf_hdr_write(out, header), 0);
    bcf1_t* record = bcf_init();
    int status = 0;
    while ((status = bcf_read(in, header, record)) == 0) ASSERT_EQ(bcf_write(out, header, record), 0);
    EXPECT_EQ(status, -1);
    bcf_destroy(record);
    bcf_hdr_destroy(header);
    ASSERT_EQ(hts_close(out), 0);
    ASSERT_EQ(hts_close(in), 0);
}

inline SampleFile sampleFrom(const std::string& text) {
    std::istringstream in(text);
    SampleReadResult result = readSampleFile(in);
    EXPECT_FALSE(result.error) << (result.error ? result.error->message : "");
    return std::move(result.data);
}

// Every statistic of a sample, computed as one block of all its sites and
// laid out as tables the tests index by population, site and allele.
struct PopTable {
    std::size_t nSites = 0;
    std::vector<PopSiteStats> cells;  // population-major
    const PopSiteStats& at(std::size_t population, std::size_t site) const { return cells[population * nSites + site]; }
};
struct AlleleTable {
    std::vector<PerAllele<AlleleSiteStats>> sites;
    std::vector<SitePooling> pooling;
};
struct SiteTable {
    std::vector<SiteStats> sites;
    OverallStats overall;
    EstimateHistogram histogram;
};

struct Analysis {
    SampleFile sample;
    PopTable pop;
    AlleleTable allele;
    SiteTable site;
};

inline Analysis analyseSample(SampleFile sample) {
    Analysis a;
    a.sample = std::move(sample);
    BlockStats block;
    const std::size_t nSites = a.sample.nSites(), nPops = a.sample.tally.nPopulations();
    computeBlockStats(a.sample.tally, 0, nSites, block);
    a.pop.nSites = nSites;
    for (std::size_t p = 0; p < nPops; ++p) {
        for (std::size_t s = 0; s < nSites; ++s) a.pop.cells.push_back(block.pop[s * nPops + p]);
    }
    a.allele.sites = block.alleles;
    a.allele.pooling = block.pooling;
    a.site.sites = block.sites;
    OverallSums sums;
    for (std::size_t s = 0; s < nSites; ++s) {
        sums.add(block.sites[s], block.pooling[s]);
        a.site.histogram.add(block.sites[s]);
    }
    a.site.overall = sums.result();
    return a;
}

inline Analysis analyse(const std::string& text) { return analyseSample(sampleFrom(text)); }

// The report's sections written from the tables of an analysis.
inline std::string populationTables(const Analysis& a) {
    TextBuffer out;
    const Tally& tally = a.sample.tally;
    std::uint64_t largest = 0;
    for (const PopulationTally& population : tally.populations) largest = std::max(largest, population.individuals());
    const CountFields fields(largest);
    std::vector<GenotypeCounts> counts(tally.nSites);
    for (std::size_t p = 0; p < tally.nPopulations(); ++p) {
        const PopulationTally& population = tally.populations[p];
        writePopulationHeading(out, population.label(), population.individuals());
        population.blockCounts(0, tally.nSites, counts.data());
        for (std::size_t s = 0; s < tally.nSites; ++s) {
            writePopulationRow(out, fields, a.sample.siteLabels[s], counts[s], a.pop.at(p, s));
        }
    }
    writeLegend(out);
    return std::string(out.text());
}

inline std::string pooledSections(const Analysis& a) {
    TextBuffer out;
    writeAlleleHeading(out);
    for (std::size_t s = 0; s < a.sample.nSites(); ++s) writeAlleleSite(out, a.sample.siteLabels[s], a.allele.sites[s]);
    writeSiteHeading(out);
    for (std::size_t s = 0; s < a.sample.nSites(); ++s) {
        const SiteStats& site = a.site.sites[s];
        writeSiteLine(out, a.sample.siteLabels[s], {site.fis, site.f, site.hoW, site.hs});
    }
    writeOverall(out, a.site.overall);
    return std::string(out.text());
}

// A sample of one site per column of `sequences`: "label sequence" pairs.
inline std::string sampleText(const std::vector<std::pair<std::string, std::string>>& individuals) {
    const std::size_t nSites = individuals.front().second.size();
    std::string text = "test sample\n" + std::to_string(individuals.size()) + " " + std::to_string(nSites) + "\n";
    for (std::size_t s = 0; s < nSites; ++s) text += std::to_string(s + 1) + " ";
    text += "\n";
    for (const auto& [label, sequence] : individuals) text += label + " " + sequence + "\n";
    return text;
}

// A directory of its own for each test (CTest runs tests in parallel).
class TempDir {
public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : name) {
            if (c == '/') c = '_';
        }
        path_ = std::filesystem::temp_directory_path() / ("nuvex-" + name + "-" + std::to_string(::getpid()));
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Runs a command through /bin/sh; its exit status, or -1 when it did not exit.
inline int shell(const std::string& command) {
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

// A report without its line of the time it was written: what two runs that
// should agree must give byte for byte.
inline std::string untimed(const std::string& report) {
    const std::size_t at = report.find("Analysis completed on: ");
    if (at == std::string::npos) return report;
    return report.substr(0, at) + report.substr(report.find('\n', at) + 1);
}

using Row = std::map<std::string, std::string>;

// The rows of a tab-separated table with a header line, each field by its
// column's name.
inline std::vector<Row> rowsOf(const std::string& table) {
    std::istringstream lines(table);
    std::string line;
    std::vector<std::string> names;
    std::getline(lines, line);
    std::istringstream header(line);
    for (std::string name; std::getline(header, name, '\t');) names.push_back(name);
    std::vector<Row> rows;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Row row;
        std::size_t i = 0;
        for (std::string field; std::getline(fields, field, '\t'); ++i) {
            EXPECT_LT(i, names.size()) << line;
            if (i < names.size()) row[names[i]] = field;
        }
        EXPECT_EQ(i, names.size()) << line;
        rows.push_back(row);
    }
    return rows;
}

// Fri Mar 05 09:07:03 2027, the time stamped in the golden reports.
inline std::tm fixedReportTime() {
    std::tm t{};
    t.tm_year = 127;
    t.tm_mon = 2;
    t.tm_mday = 5;
    t.tm_wday = 5;
    t.tm_hour = 9;
    t.tm_min = 7;
    t.tm_sec = 3;
    return t;
}

}  // namespace nuvex::testing
