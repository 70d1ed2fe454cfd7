#include "driver/compressed_output.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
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

namespace {

// One BGZF block of a compressed file: where it starts in the file and in
// the text, and how much text it holds.
struct CompressedBlock {
    std::uint64_t address = 0;
    std::uint64_t start = 0;
    std::uint32_t size = 0;
};

std::uint32_t littleEndian(const unsigned char* bytes, int n) {
    std::uint32_t value = 0;
    for (int i = n - 1; i >= 0; --i) value = (value << 8) | bytes[i];
    return value;
}

// The blocks of the BGZF file open at `fd`, as htslib writes them: each a
// gzip member whose only extra field gives its size, its trailer the size
// of its text, the last one the empty end-of-file block. Their headers and
// trailers are read, the data left compressed. Empty with `error` set when
// the file is laid out otherwise.
std::vector<CompressedBlock> compressedBlocks(int fd, std::string& error) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        error = std::strerror(errno);
        return {};
    }
    const auto fileSize = static_cast<std::uint64_t>(st.st_size);
    constexpr std::size_t kHeader = 18, kTrailer = 8;
    static constexpr unsigned char kMagic[] = {31, 139, 8, 4};
    static constexpr unsigned char kExtra[] = {6, 0, 'B', 'C', 2, 0};
    std::vector<CompressedBlock> blocks;
    std::uint64_t address = 0, start = 0;
    while (address < fileSize) {
        unsigned char header[kHeader];
        const auto at = static_cast<off_t>(address);
        if (fileSize - address < kHeader + kTrailer || ::pread(fd, header, kHeader, at) != kHeader ||
            std::memcmp(header, kMagic, sizeof kMagic) != 0 || std::memcmp(header + 10, kExtra, sizeof kExtra) != 0) {
            error = "its compressed file holds no BGZF block at byte " + std::to_string(address);
            return {};
        }
        const std::uint64_t length = littleEndian(header + 16, 2) + 1;
        unsigned char trailer[4];
        if (length < kHeader + kTrailer || length > fileSize - address ||
            ::pread(fd, trailer, 4, static_cast<off_t>(address + length - 4)) != 4 || littleEndian(trailer, 4) > (1u << 16)) {
            error = "its compressed file's BGZF block at byte " + std::to_string(address) + " is cut short or malformed";
            return {};
        }
        blocks.push_back({address, start, littleEndian(trailer, 4)});
        start += blocks.back().size;
        address += length;
    }
    if (blocks.empty() || blocks.back().size != 0) {
        error = "its compressed file does not end with the end-of-file block";
        return {};
    }
    return blocks;
}

// Maps offsets in the text, taken in increasing order, to virtual offsets
// in the compressed file (the block's address, shifted 16 bits, and the
// offset within its text), as htslib tells them while reading: an offset at
// the very end of a block's text is the start of the next block.
class VirtualOffsets {
public:
    explicit VirtualOffsets(const std::vector<CompressedBlock>& blocks) : blocks_(blocks) {}

    std::uint64_t operator()(std::uint64_t offset) {
        while (at_ + 1 < blocks_.size() && offset >= blocks_[at_].start + blocks_[at_].size) ++at_;
        const CompressedBlock& block = blocks_[at_];
        return block.address << 16 | (offset - block.start);
    }

private:
    const std::vector<CompressedBlock>& blocks_;
    std::size_t at_ = 0;
};

// What tabix keeps beside the bins: its configuration (sequence name in
// column 1, position in column 2, no end column, '#' for comments, one
// header line) as seven 32-bit little-endian numbers, the last the length
// of the names that follow, each ended by a zero byte, by sequence number.
std::vector<std::uint8_t> tabixMeta(const std::vector<std::string>& contigs) {
    std::uint32_t namesLength = 0;
    for (const std::string& name : contigs) namesLength += static_cast<std::uint32_t>(name.size() + 1);
    const std::uint32_t fields[] = {TBX_GENERIC, 1, 2, 0, '#', 1, namesLength};
    std::vector<std::uint8_t> meta;
    for (const std::uint32_t field : fields) {
        for (int byte = 0; byte < 4; ++byte) meta.push_back(static_cast<std::uint8_t>(field >> (8 * byte)));
    }
    for (const std::string& name : contigs) {
        meta.insert(meta.end(), name.begin(), name.end());
        meta.push_back(0);
    }
    return meta;
}

