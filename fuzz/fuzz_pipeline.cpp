// libFuzzer target: the whole pipeline on arbitrary bytes, the report written
// into memory. Any input must either be rejected with a message or yield a
// complete report; a crash, a sanitizer finding or a silent half report is a
// failure.

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <string_view>

#include "input/sample_reader.h"
#include "report/report_writer.h"
#include "stats/allele_site_stats.h"
#include "stats/pop_site_stats.h"
#include "stats/site_stats.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nuvex;
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const SampleReadResult read = readSampleFile(in);
    if (read.error) {
        if (read.error->message.empty()) std::abort();
        return 0;
    }
    const SampleData& sample = read.data;
    if (sample.nSites == 0 || sample.populations.empty() || sample.siteLabels.size() != sample.nSites) std::abort();

    const PopSiteStatsTable popStats = computePopSiteStats(sample);
    const AlleleSiteStatsTable alleleStats = computeAlleleSiteStats(sample, popStats);
    const SiteStatsResult siteStats = computeSiteStats(sample, popStats, alleleStats);
    std::ostringstream out;
    ReportWriter writer(out);
    writer.writeHeader(sample, std::tm{});
    writer.writePopulationTables(sample, popStats);
    writer.writeAlleleSection(sample, alleleStats);
    writer.writeSiteSection(sample, siteStats);
    writer.writeHistogram(binEstimates(siteStats.sites));
    if (!writer.flush()) std::abort();
    const std::string report = out.str();
    if (!std::string_view(report).ends_with("Histogram ranges from -1.0 to 1.0 in 0.1 intervals")) std::abort();
    return 0;
}
