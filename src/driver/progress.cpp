#include "driver/progress.h"

#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace nuvex {

namespace {

std::string megabytes(std::uint64_t bytes) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
    return text;
}

// The line for `done` of `total` bytes after `seconds`.
std::string progressLine(std::uint64_t done, std::uint64_t total, double seconds, const char* phase) {
    const double rate = seconds > 0.0 ? static_cast<double>(done) / seconds / 1e6 : 0.0;
    char text[160];
    std::snprintf(text, sizeof text, "nuvex: %s: %s of %s (%.0f%%), %.0f MB/s", phase, megabytes(done).c_str(),
                  megabytes(total).c_str(), total != 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 0.0,
                  rate);
    return text;
}

}  // namespace

Progress::Progress(const std::string& inputPath, bool enabled) {
    if (!enabled || inputPath == "-" || ::isatty(2) != 1) return;
    struct stat st {};
    if (::stat(inputPath.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    if (static_cast<std::uint64_t>(st.st_size) < kProgressMinBytes) return;
    char* resolved = ::realpath(inputPath.c_str(), nullptr);
    if (resolved == nullptr) return;
    path_ = resolved;
    std::free(resolved);
    total_ = static_cast<std::uint64_t>(st.st_size);
    thread_ = std::thread([this] { run(); });
}

Progress::~Progress() {
    if (!thread_.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
    std::fputs("\r\033[K", stderr);  // the line is erased
    std::fflush(stderr);
}

// The offset of the descriptor this process reads the input through, from
// /proc: the readers need no hook for it.
std::uint64_t Progress::position() const {
    DIR* fds = ::opendir("/proc/self/fd");
    if (fds == nullptr) return 0;
    std::uint64_t best = 0;
    while (const dirent* entry = ::readdir(fds)) {
        const std::string fd = entry->d_name;
        if (fd == "." || fd == "..") continue;
        char target[4096];
        const ssize_t length = ::readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
        if (length <= 0 || std::string(target, static_cast<std::size_t>(length)) != path_) continue;
        std::ifstream info("/proc/self/fdinfo/" + fd);
        std::string key;
        std::uint64_t value = 0;
        while (info >> key >> value) {
            if (key == "pos:") best = std::max(best, value);
        }
    }
    ::closedir(fds);
    return best;
}

void Progress::run() {
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stop_; })) {
        const std::uint64_t done = std::min(position(), total_);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "\r\033[K%s", progressLine(done, total_, seconds, phase_.load()).c_str());
        std::fflush(stderr);
    }
}

}  // namespace nuvex
