#include "driver/compressed_output.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/tbx.h>
#include <htslib/thread_pool.h>

namespace nuvex {

CompressionThreads::CompressionThreads(unsigned threads) {
    if (threads > 1) pool_ = hts_tpool_init(static_cast<int>(threads));
}

CompressionThreads::~CompressionThreads() {
    if (pool_ != nullptr) hts_tpool_destroy(pool_);
}

bool namesCompressedOutput(std::string_view name) { return name.size() > 3 && name.substr(name.size() - 3) == ".gz"; }

std::unique_ptr<BgzfTextOutput> BgzfTextOutput::open(OutputFile& file, int level, const CompressionThreads& threads,
                                                     std::string& error) {
    // BGZF closes what it writes to; the output file keeps its own
    // descriptor, to finish and rename as any other.
    const int fd = ::dup(file.descriptor());
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    char mode[3] = {'w', level < 0 ? '\0' : static_cast<char>('0' + level), '\0'};
    hFILE* raw = hdopen(fd, "w");
    if (raw == nullptr) {
        error = std::strerror(errno);
        ::close(fd);
        return nullptr;
    }
    BGZF* stream = bgzf_hopen(raw, mode);
    if (stream == nullptr) {
        error = "cannot start the compression";
        hclose_abruptly(raw);
        return nullptr;
    }
    std::unique_ptr<BgzfTextOutput> out(new BgzfTextOutput(stream));
    // Blocks in flight per output: htslib's default (two a thread) keeps
    // the pool waiting on the writer that puts the blocks out in order, at
    // a third of its threads' work at bgzip's level; eight a thread keep it
    // busy, for 128 KB of buffers each (8 MB an output at 8 threads).
    const int inFlight = threads.pool() != nullptr ? 8 * hts_tpool_size(threads.pool()) : 0;
    if (threads.pool() != nullptr && bgzf_thread_pool(stream, threads.pool(), inFlight) != 0) {
        error = "cannot start the compression threads";
        return nullptr;
    }
    return out;
}

BgzfTextOutput::~BgzfTextOutput() {
    // An output given up on: what it wrote is removed with its file.
    if (stream_ != nullptr) (void)bgzf_close(stream_);
}

bool BgzfTextOutput::failed(int error) {
    ok_ = false;
    reason_ = error != 0 ? std::strerror(error) : "the compressed stream could not be written";
    return false;
}

bool BgzfTextOutput::write(std::string_view text) {
    if (!ok_) return false;
    errno = 0;
    if (bgzf_write(stream_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return failed(errno);
    return true;
}

bool BgzfTextOutput::close() {
    if (stream_ == nullptr) return ok_;
    errno = 0;
    const int closed = bgzf_close(stream_);
    stream_ = nullptr;
    if (!ok_) return false;
    if (closed != 0) return failed(errno);
    return true;
}

std::string indexCompressedTable(const OutputFile& table, const OutputFile& index, unsigned threads) {
    if (table.kind() != OutputKind::kRegular || index.kind() != OutputKind::kRegular) {
        return "an index is built only for a table written to a regular file";
    }
    // Sequence name, position (1-based; the interval is that base), no
    // comment character of its own, and the header line left out.
    const tbx_conf_t conf{TBX_GENERIC, 1, 2, 0, '#', 1};
    constexpr int kCsiMinShift = 14;  // bins of 16 kb at the finest, as tabix --csi
    const int built = tbx_index_build3(table.temporaryPath().c_str(), index.temporaryPath().c_str(), kCsiMinShift,
                                       static_cast<int>(threads > 1 ? threads : 0), &conf);
    if (built == 0) return {};
    return "cannot build its tabix index (are the sites sorted by chromosome and position, each chromosome in one run?)";
}

}  // namespace nuvex
