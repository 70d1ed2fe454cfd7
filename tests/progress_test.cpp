// The progress line: its text for each phase and measure, when it is drawn,
// and the counts the readers and the pipeline keep for it.

#include <gtest/gtest.h>

#include <ctime>
#include <sstream>
#include <string>

#include "driver/progress.h"
#include "format/text_output.h"
#include "input/input_format.h"
#include "input/open_inputs.h"
#include "pipeline/pipeline.h"
#include "report/fixed/report_sink.h"
#include "report/tables/population_table.h"
#include "report/tables/summary_table.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::PrintTo;
using testing::readFile;
using testing::shell;
using testing::TempDir;
using testing::writeFile;

struct LineCase {
    const char* name;
    ProgressView view;
    const char* line;
};

class ProgressLineText : public ::testing::TestWithParam<LineCase> {};

TEST_P(ProgressLineText, ShowsThePhaseAndItsOwnMeasure) { EXPECT_EQ(progressLine(GetParam().view), GetParam().line); }

// {phase, bytes read, bytes total, sites known, all known, sites done, seconds[, replicates done, of]}
INSTANTIATE_TEST_SUITE_P(
    Phases, ProgressLineText,
    ::testing::Values(
        LineCase{"AFileReadWholeItsBytesOfItsSize",
                 {RunPhase::kReading, 12'345'678, 67'100'000, 0, false, 0, 2.0},
                 "nuvex: reading: 12.3 MB of 67.1 MB (18%), 6.2 MB/s"},
        LineCase{"StandardInputBytesAndRateWithoutAShare",
                 {RunPhase::kReading, 12'345'678, 0, 0, false, 0, 4.0},
                 "nuvex: reading: 12.3 MB, 3.1 MB/s"},
        LineCase{"AFileReadBlockByBlockItsSitesSoFar",
                 {RunPhase::kReading, 50'000'000, 200'000'000, 1200, false, 900, 1.0},
                 "nuvex: reading: 50.0 MB of 200.0 MB (25%), 50.0 MB/s, 1200 sites, 900 analysed"},
        LineCase{"APipeBlockByBlock",
                 {RunPhase::kReading, 1'500'000, 0, 7, false, 0, 3.0},
                 "nuvex: reading: 1.5 MB, 0.5 MB/s, 7 sites"},
        // A compressed reader's count runs a block ahead: never past 100%.
        LineCase{"ACountPastTheSizeHeldAtAll",
                 {RunPhase::kReading, 70'000'000, 67'100'000, 0, false, 0, 1.0},
                 "nuvex: reading: 70.0 MB of 67.1 MB (100%), 70.0 MB/s"},
        LineCase{"NoRateBeforeAnyTime",
                 {RunPhase::kReading, 0, 1'000'000, 0, false, 0, 0.0},
                 "nuvex: reading: 0.0 MB of 1.0 MB (0%), 0.0 MB/s"},
        LineCase{"AnalysingSitesDoneOfSitesKnown",
                 {RunPhase::kAnalysing, 320'000'000, 320'000'000, 5000, true, 1200, 9.0},
                 "nuvex: analysing: 1200 of 5000 sites (24%)"},
        // Rounded down: 100% only once every site is done.
        LineCase{"AnalysingTheLastSiteNotYetDone",
                 {RunPhase::kAnalysing, 0, 0, 5000, true, 4999, 9.0},
                 "nuvex: analysing: 4999 of 5000 sites (99%)"},
        LineCase{"AnalysingBeforeEverySiteIsKnown",
                 {RunPhase::kAnalysing, 0, 0, 5000, false, 1200, 9.0},
                 "nuvex: analysing: 1200 sites"},
        LineCase{"WritingSitesWrittenOfSitesKnown",
                 {RunPhase::kWriting, 0, 0, 5000, true, 2500, 9.0},
                 "nuvex: writing: 2500 of 5000 sites (50%)"},
        LineCase{"WritingDone", {RunPhase::kWriting, 0, 0, 5000, true, 5000, 9.0}, "nuvex: writing: 5000 of 5000 sites (100%)"},
        LineCase{"TheBootstrapItsReplicatesDone",
                 {RunPhase::kBootstrap, 0, 0, 5000, true, 5000, 9.0, 300, 1000},
                 "nuvex: bootstrap: 300 of 1000 replicates (30%)"},
        LineCase{"TheBootstrapDone",
                 {RunPhase::kBootstrap, 0, 0, 5000, true, 5000, 9.0, 1000, 1000},
                 "nuvex: bootstrap: 1000 of 1000 replicates (100%)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProgressLineText, DrawnOnlyOnATerminalWantedThatNoOutputIsWrittenTo) {
    struct Case {
        ProgressSetting setting;
        bool drawn;
    };
    for (const Case& c : {
             Case{{true, true, false}, true},
             Case{{false, true, false}, false},  // --quiet, or the dialog
             Case{{true, false, false}, false},  // standard error a file or a pipe
             Case{{true, true, true}, false},    // the report on that terminal
             Case{{false, false, true}, false},
             Case{{false, true, true}, false},
             Case{{true, false, true}, false},
             Case{{false, false, false}, false},
         }) {
        EXPECT_EQ(drawsProgress(c.setting), c.drawn)
            << c.setting.wanted << c.setting.errorIsTerminal << c.setting.outputOnThatTerminal;
    }
}

TEST(ProgressLineText, WritingCountsTheReportsRowsByPopulation) {
    RunProgress progress;
    progress.knowAll(100);
    progress.addAnalysed(100);
    progress.populations = 3;
    progress.addRows(150);
    progress.enter(RunPhase::kAnalysing);
    EXPECT_EQ(viewOf(progress, 1.0).sitesDone, 100u);  // the blocks' own count
    progress.enter(RunPhase::kWriting);
    EXPECT_EQ(viewOf(progress, 1.0).sitesDone, 100u);  // no output of the whole tally
    progress.writesRows = true;
    EXPECT_EQ(viewOf(progress, 1.0).sitesDone, 50u);
    EXPECT_EQ(progressLine(viewOf(progress, 1.0)), "nuvex: writing: 50 of 100 sites (50%)");
}

// A few slow sites move the line as their tests end, before their block
// is written; never past the sites known.
TEST(ProgressLineText, AnalysingCountsTheSitesTestedAheadOfThoseWritten) {
    struct Case {
        std::uint64_t analysed, tested, known;
        bool allKnown;
        std::uint64_t shown;
    };
    for (const Case& c :
         {Case{0, 0, 300, true, 0}, Case{0, 6, 300, true, 2}, Case{0, 7, 300, true, 2}, Case{100, 6, 300, true, 100},
          Case{0, 900, 300, true, 300}, Case{0, 2000, 300, true, 300}, Case{0, 2000, 300, false, 666}}) {
        RunProgress progress;
        progress.populations = 3;
        progress.sitesKnown = c.known;
        progress.allSitesKnown = c.allKnown;
        progress.addAnalysed(c.analysed);
        progress.addTested(c.tested);
        progress.enter(RunPhase::kAnalysing);
        EXPECT_EQ(viewOf(progress, 1.0).sitesDone, c.shown) << c.analysed << " " << c.tested;
        progress.enter(RunPhase::kReading);  // analysed while the input is read
        EXPECT_EQ(viewOf(progress, 1.0).sitesDone, std::min(c.shown, c.known)) << c.analysed << " " << c.tested;
        progress.enter(RunPhase::kWriting);
        EXPECT_EQ(viewOf(progress, 1.0).sitesDone, c.analysed) << "written, once the analysis is over";
    }
}

// A sample file with 3 populations and `sites` sites.
std::string sampleText(int sites) {
    std::string text = "t\n6 " + std::to_string(sites) + "\n";
    for (int s = 0; s < sites; ++s) {
        text += std::to_string(s + 1);
        text += s + 1 < sites ? ' ' : '\n';
    }
    for (int i = 0; i < 6; ++i) {
        text += 'P';
        text += std::to_string(i / 2);
        text += ' ';
        for (int s = 0; s < sites; ++s) text += "ACGMRS"[(i + s) % 6];
        text += '\n';
    }
    return text;
}

// A VCF of one population map's 4 samples and `sites` records, from
// position `first` on.
std::string vcfText(int sites, int first = 1) {
    std::string text =
        "##fileformat=VCFv4.2\n##contig=<ID=1>\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"g\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ta\tb\tc\td\n";
    for (int s = 0; s < sites; ++s) {
        text +=
            "1\t" + std::to_string(s + first) + "\t.\tA\tC\t.\tPASS\t.\tGT\t0/1\t1/1\t0/0\t" + (s % 2 ? "0/1" : "./.") + "\n";
    }
    return text;
}

struct Counted {
    RunProgress progress;
    AnalysisOutcome outcome;
    std::string report;
};

// The whole run on `name`, with the report and a table, as the driver runs it.
void runCounted(const std::string& name, const PopulationMap* map, Counted& run) {
    InputSource input = openInputSource(name, nullptr, map, FormatOptions{}, 0, &run.progress);
    ASSERT_TRUE(input.source) << (input.error ? input.error->message : input.unopened.value_or(""));
    std::ostringstream report, table;
    StreamTextOutput reportOut(report), tableOut(table);
    ReportSink reportSink(reportOut, std::tm{});
    PopulationTableSink tableSink(tableOut);
    AnalysisOptions options;
    options.threads = 2;
    options.progress = &run.progress;
    run.outcome = runAnalysis(*input.source, {&reportSink, &tableSink}, options);
    run.report = report.str();
}

// Every reader tells the bytes it has read: at the end, all of a plain file
// and, of a compressed one, its compressed bytes (up to its last block),
// never the larger count of bytes decompressed. The pipeline knows every
// site, has analysed each once and ends writing, the report's rows counted.
TEST(ProgressCounts, EveryReaderAndThePipelineCountToTheEnd) {
    TempDir dir;
    const int sites = 20000;
    writeFile(dir.file("s.txt"), sampleText(sites));
    writeFile(dir.file("v.vcf"), vcfText(sites));
    std::string fasta;
    for (const char* sample : {"a", "b", "c", "d"}) {
        fasta += '>';
        fasta += sample;
        fasta += '\n';
        for (int s = 0; s < sites; ++s) fasta += "ACGT"[(s + sample[0]) % 4];
        fasta += "\n";
    }
    writeFile(dir.file("f.fa"), fasta);
    writeFile(dir.file("map.txt"), "a\tP\nb\tP\nc\tQ\nd\tQ\n");
    ASSERT_EQ(shell("bgzip -c '" + dir.file("v.vcf") + "' > '" + dir.file("v.vcf.gz") + "'"), 0) << "bgzip";
    ASSERT_EQ(shell("gzip -c '" + dir.file("f.fa") + "' > '" + dir.file("f.fa.gz") + "'"), 0) << "gzip";
    std::ifstream mapFile(dir.file("map.txt"));
    PopulationMapResult map = readPopulationMap(mapFile);
    ASSERT_FALSE(map.error);

    struct Case {
        const char* file;
        bool compressed;
        bool mapped;
        std::uint64_t populations;
    };
    for (const Case& c : {Case{"s.txt", false, false, 3}, Case{"v.vcf", false, true, 2}, Case{"v.vcf.gz", true, true, 2},
                          Case{"f.fa", false, true, 2}, Case{"f.fa.gz", true, true, 2}}) {
        SCOPED_TRACE(c.file);
        Counted run;
        runCounted(dir.file(c.file), c.mapped ? &map.map : nullptr, run);
        ASSERT_TRUE(run.outcome.ok());
        const std::uint64_t size = std::filesystem::file_size(dir.file(c.file));
        const RunProgress& p = run.progress;
        EXPECT_EQ(p.bytesTotal.load(), size);
        if (c.compressed) {
            EXPECT_LE(p.bytesRead.load(), size);
            EXPECT_GE(p.bytesRead.load(), size / 2);
        } else {
            EXPECT_EQ(p.bytesRead.load(), size);
        }
        EXPECT_EQ(run.outcome.nSites, static_cast<std::size_t>(sites));
        EXPECT_EQ(p.sitesKnown.load(), run.outcome.nSites);
        EXPECT_TRUE(p.allSitesKnown.load());
        EXPECT_EQ(p.sitesAnalysed.load(), run.outcome.nSites);
        EXPECT_EQ(p.phase.load(), RunPhase::kWriting);
        EXPECT_EQ(p.populations.load(), c.populations);
        EXPECT_EQ(p.rowsWritten.load(), c.populations * run.outcome.nSites);
        EXPECT_NE(run.report.find("Histogram ranges"), std::string::npos);
    }
}

// With the summary: every population-site is counted tested once, the
// bootstrap counts its replicates to the end, and the run is back in the
// writing phase after it.
TEST(ProgressCounts, TheTestsAndTheBootstrapCountToTheEnd) {
    TempDir dir;
    const int sites = 5000;
    writeFile(dir.file("s.txt"), sampleText(sites));
    for (const std::size_t threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        RunProgress progress;
        InputSource input = openInputSource(dir.file("s.txt"), nullptr, nullptr, FormatOptions{}, 0, &progress);
        ASSERT_TRUE(input.source);
        std::ostringstream summary;
        StreamTextOutput summaryOut(summary);
        SummaryOptions options;
        options.bootstrap = 700;
        SummaryTableSink sink(summaryOut, options);
        AnalysisOptions analysis;
        analysis.threads = threads;
        analysis.progress = &progress;
        analysis.exactTests = true;
        ASSERT_TRUE(runAnalysis(*input.source, {&sink}, analysis).ok());
        EXPECT_EQ(progress.popSitesTested.load(), 3u * sites);
        EXPECT_EQ(progress.replicatesTotal.load(), 700u);
        EXPECT_EQ(progress.replicatesDone.load(), 700u);
        EXPECT_EQ(progress.phase.load(), RunPhase::kWriting);
        EXPECT_NE(summary.str().find("\t700\t1\t0x"), std::string::npos) << summary.str();
    }
}

// Several inputs read as one: the bytes count on from one to the next, of
// the sum of their sizes.
TEST(ProgressCounts, SeveralInputsCountOnOfTheirSizesTogether) {
    TempDir dir;
    writeFile(dir.file("a.vcf"), vcfText(3000));
    writeFile(dir.file("b.vcf"), vcfText(2000, 3001));
    const std::uint64_t sizes = std::filesystem::file_size(dir.file("a.vcf")) + std::filesystem::file_size(dir.file("b.vcf"));
    RunProgress progress;
    InputSources input =
        openInputSources({dir.file("a.vcf"), dir.file("b.vcf")}, nullptr, nullptr, FormatOptions{}, 0, &progress);
    ASSERT_TRUE(input.source) << (input.error ? input.error->message : input.unopened.value_or(""));
    std::ostringstream table;
    StreamTextOutput tableOut(table);
    PopulationTableSink tableSink(tableOut);
    AnalysisOptions options;
    options.progress = &progress;
    ASSERT_TRUE(runAnalysis(*input.source, {&tableSink}, options).ok());
    EXPECT_EQ(progress.bytesTotal.load(), sizes);
    EXPECT_EQ(progress.bytesRead.load(), sizes);
    EXPECT_EQ(progress.sitesKnown.load(), 5000u);
    EXPECT_EQ(progress.sitesAnalysed.load(), 5000u);
}

// Standard input has no size: its bytes are counted all the same.
TEST(ProgressCounts, StandardInputCountedWithoutASize) {
    const std::string text = sampleText(500);
    std::istringstream in(text);
    RunProgress progress;
    InputSource input = openInputSource("-", &in, nullptr, FormatOptions{}, 0, &progress);
    ASSERT_TRUE(input.source);
    std::ostringstream table;
    StreamTextOutput tableOut(table);
    PopulationTableSink tableSink(tableOut);
    AnalysisOptions options;
    options.progress = &progress;
    ASSERT_TRUE(runAnalysis(*input.source, {&tableSink}, options).ok());
    EXPECT_EQ(progress.bytesTotal.load(), 0u);
    EXPECT_EQ(progress.bytesRead.load(), text.size());
    EXPECT_EQ(progress.sitesAnalysed.load(), 500u);
    EXPECT_FALSE(progress.writesRows.load());
    EXPECT_EQ(progressLine(viewOf(progress, 1.0)), "nuvex: writing: 500 of 500 sites (100%)");
}

}  // namespace
}  // namespace nuvex
