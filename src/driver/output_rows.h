#pragma once
// The table of outputs. Each row says how the command line names the
// output, what messages call it, whether it may be compressed and indexed,
// whether it prints the exact tests, and how its sink is made; the help,
// the checks of the names and the wiring of the files come from the rows.
// Adding an output is one row here and one sink that only formats.

#include <ctime>
#include <memory>
#include <string_view>
#include <vector>

#include "format/text_output.h"
#include "pipeline/pipeline.h"
#include "report/tables/site_rows.h"
#include "stats/pairwise/pairwise_fst.h"
#include "stats/summary/population_summary.h"

namespace nuvex {

struct RunRequest;

// What a sink is made from.
struct SinkContext {
    TextOutput& text;           // where its text goes (plain or compressed, as the output's name says)
    SiteRows* rows;             // where each site's rows begin, for an output to index; else null
    const RunRequest& request;  // the options the sink reads (the summary's, the exact tests' switch)
    const std::tm& time;        // the time stamped in the report
    bool exactTests;            // the run computes the exact tests
};

// A sink and what owns it, of either kind (of the blocks, or of the whole
// tally: `output` says which).
struct MadeSink {
    std::shared_ptr<void> owner;
    PipelineOutput output;
};

struct OutputRow {
    const char* options;  // the command line's names, as CLI11 takes them ("-o,--report")
    const char* option;   // the name messages give the option ("-o")
    const char* help;     // the option's line of the help
    const char* called;   // what messages call the output ("report file")
    bool compressible;    // written bgzip-compressed when named *.gz (the command line)
    bool indexable;       // its rows have chrom and pos: compressed, it may have an index beside it (--index)
    bool printsExact;     // it prints the exact tests: the run computes them only for such an output
    bool byDefault;       // written to standard output when no output is named
    // Its intervals resample blocks of --block sites: bootstrap replicates
    // numbered by --bootstrap, or a jackknife that only --bootstrap 0 sets
    // (leaving them out). A run that writes no such output tells that those
    // options given are not used.
    bool bootstraps = false;
    bool jackknifes = false;
    MadeSink (*make)(const SinkContext& context);
};

extern const OutputRow kReportOutput;
extern const OutputRow kPopulationTableOutput;
extern const OutputRow kSiteTableOutput;
extern const OutputRow kSummaryOutput;
extern const OutputRow kCountsOutput;
extern const OutputRow kPairwiseOutput;
extern const OutputRow kAnnotatedOutput;
extern const OutputRow kFailingOutput;

// The options of the summary's and the pairwise table's sinks, from the
// request (and whether the run computes the exact tests).
SummaryOptions summaryOptions(const RunRequest& request, bool exactTests);
PairwiseOptions pairwiseOptions(const RunRequest& request);

// The rows, in the order of the outputs' files.
const std::vector<const OutputRow*>& outputRows();

// Whether the output of `row` named `name` is written bgzip-compressed: a
// name ending in .gz, or a BCF (*.bcf) annotated file.
bool namesCompressed(const OutputRow& row, std::string_view name);

// "-t or -s": the options of the rows that can be indexed.
std::string indexableOptions();

// The notes of the options given that no output of the run reads (--level
// without a compressed output, --block without an output that resamples
// blocks), from the rows of the outputs written and of those that would read them.
std::vector<std::string> unreadOutputOptionNotes(const RunRequest& request, const std::vector<const OutputRow*>& written,
                                                 bool compressed);

}  // namespace nuvex
