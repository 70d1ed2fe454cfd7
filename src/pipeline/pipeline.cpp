#include "pipeline/pipeline.h"

#include <atomic>
#include <new>
#include <optional>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_group.h>

#include "core/thread_handoff.h"
#include "format/text_buffer.h"
#include "pipeline/ordered_blocks.h"

namespace nuvex {

namespace {

// One block on its way through the pipeline.
struct BlockWork {
    std::unique_ptr<SourceChunk> chunk;
    SiteBlock sites;
    BlockStats stats;
    std::vector<TextBuffer> texts;
    std::vector<std::unique_ptr<BlockPart>> parts;  // of the outputs that keep them, by output
    std::optional<InputError> error;
    bool genotyped = false;  // some individual has a genotype at one of its sites
};

// Stops at the first genotype, which real data give at the block's first site.
bool anyGenotyped(const SiteBlock& sites) {
    for (std::size_t site = 0; site < sites.count; ++site) {
        for (const PopulationTally& population : sites.tally->populations) {
            if (genotypedOf(population.siteCounts(sites.firstInTally + site)) != 0) return true;
        }
    }
    return false;
}

// The worker threads of one analysis, every one of them ended before it
// returns. oneTBB starts its workers in the background, each waking the next
// ones, and when one cannot be made (too little memory for its stack) it
// throws on a worker, where nothing can catch it and the process fails. That
// must come before the outputs replace the old files, never after: left
// running, a worker could still be starting threads while the outputs are
// committed, or while the process exits and tears the scheduler down under it.
class JoinedWorkers {
public:
    JoinedWorkers() : handle_(oneapi::tbb::attach{}) {}
    ~JoinedWorkers() { (void)oneapi::tbb::finalize(handle_, std::nothrow); }
    JoinedWorkers(const JoinedWorkers&) = delete;
    JoinedWorkers& operator=(const JoinedWorkers&) = delete;

private:
    oneapi::tbb::task_scheduler_handle handle_;
};

// The outputs of the whole tally that run beside the blocks, each on a task
// of its own, waited for on every way out of the analysis (before its
// threads are joined).
class FinishesApart {
public:
    enum class Done : char { kNotApart, kFinished, kFailed };

    explicit FinishesApart(std::size_t outputs) : done_(outputs, Done::kNotApart) {}
    ~FinishesApart() {
        // A way out past an error: what they wrote is thrown away with the
        // rest, and so is an exception of theirs.
        try {
            tasks_.wait();
        } catch (...) {}
    }
    FinishesApart(const FinishesApart&) = delete;
    FinishesApart& operator=(const FinishesApart&) = delete;

