#include "input/line_blocks.h"

#include <algorithm>
#include <cstring>

#include "input/input_file.h"

namespace nuvex {

std::uint64_t LineBlocks::bytesTaken() const { return bgzf_ != nullptr ? bytesTakenBy(bgzf_) : bytesTakenBy(plain_); }

// Never past the end of the decompressed block at hand: a block that fails
// to decompress then loses nothing read before it, and the lines up to it
// are handed on before the failure is.
ssize_t LineBlocks::readBgzf(char* into, std::size_t room) {
    if (readFailed_) return -1;
    std::size_t got = 0;
    while (got < room) {
        const int inBlock = bgzf_->block_length - bgzf_->block_offset;
        // A byte only, when the next block is still to be read.
        const std::size_t want = inBlock > 0 ? std::min(room - got, static_cast<std::size_t>(inBlock)) : 1;
        const ssize_t n = bgzf_read(bgzf_, into + got, want);
        if (n < 0) {
            readFailed_ = true;
            break;
        }
        if (n == 0) break;  // the end of the stream
        got += static_cast<std::size_t>(n);
    }
    if (got == 0 && readFailed_) return -1;
    return static_cast<ssize_t>(got);
}

bool LineBlocks::next(std::string_view& line) {
    if (failed_ || tooLong_) return false;
    for (;;) {
        const char* start = block_.data() + at_;
        const std::size_t left = end_ - at_;
        const void* newline = left != 0 ? std::memchr(start, '\n', left) : nullptr;
        const std::size_t length =
            newline != nullptr ? static_cast<std::size_t>(static_cast<const char*>(newline) - start) : left;
        if (length > longest_) {
            tooLong_ = true;
            return false;
        }
        if (newline != nullptr) {
            line = std::string_view(start, length);
            at_ += length + 1;
            return true;
        }
        if (ended_) {
            if (left == 0) return false;
            line = std::string_view(start, left);
            at_ = end_;
            return true;
        }
        // Keep the partial line at the front and read more after it.
        if (left != 0) std::memmove(block_.data(), start, left);
        at_ = 0;
        end_ = left;
        if (block_.size() - end_ < kReadBytes) {
            // A line may reach its bound and one byte more, which shows it
            // too long: where doubling would reach the bound, the block grows
            // to that at once and no further.
            const std::size_t doubled = std::max(2 * block_.size(), end_ + kReadBytes);
            const bool nearBound = longest_ <= doubled;
            block_.resize(nearBound ? std::max(longest_ + 1 + kReadBytes, end_ + kReadBytes) : doubled);
        }
        char* const into = block_.data() + end_;
        const std::size_t room = block_.size() - end_;
        const ssize_t got = bgzf_ != nullptr ? readBgzf(into, room) : hread(plain_, into, room);
        if (got < 0) {
            failed_ = true;
            return false;
        }
        if (got == 0) ended_ = true;
        end_ += static_cast<std::size_t>(got);
    }
}

}  // namespace nuvex
