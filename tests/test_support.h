#pragma once
// Small helpers shared by the tests: samples from inline text, and the whole
// statistics pipeline on them.

#include <gtest/gtest.h>

#include <sstream>
#include <string>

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

}  // namespace nuvex::testing
