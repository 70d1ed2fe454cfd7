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

#include "format/text_output.h"
#include "input/sample/sample_file_source.h"
#include "pipeline/pipeline.h"
#include "report/fixed/report_sink.h"

namespace {

bool sameRead(const nuvex::SampleReadResult& a, const nuvex::SampleReadResult& b) {
    if (a.error || b.error) return a.error && b.error && a.error->message == b.error->message;
    if (a.data.title != b.data.title || a.data.siteLabels != b.data.siteLabels) return false;
    if (a.data.tally.nPopulations() != b.data.tally.nPopulations()) return false;
    for (std::size_t p = 0; p < a.data.tally.nPopulations(); ++p) {
        const nuvex::PopulationTally& x = a.data.tally.populations[p];
        const nuvex::PopulationTally& y = b.data.tally.populations[p];
        if (x.label() != y.label() || x.individuals() != y.individuals()) return false;
        for (std::size_t s = 0; s < a.data.nSites(); ++s) {
            if (x.siteCounts(s) != y.siteCounts(s)) return false;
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
    if (!sameRead(read, readSampleFile(again, ReaderSizes{7, 64}))) std::abort();
    if (read.error) {
        if (read.error->message.empty()) std::abort();
        return 0;
    }
    const SampleFile& sample = read.data;
    if (sample.nSites() == 0 || sample.tally.populations.empty() || sample.siteLabels.size() != sample.nSites()) std::abort();

    // The whole pipeline, as every front end runs it, the report into memory.
    std::istringstream again2(bytes);
    SampleFileSource source(again2);
    source.setBlockSites(16);
    std::ostringstream out;
    StreamTextOutput output(out);
    ReportSink report(output, std::tm{});
    const AnalysisOutcome outcome = runAnalysis(source, {&report});
    if (!outcome.ok()) std::abort();
    const std::string text = out.str();
    if (!std::string_view(text).ends_with("Histogram ranges from -1.0 to 1.0 in 0.1 intervals")) std::abort();
    return 0;
}
