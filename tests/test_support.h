#pragma once
// Small helpers shared by the tests: samples from inline text, and the whole
// statistics pipeline on them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "input/sample_reader.h"
#include "stats/allele_site_stats.h"
#include "stats/pop_site_stats.h"
#include "stats/site_stats.h"

namespace nuvex::testing {

inline SampleData sampleFrom(const std::string& text) {
    std::istringstream in(text);
    SampleReadResult result = readSampleFile(in);
    EXPECT_FALSE(result.error) << (result.error ? result.error->message : "");
    return std::move(result.data);
}

struct Analysis {
    SampleData sample;
    PopSiteStatsTable pop;
    AlleleSiteStatsTable allele;
    SiteStatsResult site;
};

inline Analysis analyse(const std::string& text) {
    Analysis a;
    a.sample = sampleFrom(text);
    a.pop = computePopSiteStats(a.sample);
    a.allele = computeAlleleSiteStats(a.sample, a.pop);
    a.site = computeSiteStats(a.sample, a.pop, a.allele);
    return a;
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

inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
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
