// Every output is the same bytes whatever the number of threads and however
// the sites are cut into blocks.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <sstream>

#include "format/number_format.h"
#include "format/text_output.h"
#include "input/sample/sample_file_source.h"
#include "pipeline/pipeline.h"
#include "report/fixed/report_sink.h"
#include "report/tables/population_table.h"
#include "report/tables/site_table.h"
#include "stats/exact/hwe_exact.h"
#include "test_support.h"

namespace nuvex {
namespace {

struct Texts {
    std::string report, pops, sites;
    std::optional<InputError> error;
};

// The report and both tables of a sample into the three outputs given.
AnalysisOutcome analyseInto(const std::string& sample, std::size_t threads, std::size_t blockSites, TextOutput& reportOut,
                            TextOutput& popsOut, TextOutput& sitesOut, std::optional<HweExactOptions> exact = std::nullopt) {
    std::istringstream in(sample);
    // Batches of sequences split between threads at every tile; with
    // threads, individuals tallied in pieces of a few lines.
    SampleFileSource source(in, ReaderSizes{64, 4096, 1, 2048}, threads);
    source.setBlockSites(blockSites);
    ReportSink reportSink(reportOut, testing::fixedReportTime());
    PopulationTableSink popSink(popsOut);
    SiteTableSink siteSink(sitesOut);
    AnalysisOptions options;
    options.threads = threads;
    options.exactTests = true;
    options.exact.exactLimit = 50;  // some tests go to the Markov chain
    options.exact.mcSteps = 2000;
    options.exact.mcBurnIn = 100;
    if (exact) options.exact = *exact;
    return runAnalysis(source, {&reportSink, &popSink, &siteSink}, options);
}

Texts analyseWith(const std::string& sample, std::size_t threads, std::size_t blockSites,
                  std::optional<HweExactOptions> exact = std::nullopt) {
    std::ostringstream report, pops, sites;
    StreamTextOutput reportOut(report), popsOut(pops), sitesOut(sites);
    const AnalysisOutcome outcome = analyseInto(sample, threads, blockSites, reportOut, popsOut, sitesOut, exact);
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

// Small populations of few symbols: most sites repeat counts met before.
std::string repetitiveSample(unsigned seed, int pops, int perPop, int sites) {
    std::mt19937 rng(seed);
    const std::string symbols = "AAAGR1-";
    std::string text = "repeats\n" + std::to_string(pops * perPop) + " " + std::to_string(sites) + "\n";
    for (int s = 0; s < sites; ++s) text.append(std::to_string(s * 5 + 2)).append(" ");
    text += "\n";
    for (int p = 0; p < pops; ++p) {
        for (int i = 0; i < perPop; ++i) {
            text.append("P").append(std::to_string(p)).append(" ");
            for (int s = 0; s < sites; ++s) text += symbols[rng() % symbols.size()];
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

// In a few small populations of three allele states most population-sites
// repeat counts met before in their block; the exact ones share their test
// and their row, those on the Markov chain each keep their own, keyed by the
// site and population. Every row's test is checked against one computed for
// that row alone.
TEST(Threads, RepeatedCountsShareTheirTestUnlessTheChainRan) {
    const std::string sample = repetitiveSample(3, 6, 4, 120);
    HweExactOptions options;
    options.exactLimit = 3;  // tables of four individuals with three allele states go either way
    options.mcSteps = 2000;
    options.mcBurnIn = 100;
    const auto text = [](double value) {
        char buf[64];
        return std::string(buf, putShortest(buf, value));
    };
    for (const std::size_t threads : {1u, 3u}) {
        const Texts t = analyseWith(sample, threads, 64, options);
        ASSERT_FALSE(t.error);
        std::istringstream rows(t.pops);
        std::string line;
        std::getline(rows, line);  // the header
        const auto headerFields = static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t')) + 1;
        std::map<std::string, int> exactRepeats, chainRepeats;
        while (std::getline(rows, line)) {
            std::vector<std::string> f;
            std::istringstream fields(line);
            for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
            ASSERT_EQ(f.size(), headerFields) << line;
            GenotypeCounts counts{};
            std::istringstream genotypes(f[10]);
            for (std::string g; std::getline(genotypes, g, ',');) {
                counts[kSymbolIndexByByte[static_cast<unsigned char>(g[0])]] =
                    static_cast<std::uint32_t>(std::stoul(g.substr(2)));
            }
            const std::uint64_t pop = std::stoul(f[1].substr(1));
            const HweExactResult own = hweExactTest(genotypeMatrixOf(counts), options, hweStreamKey(pop, std::stoul(f[0])));
            EXPECT_EQ(f[18], text(own.pExact)) << line;
            EXPECT_EQ(f[22], own.method == HweMethod::kExact ? "exact" : "mc") << line;
            EXPECT_EQ(f[23], std::isnan(own.pSe) ? "NA" : text(own.pSe)) << line;
            ++(own.method == HweMethod::kExact ? exactRepeats : chainRepeats)[f[10]];
        }
        const auto repeated = [](const std::map<std::string, int>& seen) {
            int n = 0;
            for (const auto& [counts, times] : seen) n += times - 1;
            return n;
        };
        EXPECT_GT(repeated(exactRepeats), 100) << "too few exact tests repeat their counts";
        EXPECT_GT(repeated(chainRepeats), 20) << "too few chains repeat their counts";
    }
}

TEST(Threads, TheReportIsTheSameBytesHoweverItsPassIsCut) {
    // Rows in blocks of one to many sites; per-allele blocks of 16 sites (ten
    // of them), none, some or all of them computed among the rows and held.
    for (const std::string& text : {randomSample(5, 5, 17, 150), repetitiveSample(8, 4, 3, 150)}) {
        const SampleFile sample = testing::sampleFrom(text);
        const auto report = [&](std::size_t threads, const ReportPassSizes& blocks) {
            std::ostringstream out;
            StreamTextOutput to(out);
            EXPECT_TRUE(
                writeFixedReport(to, "cut", sample.tally, sample.siteLabels, testing::fixedReportTime(), threads, blocks));
            return out.str();
        };
        const std::string one = report(1, {});
        ASSERT_TRUE(one.ends_with("intervals"));
        // Rows that repeat earlier counts are copied: the same as each row
        // written on its own.
        EXPECT_NE(one.find(testing::populationTables(testing::analyseSample(sample))), std::string::npos);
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

// An output whose writes fail once it has taken `room` bytes.
class FullOutput : public TextOutput {
public:
    explicit FullOutput(std::size_t room) : room_(room) {}
    bool write(std::string_view text) override {
        if (!ok_ || text.size() > room_) return ok_ = false;
        room_ -= text.size();
        return true;
    }

private:
    std::size_t room_;
    bool ok_ = true;
};

// With threads the report runs beside the tables. Whichever output fails,
// it is the one reported; when a table fails first, the report's pass is
// still waited for before the analysis returns (one left running would
// write into an output already gone, which the sanitizer builds catch).
TEST(Threads, AFailedOutputIsTheOneReportedWhateverTheThreads) {
    const std::string sample = randomSample(21, 3, 7, 300);
    constexpr std::size_t kUnlimited = std::size_t{1} << 40;
    for (const std::size_t failing : {0u, 1u, 2u}) {
        for (const std::size_t threads : {1u, 4u}) {
            FullOutput reportOut(failing == 0 ? 200 : kUnlimited);
            FullOutput popsOut(failing == 1 ? 200 : kUnlimited);
            FullOutput sitesOut(failing == 2 ? 200 : kUnlimited);
            const AnalysisOutcome outcome = analyseInto(sample, threads, 16, reportOut, popsOut, sitesOut);
            EXPECT_FALSE(outcome.inputError) << failing << ", " << threads << " threads";
            ASSERT_TRUE(outcome.failedOutput) << failing << ", " << threads << " threads";
            EXPECT_EQ(*outcome.failedOutput, failing) << threads << " threads";
        }
    }
}

}  // namespace
}  // namespace nuvex
