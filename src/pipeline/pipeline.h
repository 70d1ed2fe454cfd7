#pragma once
// The one order of the phases, for every front end and every output: the
// source is opened, its sites are read, decoded and analysed a block at a
// time, each output takes the blocks in site order, and then finishes.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "input/genotype_source.h"
#include "stats/block_stats.h"
#include "stats/hwe_exact.h"

namespace nuvex {

class TextBuffer;

// What every output knows of the run before its first block.
struct RunInfo {
    std::string title;  // the report's title line, line end included
    const std::vector<PopulationInfo>* populations = nullptr;
    bool variants = false;  // sites are described as variants (chrom, pos, ...)
    // The source's whole tally and labels when it holds them, else null.
    const Tally* wholeTally = nullptr;
    const std::vector<std::int64_t>* wholeLabels = nullptr;
    std::size_t threads = 1;  // what the outputs may use in finish()
};

// One analysed block: the site index in the run of its first site (known
// only once the blocks before it are decoded: set for write, not for
// format), its counts and labels, and (when some output asked for them) its
// statistics.
struct AnalysedBlock {
    std::size_t first = 0;
    const SiteBlock* sites = nullptr;
    const BlockStats* stats = nullptr;
};

class OutputSink {
public:
    virtual ~OutputSink() = default;

    // Whether the blocks must carry their statistics for this output.
    virtual bool needsBlockStats(const RunInfo& info) const = 0;
    virtual void begin(const RunInfo& info) = 0;
    // The output's text for one block; on any thread, blocks in any order.
    virtual void format(const AnalysedBlock& block, TextBuffer& text) const = 0;
    // The block and its text, in site order on one thread; false once
    // writing has failed.
    virtual bool write(const AnalysedBlock& block, TextBuffer& text) = 0;
    // After the last block; false when writing failed.
    virtual bool finish() = 0;
    // Whether finish() needs nothing from the blocks (the output takes the
    // source's whole tally): it may then run on other threads beside them,
    // from begin() on.
    virtual bool finishesApart(const RunInfo&) const { return false; }
};

struct AnalysisOptions {
    std::optional<std::string> title;  // replaces the source's title line
    // Called when the input has been opened (a sample file: read whole) and
    // the sites are about to be analysed; the phase timer listens here.
    std::function<void()> opened;
    std::size_t threads = 0;  // 0: the cores this process may use
    // The exact tests of every population-site, for the outputs that print them.
    bool exactTests = false;
    HweExactOptions exact;
};

// The number of threads `requested` stands for (0: every core this process
// may use).
std::size_t threadsFor(std::size_t requested);

struct AnalysisOutcome {
    std::optional<InputError> inputError;
    // The output that could not be written, by its place in the list.
    std::optional<std::size_t> failedOutput;
    std::size_t nSites = 0;

    bool ok() const { return !inputError && !failedOutput; }
};

AnalysisOutcome runAnalysis(GenotypeSource& source, const std::vector<OutputSink*>& outputs,
                            const AnalysisOptions& options = {});

}  // namespace nuvex
