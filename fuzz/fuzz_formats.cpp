// libFuzzer target: arbitrary bytes through the table of formats, the
// genotype source it opens, the pipeline and every output, each into memory.
// The first byte chooses how the rest is given: a PLINK fileset (split at
// its first two NUL bytes into a .fam, a .bim and a .bed, written to files,
// as the format is named by them) or standard input, whose first bytes the
// table reads to tell a sample file, VCF, BCF, FASTA or PHYLIP; and whether
// the exact tests run. Any input must be rejected with a message or give a
// complete report and tables whose every row is as wide as its header; a
// crash, a sanitizer finding, a silent half output or a ragged row is a
// failure.

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

#include "format/text_output.h"
#include "input/input_format.h"
#include "pipeline/pipeline.h"
#include "report/fixed/report_sink.h"
#include "report/tables/population_table.h"
#include "report/tables/site_table.h"
#include "report/tables/summary_table.h"

namespace {

// The directory of the fileset, the process's own, removed when it exits.
struct FilesetDir {
    std::filesystem::path path = std::filesystem::temp_directory_path() / ("nuvex-fuzz-formats-" + std::to_string(::getpid()));
    FilesetDir() { std::filesystem::create_directories(path); }
    ~FilesetDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
};

// A fileset written afresh for each input.
std::string plinkPrefix(std::string_view bytes) {
    static const FilesetDir dir;
    const std::string prefix = (dir.path / "input").string();
    std::size_t start = 0;
    for (const char* suffix : {".fam", ".bim", ".bed"}) {
        const std::size_t end = std::string_view(suffix) == ".bed" ? bytes.size() : bytes.find('\0', start);
        const std::size_t stop = end == std::string_view::npos ? bytes.size() : end;
        std::ofstream(prefix + suffix, std::ios::binary) << bytes.substr(start, stop - start);
        start = std::min(bytes.size(), stop + 1);
    }
    return prefix;
}

// Every line of a table holds as many tabs as its header, and it has one.
void checkTable(const std::string& table) {
    if (table.empty() || table.back() != '\n') std::abort();
    std::istringstream lines(table);
    std::string line;
    std::getline(lines, line);
    const auto tabs = std::count(line.begin(), line.end(), '\t');
    while (std::getline(lines, line)) {
        if (std::count(line.begin(), line.end(), '\t') != tabs) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace nuvex;
    if (size == 0) return 0;
    const std::uint8_t how = data[0];
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool plink = (how & 1) != 0;
    const std::string name = plink ? plinkPrefix(bytes) : "-";
    std::istringstream standardInput{std::string(bytes)};
    const FormatOptions formatOptions;
    InputSource input = openInputSource(name, &standardInput, nullptr, formatOptions, 0);
    if (input.unopened) return 0;
    if (input.error) {
        if (input.error->message.empty()) std::abort();
        return 0;
    }
    if (!input.source) std::abort();

    std::ostringstream report, pops, sites, summary;
    StreamTextOutput reportOut(report), popsOut(pops), sitesOut(sites), summaryOut(summary);
    ReportSink reportSink(reportOut, std::tm{});
    PopulationTableSink popSink(popsOut);
    SiteTableSink siteSink(sitesOut);
    AnalysisOptions options;
    options.threads = 1;
    options.exactTests = (how & 2) == 0;
    options.exact.exactLimit = 200;  // small tables enumerated, the others on a short chain
    options.exact.mcSteps = 200;
    options.exact.mcBurnIn = 50;
    SummaryOptions summaryOptions;
    summaryOptions.bootstrap = 20;
    summaryOptions.exactTests = options.exactTests;
    SummaryTableSink summarySink(summaryOut, summaryOptions);
    const AnalysisOutcome outcome = runAnalysis(*input.source, {&reportSink, &popSink, &siteSink, &summarySink}, options);
    if (outcome.failedOutput) std::abort();  // memory never refuses a write
    if (outcome.inputError) {
        if (outcome.inputError->message.empty()) std::abort();
        return 0;
    }
    if (!std::string_view(report.str()).ends_with("Histogram ranges from -1.0 to 1.0 in 0.1 intervals")) std::abort();
    checkTable(pops.str());
    checkTable(sites.str());
    checkTable(summary.str());
    return 0;
}
