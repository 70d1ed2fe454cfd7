// Times the phases of one analysis apart: reading and tallying (from a copy
// of the file in memory), then the statistics with the report written to a
// file, then (on one thread, apart from the rest) the exact tests of every
// population-site. Prints one line of key=value pairs.
//
//   phase_timer SAMPLE REPORT [THREADS [no-tests]]
//
// THREADS (default: every core) reads the sample and runs the statistics and
// the report on that many threads; no-tests leaves the exact tests out.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "format/text_output.h"
#include "input/sample/sample_file_source.h"
#include "pipeline/pipeline.h"
#include "report/fixed/report_sink.h"
#include "stats/block_stats.h"

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5 || (argc == 5 && std::string(argv[4]) != "no-tests")) {
        std::fprintf(stderr, "usage: phase_timer SAMPLE REPORT [THREADS [no-tests]]\n");
        return 2;
    }
    const bool timeTests = argc < 5;
    using namespace nuvex;
    using Clock = std::chrono::steady_clock;
    // The file is loaded first, so that the read phase measures parsing and
    // tallying rather than the disk or the page cache.
    std::ifstream file(argv[1], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream in(std::move(bytes));
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    StreamTextOutput reportOutput(out);

    AnalysisOptions options;
    if (argc >= 4) options.threads = std::strtoul(argv[3], nullptr, 10);
    SampleFileSource source(in, {}, threadsFor(options.threads));
    ReportSink report(reportOutput, std::tm{});
    Clock::time_point opened;
    options.opened = [&] { opened = Clock::now(); };
    const Clock::time_point start = Clock::now();
    const AnalysisOutcome outcome = runAnalysis(source, {&report}, options);
    out.close();
    const Clock::time_point end = Clock::now();
    if (outcome.inputError) {
        std::fprintf(stderr, "%s\n", outcome.inputError->message.c_str());
        return 1;
    }
    const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };

    // The exact tests alone: the statistics of each block first, untimed.
    const Tally& tally = source.sample().tally;
    const std::size_t blockSites = blockSitesFor(tally.nPopulations());
    BlockStats stats;
    Clock::duration tests{};
    for (std::size_t first = 0; timeTests && first < tally.nSites; first += blockSites) {
        const std::size_t count = std::min(blockSites, tally.nSites - first);
        computeBlockStats(tally, first, count, stats);
        const Clock::time_point before = Clock::now();
        computeBlockExactTests(source.sample().siteLabels.data() + first, HweExactOptions{}, stats);
        tests += Clock::now() - before;
    }
    const double popSites = static_cast<double>(tally.nSites * tally.nPopulations());
    std::printf("read=%.6f report=%.6f", seconds(opened - start), seconds(end - opened));
    if (timeTests) std::printf(" tests=%.6f tests_ns_per_pop_site=%.1f", seconds(tests), seconds(tests) * 1e9 / popSites);
    std::printf("\n");
    return outcome.failedOutput || !out ? 1 : 0;
}
