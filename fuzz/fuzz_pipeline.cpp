// libFuzzer target: the whole pipeline on arbitrary bytes, the report written
// into memory. Any input must either be rejected with a message or yield a
// complete report; a crash, a sanitizer finding or a silent half report is a
// failure. The input is also read in blocks of a few bytes, which must give
// the same tally or the same message.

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

namespace {

bool sameRead(const nuvex::SampleReadResult& a, const nuvex::SampleReadResult& b) {
    if (a.error || b.error) return a.error && b.error && a.error->message == b.error->message;
    if (a.data.title != b.data.title || a.data.siteLabels != b.data.siteLabels) return false;
    if (a.data.nPopulations() != b.data.nPopulations()) return false;
    for (std::size_t p = 0; p < a.data.nPopulations(); ++p) {
        const nuvex::Population& x = a.data.populations[p];
        const nuvex::Population& y = b.data.populations[p];
        if (x.label != y.label || x.n != y.n) return false;
        for (std::size_t s = 0; s < a.data.nSites; ++s) {
            for (int k = 1; k <= nuvex::kSymbolCount; ++k) {
                if (x.count(s, k) != y.count(s, k)) return false;
            }
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nuvex;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream in(bytes);
    const SampleReadResult read = readSampleFile(in);
    std::istringstream again(bytes);
    if (!sameRead(read, readSampleFile(again, ReaderBlocks{7, 64}))) std::abort();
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
