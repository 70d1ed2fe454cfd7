#include "stats/analysis.h"

#include <atomic>
#include <new>
#include <optional>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>

#include "core/ordered_blocks.h"
#include "format/text_buffer.h"

namespace nuvex {

namespace {

// One block on its way through the pipeline.
struct BlockWork {
    std::unique_ptr<SourceChunk> chunk;
    SiteBlock sites;
    BlockStats stats;
    std::vector<TextBuffer> texts;
    std::optional<InputError> error;
};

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

}  // namespace

std::size_t threadsFor(std::size_t requested) {
    if (requested != 0) return requested;
    const int cores = oneapi::tbb::info::default_concurrency();  // honours the affinity mask
    return cores > 0 ? static_cast<std::size_t>(cores) : 1;
}

AnalysisOutcome runAnalysis(GenotypeSource& source, const std::vector<OutputSink*>& outputs,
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
    source.setReadThreads(threads);
    if (auto error = source.open()) {
        outcome.inputError = std::move(error);
        return outcome;
    }
    if (options.opened) options.opened();
    RunInfo info;
    info.title = options.title ? *options.title + "\n" : source.title();
    info.populations = &source.populations();
    info.variants = source.describesVariants();
    info.wholeTally = source.wholeTally();
    info.wholeLabels = source.wholeLabels();
    info.threads = threads;

    bool needStats = false;
    for (OutputSink* output : outputs) {
        output->begin(info);
        needStats = needStats || output->needsBlockStats(info);
    }

    // Blocks are fetched in order, decoded, analysed and formatted on any
    // thread, and written in order. The first failure in site order is the
    // one reported; no block after it is written.
    const std::size_t tokens = threads <= 1 ? 1 : threads * kBlocksPerThread;
    std::vector<std::unique_ptr<BlockWork>> pool;
    for (std::size_t t = 0; t < tokens; ++t) {
        auto work = std::make_unique<BlockWork>();
        for (std::size_t i = 0; i < outputs.size(); ++i) work->texts.emplace_back(1 << 12);
        pool.push_back(std::move(work));
    }
    std::atomic<bool> stop = false;  // set by the last stage, read by the first

    // The first stage: in order, on one thread. False at the end of the input.
    const auto fetchInto = [&](BlockWork& work) {
        work.error.reset();
        work.chunk = source.fetch(work.error);
        if (!work.chunk && !work.error) return false;
        if (work.error) stop = true;
        return true;
    };
    // The middle stage: on any thread, several blocks at once.
    const auto analyse = [&](BlockWork& work) {
        if (work.error) return;
        work.error = source.decode(*work.chunk, work.sites);
        if (work.error) return;
        if (needStats) {
            computeBlockStats(*work.sites.tally, work.sites.firstInTally, work.sites.count, work.stats);
            if (options.exactTests) computeBlockExactTests(work.sites.labels.data(), options.exact, work.stats, threads > 1);
        }
        const AnalysedBlock block{0, &work.sites, needStats ? &work.stats : nullptr};
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            work.texts[i].clear();
            outputs[i]->format(block, work.texts[i]);
        }
    };
    // The last stage: in site order, on one thread.
    const auto consume = [&](BlockWork& work) {
        if (!outcome.ok()) return;
        if (work.error) {
            outcome.inputError = std::move(work.error);
            stop = true;
            return;
        }
        const AnalysedBlock block{outcome.nSites, &work.sites, needStats ? &work.stats : nullptr};
        for (std::size_t i = 0; i < outputs.size(); ++i) {
            if (!outputs[i]->write(block, work.texts[i])) {
                outcome.failedOutput = i;
                stop = true;
                return;
            }
        }
        outcome.nSites += work.sites.count;
        work.chunk.reset();
    };

    runBlocksInOrder(
        pool, threads, [&](BlockWork& work) { return !stop && fetchInto(work); }, analyse, consume);
    if (!outcome.ok()) return outcome;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (!outputs[i]->finish()) {
            outcome.failedOutput = i;
            return outcome;
        }
    }
    return outcome;
}

}  // namespace nuvex
