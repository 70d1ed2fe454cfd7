#pragma once
// One line on standard error, redrawn in place while a large input is read:
// the bytes read of the total, the rate and the phase. Shown only when
// standard error is a terminal; erased when the run ends.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace nuvex {

// Inputs smaller than this finish before a progress line would help.
inline constexpr std::uint64_t kProgressMinBytes = std::uint64_t{64} << 20;

class Progress {
public:
    // Starts the line for `inputPath` when `enabled`, standard error is a
    // terminal and the input is a file of at least kProgressMinBytes.
    Progress(const std::string& inputPath, bool enabled);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void setPhase(const char* phase) { phase_.store(phase); }

private:
    void run();
    std::uint64_t position() const;

    std::string path_;
    std::uint64_t total_ = 0;
    std::atomic<const char*> phase_{"reading"};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace nuvex