    void start(std::size_t i, TallySink& output, const RunInfo& info, const Tally& tally,
               const std::vector<std::int64_t>& labels) {
        handOff(&done_);
        tasks_.run([this, i, &output, &info, &tally, &labels] {
            takeOver(&done_);
            done_[i] = output.write(info, tally, labels) ? Done::kFinished : Done::kFailed;
            handOff(&done_[i]);
        });
    }
    // Waits for them; rethrows an exception of theirs.
    void wait() {
        tasks_.wait();
        for (const Done& done : done_) takeOver(&done);
    }
    Done done(std::size_t i) const { return done_[i]; }

private:
    oneapi::tbb::task_group tasks_;
    std::vector<Done> done_;
};

// The counts and labels of a source that does not keep them, gathered from
// its blocks in site order for the outputs of the whole tally.
class KeptTally {
public:
    explicit KeptTally(const std::vector<PopulationInfo>& populations) {
        for (const PopulationInfo& population : populations) {
            PopulationTally& kept = tally_.populations.emplace_back(population.label);
            kept.setIndividuals(population.individuals);
        }
    }
    // The whole tally's outputs (the report) name the alleles by their
    // bases: a record read by index is left out of them, and counted.
    void add(const SiteBlock& sites) {
        const auto keeps = [&](std::size_t s) { return sites.variants.empty() || !sites.variants[s].byIndex; };
        counts_.resize(sites.count);
        const std::size_t first = tally_.nSites;
        std::size_t kept = 0;
        for (std::size_t s = 0; s < sites.count; ++s) {
            if (keeps(s)) labels_.push_back(sites.labels[s]);
            kept += keeps(s) ? 1 : 0;
        }
        for (std::size_t p = 0; p < tally_.populations.size(); ++p) {
            sites.tally->populations[p].blockCounts(sites.firstInTally, sites.count, counts_.data());
            if (kept != sites.count) {
                std::size_t to = 0;
                for (std::size_t s = 0; s < sites.count; ++s) {
                    if (keeps(s)) counts_[to++] = counts_[s];
                }
            }
            tally_.populations[p].setSites(first, kept, counts_.data());
        }
        tally_.nSites = first + kept;
        leftOut_ += sites.count - kept;
    }
    // After the last block: the capacity grown past the last site given back.
    void close() {
        for (PopulationTally& population : tally_.populations) population.shrinkTo(tally_.nSites);
    }
    const Tally& tally() const { return tally_; }
    const std::vector<std::int64_t>& labels() const { return labels_; }
    std::size_t leftOut() const { return leftOut_; }

private:
    Tally tally_;
    std::size_t leftOut_ = 0;
    std::vector<std::int64_t> labels_;
    std::vector<GenotypeCounts> counts_;  // a block's counts on their way in
};

}  // namespace

std::size_t usableCores() {
    const int cores = oneapi::tbb::info::default_concurrency();  // honours the affinity mask
    return cores > 0 ? static_cast<std::size_t>(cores) : 1;
}

std::size_t threadsFor(std::size_t requested) { return requested != 0 ? requested : usableCores(); }

namespace {

// The outputs by kind, at their numbers among the run's outputs.
struct SortedSinks {
    std::vector<BlockSink*> blocks;
    std::vector<TallySink*> tallies;
    bool anyBlock = false;
    bool anyTally = false;
};

SortedSinks sortSinks(const std::vector<PipelineOutput>& outputs) {
    SortedSinks sinks{std::vector<BlockSink*>(outputs.size(), nullptr), std::vector<TallySink*>(outputs.size(), nullptr)};
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (BlockSink* const* sink = std::get_if<BlockSink*>(&outputs[i])) {
            sinks.blocks[i] = *sink;
            sinks.anyBlock = true;
        } else {
            sinks.tallies[i] = std::get<TallySink*>(outputs[i]);
            sinks.anyTally = true;
        }
    }
    return sinks;
}

// What every output is told of the run, once the source is open; the
// progress line learns the populations, and the sites of a source read
// whole when opened.
RunInfo describeRun(const GenotypeSource& source, const AnalysisOptions& options, std::size_t threads) {
    RunProgress* const progress = options.progress;
    if (progress != nullptr) {
        progress->populations.store(source.populations().size(), std::memory_order_relaxed);
        if (source.wholeTally() != nullptr) {
            progress->knowAll(source.wholeTally()->nSites);
            progress->enter(RunPhase::kAnalysing);
        }
    }
    RunInfo info;
    info.title = options.title ? *options.title + "\n" : source.title();
    info.populations = &source.populations();
    info.variants = source.describesVariants();
    info.basis = source.basis();
    info.threads = threads;
    info.progress = progress;
    info.variantHeader = source.variantHeader();
    info.indexedContigs = source.indexedContigs();
    return info;
}

// The pass over the blocks: fetched in order, decoded, analysed and
// formatted on any thread, and written in order. The first failure in site
// order is the one reported; no block after it is written.
struct BlockPass {
    GenotypeSource& source;
    const SortedSinks& sinks;
    const AnalysisOptions& options;
    std::size_t threads;
    std::optional<KeptTally>& kept;
    AnalysisOutcome& outcome;
    // A source read whole when opened knows its sites from the start; one
    // read block by block is still reading until its last block is fetched.
    bool whole = source.wholeTally() != nullptr;
    std::atomic<bool> stop = false;  // set by the last stage, read by the first

    bool abandoned() const { return options.progress != nullptr && options.progress->isAbandoned(); }

    // The first stage: in order, on one thread. False at the end of the input.
    bool fetchInto(BlockWork& work) {
        work.error.reset();
        work.chunk = source.fetch(work.error);
        if (!work.chunk && !work.error) {
            if (options.progress != nullptr) {
                options.progress->knowAll();
                options.progress->enter(RunPhase::kAnalysing);
            }
            return false;
        }
        if (work.error) stop = true;
        return true;
    }

    // The middle stage: on any thread, several blocks at once.
    void analyse(BlockWork& work) const {
        if (work.error || abandoned()) return;
        work.error = source.decode(*work.chunk, work.sites);
        if (work.error) return;
        work.genotyped = anyGenotyped(work.sites);
        if (options.progress != nullptr && !whole) options.progress->addKnown(work.sites.count);
        if (sinks.anyBlock) {
            computeBlockStats(*work.sites.tally, work.sites.firstInTally, work.sites.count, work.stats);
            computeBlockTailsAndComponents(work.stats);
            if (options.exactTests) {
                computeBlockExactTests(work.sites.labels.data(), options.exact, work.stats, threads > 1, options.progress);
            }
        }
        const AnalysedBlock block{0, &work.sites, &work.stats};
        for (std::size_t i = 0; i < sinks.blocks.size(); ++i) {
            if (sinks.blocks[i] == nullptr) continue;
            if (work.parts[i]) {
                sinks.blocks[i]->formatPart(block, *work.parts[i]);
                continue;
            }
            work.texts[i].clear();
            sinks.blocks[i]->format(block, work.texts[i]);
        }
    }

