#include "driver/progress.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace nuvex {

namespace {

std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// "12 MB of 50 MB (24%)": the share rounded down, so that 100% means done.
std::string doneOf(const std::string& done, const std::string& total, std::uint64_t part, std::uint64_t whole) {
    char percent[16];
    std::snprintf(percent, sizeof percent, "%llu", static_cast<unsigned long long>(std::min(part, whole) * 100 / whole));
    return done + " of " + total + " (" + percent + "%)";
}

const char* phaseName(RunPhase phase) {
    switch (phase) {
        case RunPhase::kReading: return "reading";
        case RunPhase::kAnalysing: return "analysing";
        case RunPhase::kWriting: return "writing";
        case RunPhase::kBootstrap: return "bootstrap";
    }
    return "reading";
}

// Writes all of `text`, or gives up quietly: the line is no output of the run.
void writeAll(int descriptor, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(descriptor, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

constexpr std::string_view kErase = "\r\033[K";

// Where the line stands, for the handlers that end the run on a signal or a
// failure: they erase a line that is drawn, so that the shell's prompt or
// their own words do not start on it. Like the handlers' list of temporary
// files, this has to be process-wide, and it is lock-free: a handler may
// only look at an atomic and call write(2).
//
// Only the line's thread writes the line, and it never takes a signal, so
// a handler never runs in the middle of a write it would wait for. A
// handler marks the line stopped; a write under way finishes first (the
// handler waits for it), and none starts after.
enum LineState : int {
    kNoLine = 0,   // nothing drawn, or drawn and erased
    kLineWriting,  // the thread is writing (a draw or the erase)
    kLineDrawn,    // a line is on the terminal
    kLineStopped,  // a handler has taken the line: nothing more is written
    kLineWritten,  // stopped while a write was under way, which has ended
};
std::atomic<int> lineState{kNoLine};
std::atomic<int> lineDescriptor{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the handlers need a lock-free state");

// Writes `text` on the line's descriptor unless a handler has stopped the
// line; `drawn` is whether a line is left on the terminal after it.
void writeLine(std::string_view text, bool drawn) {
    int state = lineState.load(std::memory_order_acquire);
    do {
        if (state == kLineStopped || state == kLineWritten) return;
    } while (!lineState.compare_exchange_weak(state, kLineWriting, std::memory_order_acq_rel));
    writeAll(lineDescriptor.load(std::memory_order_relaxed), text);
    int writing = kLineWriting;
    if (!lineState.compare_exchange_strong(writing, drawn ? kLineDrawn : kNoLine, std::memory_order_acq_rel)) {
        lineState.store(kLineWritten, std::memory_order_release);  // a handler waits for this write
    }
}

// The line's thread takes no signal: those sent to the process go to the
// other threads, whose handlers may then wait for its write to end. The
// faults stay, as they belong to the thread that makes them.
void blockSignalsOnThisThread() {
    sigset_t set;
    sigfillset(&set);
    for (int fault : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) sigdelset(&set, fault);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace

void eraseProgressLineToExit() noexcept {
    const int before = lineState.exchange(kLineStopped, std::memory_order_acq_rel);
    if (before == kLineWriting) {
        while (lineState.load(std::memory_order_acquire) != kLineWritten) {}
    }
    if (before == kLineDrawn || before == kLineWriting) writeAll(lineDescriptor.load(std::memory_order_relaxed), kErase);
}

ProgressView viewOf(const RunProgress& progress, double seconds) {
    constexpr auto relaxed = std::memory_order_relaxed;
    ProgressView view;
    view.phase = progress.phase.load(relaxed);
    view.bytesRead = progress.bytesRead.load(relaxed);
    view.bytesTotal = progress.bytesTotal.load(relaxed);
    view.sitesKnown = progress.sitesKnown.load(relaxed);
    view.allSitesKnown = progress.allSitesKnown.load(relaxed);
    view.sitesDone = progress.sitesAnalysed.load(relaxed);
    // The sites written lag behind those whose tests are done, by up to a
    // block on each thread: a few slow sites show as they are tested, also
    // while a source read block by block is still being read (on one
    // thread, its last block is analysed before the end of the input is
    // met).
    const std::uint64_t populations = progress.populations.load(relaxed);
    if ((view.phase == RunPhase::kAnalysing || view.phase == RunPhase::kReading) && populations != 0) {
        std::uint64_t tested = progress.popSitesTested.load(relaxed) / populations;
        if (view.allSitesKnown || view.phase == RunPhase::kReading) tested = std::min(tested, view.sitesKnown);
        view.sitesDone = std::max(view.sitesDone, tested);
    }
    view.replicatesDone = progress.replicatesDone.load(relaxed);
    view.replicatesTotal = progress.replicatesTotal.load(relaxed);
    // An output of the whole tally writes a row per population and site;
    // the others have written every site they were given.
    if (view.phase == RunPhase::kWriting && progress.writesRows.load(relaxed)) {
        view.sitesDone = populations != 0 ? progress.rowsWritten.load(relaxed) / populations : 0;
    }
    view.seconds = seconds;
    return view;
}

std::string progressLine(const ProgressView& view) {
    std::string line = std::string("nuvex: ") + phaseName(view.phase) + ": ";
    if (view.phase == RunPhase::kReading) {
        const std::string read = megabytes(view.bytesRead);
        line += view.bytesTotal != 0 ? doneOf(read, megabytes(view.bytesTotal), view.bytesRead, view.bytesTotal) : read;
        char rate[48];
        std::snprintf(rate, sizeof rate, ", %.1f MB/s",
                      view.seconds > 0.0 ? static_cast<double>(view.bytesRead) / view.seconds / 1e6 : 0.0);
        line += rate;
        // A source read block by block knows its sites as it goes.
        if (view.sitesKnown != 0) line += ", " + std::to_string(view.sitesKnown) + " sites";
        if (view.sitesDone != 0) line += ", " + std::to_string(view.sitesDone) + " analysed";
        return line;
    }
    if (view.phase == RunPhase::kBootstrap) {
        const std::string done = std::to_string(view.replicatesDone);
        if (view.replicatesTotal == 0) return line + done + " replicates";
        return line +
               doneOf(done, std::to_string(view.replicatesTotal) + " replicates", view.replicatesDone, view.replicatesTotal);
    }
    const std::string done = std::to_string(view.sitesDone);
    if (!view.allSitesKnown || view.sitesKnown == 0) return line + done + " sites";
    return line + doneOf(done, std::to_string(view.sitesKnown) + " sites", view.sitesDone, view.sitesKnown);
}

bool drawsProgress(const ProgressSetting& setting) {
    return setting.wanted && setting.errorIsTerminal && !setting.outputOnThatTerminal;
}

bool sameTerminal(int a, int b) {
    if (::isatty(a) != 1 || ::isatty(b) != 1) return false;
    struct stat first {};
    struct stat second {};
    return ::fstat(a, &first) == 0 && ::fstat(b, &second) == 0 && first.st_rdev == second.st_rdev;
}

ProgressLine::ProgressLine(const RunProgress& progress, int descriptor, bool draw)
    : progress_(progress), descriptor_(descriptor) {
    if (draw) thread_ = std::thread([this] { run(); });
}

ProgressLine::~ProgressLine() {
    if (!thread_.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void ProgressLine::run() {
    blockSignalsOnThisThread();
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    if (wake_.wait_for(lock, kFirstDraw, [this] { return stop_; })) return;
    lineDescriptor.store(descriptor_, std::memory_order_relaxed);
    do {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        writeLine(std::string(kErase) + progressLine(viewOf(progress_, seconds)), true);
    } while (!wake_.wait_for(lock, kRedraw, [this] { return stop_; }));
    writeLine(kErase, false);
}

}  // namespace nuvex
