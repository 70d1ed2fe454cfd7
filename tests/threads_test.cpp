// Every output is the same bytes whatever the number of threads and however
// the sites are cut into blocks.

#include <gtest/gtest.h>

#include <random>
#include <sstream>

#include "format/text_output.h"
#include "input/text/sample_file_source.h"
#include "report/fixed/report_sink.h"
#include "report/tables/population_table.h"
#include "report/tables/site_table.h"
#include "stats/analysis.h"
#include "test_support.h"

namespace nuvex {
namespace {

struct Texts {
    std::string report, pops, sites;
    std::optional<InputError> error;
};

Texts analyseWith(const std::string& sample, std::size_t threads, std::size_t blockSites) {
    std::istringstream in(sample);
    // Batches of sequences split between threads at every tile.
    SampleFileSource source(in, ReaderBlocks{64, 4096, 1});
    source.setBlockSites(blockSites);
    std::ostringstream report, pops, sites;
    StreamTextOutput reportOut(report), popsOut(pops), sitesOut(sites);
    ReportSink reportSink(reportOut, testing::fixedReportTime());
    PopulationTableSink popSink(popsOut);
    SiteTableSink siteSink(sitesOut);
    AnalysisOptions options;
    options.threads = threads;
    options.exactTests = true;
    options.exact.exactLimit = 50;  // some tests go to the Markov chain
    options.exact.mcSteps = 2000;
    options.exact.mcBurnIn = 100;
    const AnalysisOutcome outcome = runAnalysis(source, {&reportSink, &popSink, &siteSink}, options);
    return {report.str(), pops.str(), sites.str(), outcome.inputError};
}

std::string randomSample(unsigned seed, int pops, int perPop, int sites) {
    std::mt19937 rng(seed);
    const std::string symbols = "AAAAACGTRYMWSK1234-N";
    std::string text = "threads\n";
    text.append(std::to_string(pops * perPop)).append(" ").append(std::to_string(sites)).append("\n");
    for (int s = 0; s < sites; ++s) text.append(std::to_string(s * 3 + 1)).append(" ");
    text += "\n";
    for (int p = 0; p < pops; ++p) {
        for (int i = 0; i < perPop; ++i) {
            text.append("P").append(std::to_string(p)).append(" ");
            for (int s = 0; s < sites; ++s) text += symbols[rng() % (s % 4 == 0 ? 5 : symbols.size())];
            text += "\n";
        }
    }
    return text;
}

TEST(Threads, OutputsAreTheSameBytesForAnyThreadsAndBlocks) {
    // 17 individuals a population: past the 4-bit counters; 150 sites: ten
    // tiles, enough for a batch to be split between threads.
    const std::string sample = randomSample(11, 4, 17, 150);
    const Texts one = analyseWith(sample, 1, 1000);
    ASSERT_FALSE(one.error);
    ASSERT_TRUE(one.report.ends_with("intervals"));
    ASSERT_NE(one.pops.find("\tmc\t"), std::string::npos) << "no test went to the chain";
    for (const std::size_t threads : {1u, 2u, 3u, 8u}) {
        for (const std::size_t blockSites : {1u, 7u, 64u}) {
            const Texts t = analyseWith(sample, threads, blockSites);
            EXPECT_EQ(t.report, one.report) << threads << " threads, blocks of " << blockSites;
            EXPECT_EQ(t.pops, one.pops) << threads << " threads, blocks of " << blockSites;
            EXPECT_EQ(t.sites, one.sites) << threads << " threads, blocks of " << blockSites;
        }
    }
}

TEST(Threads, TheReportIsTheSameBytesHoweverItsPassIsCut) {
    // Rows in blocks of one to many sites; per-allele blocks of 16 sites (ten
    // of them), none, some or all of them computed among the rows and held.
    const SampleFile sample = testing::sampleFrom(randomSample(5, 5, 17, 150));
    const auto report = [&](std::size_t threads, const ReportBlocks& blocks) {
        std::ostringstream text;
        StreamTextOutput out(text);
        EXPECT_TRUE(writeFixedReport(out, "cut", sample.tally, sample.siteLabels, testing::fixedReportTime(), threads,
                                     blocks));
        return text.str();
    };
    const std::string one = report(1, {});
    ASSERT_TRUE(one.ends_with("intervals"));
    constexpr std::size_t kSiteText = 256 * 16;  // what one per-allele block of 16 sites may hold
    for (const std::size_t threads : {1u, 2u, 3u, 8u}) {
        for (const std::size_t rowSites : {1u, 16u, 150u, 4096u}) {
            for (const std::size_t held : {std::size_t{0}, 3 * kSiteText, 10 * kSiteText, std::size_t{32} << 20}) {
                EXPECT_EQ(report(threads, {rowSites, 16, held}), one)
                    << threads << " threads, rows of " << rowSites << " sites, " << held << " bytes held";
            }
        }
    }
}

TEST(Threads, AMalformedSampleIsOneErrorWhateverTheThreads) {
    std::string sample = randomSample(12, 2, 5, 50);
    sample += "extra individual\n";
    for (const std::size_t threads : {1u, 4u}) {
        const Texts t = analyseWith(sample, threads, 3);
        ASSERT_TRUE(t.error) << threads;
        EXPECT_NE(t.error->message.find("more follows the last of the 10 individuals"), std::string::npos);
        EXPECT_EQ(t.report, "");  // nothing of the report was written
    }
}

}  // namespace
}  // namespace nuvex
