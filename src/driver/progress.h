#pragma once
// One line on standard error, redrawn in place while a run goes on: the
// phase running and its own measure. While the input is read, the bytes
// read of the file's size (of a compressed input, its compressed bytes),
// without a size for standard input or a pipe; while the sites are analysed
// and the outputs written, the sites done of the sites known; while the
// summary's bootstrap runs, its replicates done of those asked. Drawn only on
// a terminal, from a second on, a few times a second, and erased when the
// run ends, before anything else is said there.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "core/run_progress.h"

namespace nuvex {

// The state of a run at one moment, as the line shows it.
struct ProgressView {
    RunPhase phase = RunPhase::kReading;
    std::uint64_t bytesRead = 0;
    std::uint64_t bytesTotal = 0;  // 0: not known
    std::uint64_t sitesKnown = 0;
    bool allSitesKnown = false;
    std::uint64_t sitesDone = 0;       // analysing: analysed or tested; writing: written
    double seconds = 0.0;              // since the run started
    std::uint64_t replicatesDone = 0;  // the summary's bootstrap
    std::uint64_t replicatesTotal = 0;
};

// The view of `progress` now, `seconds` into the run.
ProgressView viewOf(const RunProgress& progress, double seconds);

// The line for a view, without the carriage return that redraws it:
// "nuvex: reading: 12.3 MB of 67.1 MB (18%), 45.0 MB/s",
// "nuvex: reading: 12.3 MB, 45.0 MB/s, 1200 sites, 900 analysed" (a pipe, a
// VCF, analysed as it is read),
// "nuvex: analysing: 1200 of 5000 sites (24%)",
// "nuvex: bootstrap: 300 of 1000 replicates (30%)".
std::string progressLine(const ProgressView& view);

// What decides whether the line is drawn.
struct ProgressSetting {
    bool wanted = false;                // the command line (not the dialog) and no --quiet
    bool errorIsTerminal = false;       // standard error is a terminal
    bool outputOnThatTerminal = false;  // an output of the run is written to that same terminal
};

// A report written to the terminal the line is drawn on would start on the
// line and lose its last line to the erase: the line is drawn only where
// no output goes.
bool drawsProgress(const ProgressSetting& setting);

// Whether descriptors `a` and `b` are the same terminal.
bool sameTerminal(int a, int b);

// For a handler that ends the process (a signal, a failure): erases the
// line if one is drawn, and keeps any from being drawn after. Safe in a
// signal handler on any thread.
void eraseProgressLineToExit() noexcept;

// The line's own thread, drawing `progress` on `descriptor` while it lives.
class ProgressLine {
public:
    // The line waits this long before it is first drawn: a shorter run
    // shows nothing.
    static constexpr std::chrono::milliseconds kFirstDraw{1000};
    static constexpr std::chrono::milliseconds kRedraw{250};

    ProgressLine(const RunProgress& progress, int descriptor, bool draw);
    // Erases the line, if it was drawn.
    ~ProgressLine();
    ProgressLine(const ProgressLine&) = delete;
    ProgressLine& operator=(const ProgressLine&) = delete;

private:
    void run();

    const RunProgress& progress_;
    int descriptor_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace nuvex
