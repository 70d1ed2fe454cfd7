#pragma once
// How far a run has come, for the progress line on a terminal. Each stage
// sets what it knows as it goes (the input's reader the bytes it has read,
// the pipeline the phase and the sites), and the line's own thread reads it
// at any time. Every member is an atomic used relaxed: an update costs one
// store or one add, and no output of the run depends on what the line shows.

#include <atomic>
#include <cstdint>

namespace nuvex {

enum class RunPhase : std::uint8_t {
    kReading,    // the input is read (a source read whole when opened, or one streamed block by block)
    kAnalysing,  // every site is known; the blocks are analysed and written
    kWriting,    // the outputs of the whole tally are written, the others finished
    kBootstrap,  // the summary's bootstrap replicates are drawn, once every site is in
};

struct RunProgress {
    std::atomic<RunPhase> phase{RunPhase::kReading};
    // Bytes of the input read so far (of a compressed input: compressed
    // bytes), and its size when it is a file (0: not known).
    std::atomic<std::uint64_t> bytesRead{0};
    std::atomic<std::uint64_t> bytesTotal{0};
    // Sites read so far, and whether that is all of them.
    std::atomic<std::uint64_t> sitesKnown{0};
    std::atomic<bool> allSitesKnown{false};
    // Sites analysed and written by the outputs of the blocks, in site order.
    std::atomic<std::uint64_t> sitesAnalysed{0};
    // Population-site rows written by an output of the whole tally (the
    // report), of populations x sites.
    std::atomic<std::uint64_t> rowsWritten{0};
    std::atomic<std::uint64_t> populations{0};
    std::atomic<bool> writesRows{false};  // the run has such an output
    // Population-sites whose exact test is done, in any order, on any
    // thread: a few slow sites (long exact tests) move the line before their
    // block is written.
    std::atomic<std::uint64_t> popSitesTested{0};
    // The summary's bootstrap: replicates done of those asked for.
    std::atomic<std::uint64_t> replicatesDone{0};
    std::atomic<std::uint64_t> replicatesTotal{0};
    // The front end has given the run up (Ctrl-C in Python): no block is
    // fetched or analysed after it is set, and the run ends as soon as the
    // blocks already being analysed are.
    std::atomic<bool> abandoned{false};

    void enter(RunPhase next) { phase.store(next, std::memory_order_relaxed); }
    void readTo(std::uint64_t offset) { bytesRead.store(offset, std::memory_order_relaxed); }
    void addRead(std::uint64_t bytes) { bytesRead.fetch_add(bytes, std::memory_order_relaxed); }
    void addKnown(std::uint64_t sites) { sitesKnown.fetch_add(sites, std::memory_order_relaxed); }
    // Every site is read: `sites` of them, or for a source read block by
    // block those its last blocks add as they are decoded.
    void knowAll(std::uint64_t sites) {
        sitesKnown.store(sites, std::memory_order_relaxed);
        knowAll();
    }
    void knowAll() { allSitesKnown.store(true, std::memory_order_relaxed); }
    void addAnalysed(std::uint64_t sites) { sitesAnalysed.fetch_add(sites, std::memory_order_relaxed); }
    void addRows(std::uint64_t rows) { rowsWritten.fetch_add(rows, std::memory_order_relaxed); }
    void addTested(std::uint64_t popSites) { popSitesTested.fetch_add(popSites, std::memory_order_relaxed); }
    void startBootstrap(std::uint64_t replicates) {
        replicatesDone.store(0, std::memory_order_relaxed);
        replicatesTotal.store(replicates, std::memory_order_relaxed);
        enter(RunPhase::kBootstrap);
    }
    void addReplicates(std::uint64_t done) { replicatesDone.fetch_add(done, std::memory_order_relaxed); }
    void abandon() { abandoned.store(true, std::memory_order_relaxed); }
    bool isAbandoned() const { return abandoned.load(std::memory_order_relaxed); }
};

}  // namespace nuvex