    // The last stage: in site order, on one thread.
    void consume(BlockWork& work) {
        if (!outcome.ok()) return;
        if (abandoned()) {  // the block may not have been analysed
            stop = true;
            return;
        }
        if (work.error) {
            outcome.inputError = std::move(work.error);
            stop = true;
            return;
        }
        if (auto error = source.inSiteOrder(*work.chunk, work.sites)) {
            outcome.inputError = std::move(error);
            stop = true;
            return;
        }
        const AnalysedBlock block{outcome.nSites, &work.sites, &work.stats};
        for (std::size_t i = 0; i < sinks.blocks.size(); ++i) {
            if (sinks.blocks[i] != nullptr && !(work.parts[i] ? sinks.blocks[i]->writePart(block, *work.parts[i])
                                                              : sinks.blocks[i]->write(block, work.texts[i]))) {
                if (std::optional<InputError> fault = sinks.blocks[i]->inputFault()) {
                    outcome.inputError = std::move(fault);
                } else {
                    outcome.failedOutput = i;
                }
                stop = true;
                return;
            }
        }
        if (kept) kept->add(work.sites);
        outcome.nSites += work.sites.count;
        if (options.progress != nullptr) options.progress->addAnalysed(work.sites.count);
        outcome.genotyped = outcome.genotyped || work.genotyped;
        work.chunk.reset();
    }

    void run() {
        const std::size_t tokens = threads <= 1 ? 1 : threads * kBlocksPerThread;
        std::vector<std::unique_ptr<BlockWork>> pool;
        for (std::size_t t = 0; t < tokens; ++t) {
            auto work = std::make_unique<BlockWork>();
            for (std::size_t i = 0; i < sinks.blocks.size(); ++i) {
                work->parts.push_back(sinks.blocks[i] != nullptr ? sinks.blocks[i]->newPart() : nullptr);
                work->texts.emplace_back(work->parts.back() ? 1 : 1 << 12);
            }
            pool.push_back(std::move(work));
        }
        runBlocksInOrder(
            pool, threads, [this](BlockWork& work) { return !stop && !abandoned() && fetchInto(work); },
            [this](BlockWork& work) { analyse(work); }, [this](BlockWork& work) { consume(work); });
    }
};

}  // namespace

AnalysisOutcome runAnalysis(GenotypeSource& source, const std::vector<PipelineOutput>& outputs,
                            const AnalysisOptions& options) {
    const std::size_t threads = threadsFor(options.threads);
    // One thread runs on the caller's alone: no thread pool is started.
    // The workers are joined, on every way out, while the limit still holds:
    // lifted first, it would have the pool wake a worker for every core.
    std::optional<oneapi::tbb::global_control> limit;
    std::optional<JoinedWorkers> workers;
    if (threads > 1) {
        limit.emplace(oneapi::tbb::global_control::max_allowed_parallelism, threads);
        workers.emplace();
    }
    AnalysisOutcome outcome;
    // An output that writes back the records read has the source keep them
    // with each block.
    for (const PipelineOutput& output : outputs) {
        if (BlockSink* const* sink = std::get_if<BlockSink*>(&output); sink != nullptr && (*sink)->wantsRecords()) {
            source.setKeepRecords(true);
        }
    }
    if (auto error = source.open()) {
        outcome.inputError = std::move(error);
        return outcome;
    }
    if (options.opened) options.opened();
    const RunInfo info = describeRun(source, options, threads);
    const SortedSinks sinks = sortSinks(outputs);
    for (std::size_t i = 0; i < sinks.blocks.size(); ++i) {
        if (sinks.blocks[i] == nullptr) continue;
        sinks.blocks[i]->begin(info);
        if (std::string refusal = sinks.blocks[i]->refusal(); !refusal.empty()) {
            outcome.refusedOutput = i;
            outcome.refusal = std::move(refusal);
            return outcome;
        }
    }
    // The blocks are analysed for the outputs that print them; their counts
    // are kept only for an output of the whole tally of a source that does
    // not hold it.
    if (options.progress != nullptr) options.progress->writesRows.store(sinks.anyTally, std::memory_order_relaxed);
    std::optional<KeptTally> kept;
    if (sinks.anyTally && source.wholeTally() == nullptr) kept.emplace(source.populations());
    // An output of a whole tally the source holds from the start runs beside
    // the blocks: its own pass over the sites overlaps theirs. On one
    // thread, in turn after them, as the outputs come.
    FinishesApart apart(outputs.size());
    if (threads > 1 && !kept) {
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            if (sinks.tallies[i] != nullptr)
                apart.start(i, *sinks.tallies[i], info, *source.wholeTally(), *source.wholeLabels());
        }
    }
    BlockPass{source, sinks, options, threads, kept, outcome}.run();
    if (!outcome.ok() || (options.progress != nullptr && options.progress->isAbandoned())) return outcome;
    if (options.progress != nullptr) options.progress->enter(RunPhase::kWriting);
    apart.wait();
    if (kept) {
        kept->close();
        outcome.leftOutOfTally = kept->leftOut();
    }
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        bool ok = true;
        if (sinks.blocks[i] != nullptr) {
            ok = sinks.blocks[i]->finish();
        } else if (apart.done(i) == FinishesApart::Done::kNotApart) {
            ok = kept ? sinks.tallies[i]->write(info, kept->tally(), kept->labels())
                      : sinks.tallies[i]->write(info, *source.wholeTally(), *source.wholeLabels());
        } else {
            ok = apart.done(i) == FinishesApart::Done::kFinished;
        }
        if (!ok) {
            outcome.failedOutput = i;
            return outcome;
        }
    }
    return outcome;
}

}  // namespace nuvex
