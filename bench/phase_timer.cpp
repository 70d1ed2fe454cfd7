// Times the phases of one analysis separately: reading and tallying (from a
// copy of the file in memory), the statistics, and writing the report. Prints one line of key=value pairs.
//
//   phase_timer SAMPLE REPORT

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "input/sample_reader.h"
#include "report/report_writer.h"
#include "stats/allele_site_stats.h"
#include "stats/pop_site_stats.h"
#include "stats/site_stats.h"

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: phase_timer SAMPLE REPORT\n");
        return 2;
    }
    using namespace nuvex;
    // The file is loaded first, so that the read phase measures parsing and
    // tallying rather than the disk or the page cache.
    std::ifstream file(argv[1], std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::istringstream in(std::move(bytes));
    auto start = std::chrono::steady_clock::now();
    const SampleReadResult read = readSampleFile(in);
    const double readSeconds = secondsSince(start);
    if (read.error) {
        std::fprintf(stderr, "%s\n", read.error->message.c_str());
        return 1;
    }
    const SampleData& sample = read.data;

    start = std::chrono::steady_clock::now();
    const PopSiteStatsTable pop = computePopSiteStats(sample);
    const AlleleSiteStatsTable allele = computeAlleleSiteStats(sample, pop);
    const SiteStatsResult site = computeSiteStats(sample, pop, allele);
    const EstimateHistogram histogram = binEstimates(site.sites);
    const double statsSeconds = secondsSince(start);

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    start = std::chrono::steady_clock::now();
    ReportWriter writer(out);
    writer.writeHeader(sample, std::tm{});
    writer.writePopulationTables(sample, pop);
    writer.writeAlleleSection(sample, allele);
    writer.writeSiteSection(sample, site);
    writer.writeHistogram(histogram);
    out.close();
    const double writeSeconds = secondsSince(start);

    std::printf("read=%.6f stats=%.6f write=%.6f\n", readSeconds, statsSeconds, writeSeconds);
    return writer.failed() ? 1 : 0;
}
