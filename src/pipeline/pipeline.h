#pragma once
// The one order of the phases, for every front end and every output: the
// source is opened, its sites are read, decoded and analysed a block at a
// time, each output of the blocks takes them in site order, each output of
// the whole tally takes it once it is complete, and then every one finishes.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/run_progress.h"
#include "input/genotype_source.h"
#include "stats/block_stats.h"
#include "stats/exact/hwe_exact.h"

namespace nuvex {

class TextBuffer;

// What every output knows of the run before its first block.
struct RunInfo {
    std::string title;  // the report's title line, line end included
    const std::vector<PopulationInfo>* populations = nullptr;
    bool variants = false;                     // sites are described as variants (chrom, pos, ...)
    TallyBasis basis;                          // what decided the counts (the counts file records it)
    std::size_t threads = 1;                   // what an output may use for a pass of its own
    RunProgress* progress = nullptr;           // where an output of the whole tally counts the rows it has written
    const bcf_hdr_t* variantHeader = nullptr;  // a variant file's header (of several, the first's); else null
    // The contigs the inputs' indexes list, when the source keeps the records.
    std::vector<IndexedContigs> indexedContigs;
};

// One analysed block: the site index in the run of its first site (known
// only once the blocks before it are decoded: set for write, not for
// format), its counts and labels, and its statistics.
struct AnalysedBlock {
    std::size_t first = 0;
    const SiteBlock* sites = nullptr;
    const BlockStats* stats = nullptr;
};

// What an output keeps of one block other than text (a table's columns
// kept in memory), one for each block in flight.
class BlockPart {
public:
    virtual ~BlockPart() = default;
};

// An output fed the analysed blocks in site order (the tables).
class BlockSink {
public:
    virtual ~BlockSink() = default;

    // Before the first block (a table writes its header).
    virtual void begin(const RunInfo& info) = 0;
    // The output's text for one block; on any thread, blocks in any order.
    virtual void format(const AnalysedBlock& block, TextBuffer& text) const = 0;
    // The block and its text (with the marks format made), in site order
    // on one thread; false once writing has failed.
    virtual bool write(const AnalysedBlock& block, const TextBuffer& text) = 0;
    // After the last block; false when writing failed.
    virtual bool finish() = 0;
    // Whether it reads the records each block read (block.sites->records):
    // the source then keeps them with the block.
    virtual bool wantsRecords() const { return false; }
    // After begin: why the output cannot be written for this input (two
    // populations whose tags would have one name); empty when it can. The
    // run then stops before any block.
    virtual std::string refusal() const { return {}; }
    // After a write that failed: the fault when it lies in an input, not in
    // the writing (a record the output's format cannot hold as it is); the
    // run then fails as for a malformed input.
    virtual std::optional<InputError> inputFault() const { return std::nullopt; }
    // After finish: what the user should hear about what it wrote (an
    // interval it could not give, a table left empty), each a note.
    virtual std::vector<std::string> notes() const { return {}; }

    // An output that keeps each block in a part of its own (null: in text)
    // makes one for each block in flight; formatPart then takes the place
    // of format, on any thread, and writePart of write, in site order.
    virtual std::unique_ptr<BlockPart> newPart() const { return nullptr; }
    virtual void formatPart(const AnalysedBlock&, BlockPart&) const {}
    virtual bool writePart(const AnalysedBlock&, BlockPart&) { return true; }
};

// An output fed the whole tally of the run at once (the report, whose
// population tables come population by population). When the source holds
// its whole tally from the start, the output runs beside the blocks, on
// threads of its own; otherwise the analysis keeps the blocks' counts for
// it and calls it after the last block.
class TallySink {
public:
    virtual ~TallySink() = default;

    // Every site's counts and label; false when writing failed.
    virtual bool write(const RunInfo& info, const Tally& tally, const std::vector<std::int64_t>& labels) = 0;
};

// One output of the run, of either kind.
using PipelineOutput = std::variant<BlockSink*, TallySink*>;

struct AnalysisOptions {
    std::optional<std::string> title;  // replaces the source's title line
    // Called when the input has been opened (a sample file: read whole) and
    // the sites are about to be analysed; the phase timer listens here.
    std::function<void()> opened;
    // Where the phase and the sites known, analysed and written are kept
    // for the progress line; null: nowhere.
    RunProgress* progress = nullptr;
    std::size_t threads = 0;  // 0: the cores this process may use
    // The exact tests of every population-site, for the outputs that print them.
    bool exactTests = false;
    HweExactOptions exact;
};

// The number of threads `requested` stands for (0: every core this process
// may use).
std::size_t threadsFor(std::size_t requested);

// The cores this process may use (its affinity mask), at least 1.
std::size_t usableCores();

struct AnalysisOutcome {
    std::optional<InputError> inputError;
    // An output's refusal (BlockSink::refusal), by its place in the list.
    std::optional<std::size_t> refusedOutput;
    std::string refusal;
    // The output that could not be written, by its place in the list.
    std::optional<std::size_t> failedOutput;
    std::size_t nSites = 0;
    bool genotyped = false;  // some individual has a genotype at some site
    // Sites read by allele index, left out of the outputs of the whole tally.
    std::size_t leftOutOfTally = 0;

    bool ok() const { return !inputError && !failedOutput && !refusedOutput; }
};

AnalysisOutcome runAnalysis(GenotypeSource& source, const std::vector<PipelineOutput>& outputs,
                            const AnalysisOptions& options = {});

}  // namespace nuvex