struct IndexDeleter {
    void operator()(hts_idx_t* index) const { hts_idx_destroy(index); }
};

}  // namespace

std::string indexCompressedTable(const OutputFile& table, const SiteRows& rows, const OutputFile& index) {
    if (table.kind() != OutputKind::kRegular || index.kind() != OutputKind::kRegular) {
        return "an index is built only for a table written to a regular file";
    }
    std::string error;
    std::vector<CompressedBlock> blocks;
    {
        const int fd = ::open(table.temporaryPath().c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return "cannot read it back for its index: " + std::string(std::strerror(errno));
        blocks = compressedBlocks(fd, error);
        ::close(fd);
    }
    if (blocks.empty()) return "cannot build its tabix index: " + error;
    const std::vector<SiteRowsEntry>& sites = rows.sites();
    if (blocks.back().start != rows.size() || (!sites.empty() && sites.back().offset >= rows.size())) {
        return "cannot build its tabix index: its compressed file holds " + std::to_string(blocks.back().start) +
               " bytes of text, not the " + std::to_string(rows.size()) + " written";
    }
    // One entry a site, from its first row to where the next site's begin:
    // a query finds the same rows as with an entry a row, a site's rows
    // lying together at the same position.
    constexpr int kCsiMinShift = 14;  // bins of 16 kb at the finest, as tabix --csi
    constexpr int kLevels = (TBX_MAX_SHIFT - kCsiMinShift + 2) / 3;
    VirtualOffsets virtualOffset(blocks);
    const std::uint64_t firstRow = sites.empty() ? rows.size() : sites.front().offset;
    const std::unique_ptr<hts_idx_t, IndexDeleter> built(
        hts_idx_init(static_cast<int>(rows.contigs().size()), HTS_FMT_CSI, virtualOffset(firstRow), kCsiMinShift, kLevels));
    if (!built) throw std::bad_alloc();
    for (std::size_t s = 0; s < sites.size(); ++s) {
        const std::uint64_t end = s + 1 < sites.size() ? sites[s + 1].offset : rows.size();
        // The base at the position, 0-based; a position 0 as the first base, as tabix takes it.
        const hts_pos_t beg = std::max<hts_pos_t>(sites[s].pos - 1, 0);
        if (end < sites[s].offset ||
            hts_idx_push(built.get(), static_cast<int>(sites[s].contig), beg, beg + 1, virtualOffset(end), 1) != 0) {
            return "cannot build its tabix index (are the sites sorted by chromosome and position, each chromosome in "
                   "one run?)";
        }
    }
    if (hts_idx_finish(built.get(), virtualOffset(rows.size())) != 0) return "cannot build its tabix index";
    std::vector<std::uint8_t> meta = tabixMeta(rows.contigs());
    if (hts_idx_set_meta(built.get(), static_cast<std::uint32_t>(meta.size()), meta.data(), 1) != 0) {
        throw std::bad_alloc();
    }
    if (hts_idx_save_as(built.get(), table.temporaryPath().c_str(), index.temporaryPath().c_str(), HTS_FMT_CSI) != 0) {
        return "cannot write its tabix index";
    }
    return {};
}

std::string unsortedForIndex(const std::string& site) {
    return "its index needs the sites sorted by position within each chromosome, each chromosome in one run, and " + site +
           ": sort the input first (e.g. with bcftools sort), or leave --index out";
}

}  // namespace nuvex
