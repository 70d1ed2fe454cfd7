#pragma once
// Lines of an htslib stream (a BGZF or gzip one, or plain bytes), read in
// large blocks and split with memchr: far faster on long lines than htslib's
// byte-at-a-time getline. A line longer than the block grows it.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include <htslib/bgzf.h>
#include <htslib/hfile.h>

namespace nuvex {

class LineBlocks {
public:
    // Reads from `file`, which stays the caller's; bytes the caller has
    // already taken from it (a header) are not seen again.
    explicit LineBlocks(BGZF* file) : bgzf_(file) {}
    explicit LineBlocks(hFILE* file) : plain_(file) {}

    // The next line without its '\n' (the last line may lack one). The view
    // is valid until the next call. False at the end or after a failed read.
    bool next(std::string_view& line);
    // A read failed: the compressed data is corrupt or truncated, or the
    // device failed.
    bool failed() const { return failed_; }
    // The bytes of the file taken so far (compressed bytes of a compressed
    // one), a block ahead of the lines handed out.
    std::uint64_t bytesTaken() const;

    // Lines longer than `bytes` (without the '\n') are not read: next()
    // stops there, and tooLong() says why. The block then grows no further
    // than such a line needs to be seen.
    void setLongestLine(std::size_t bytes) { longest_ = bytes; }
    bool tooLong() const { return tooLong_; }

private:
    ssize_t readBgzf(char* into, std::size_t room);

    static constexpr std::size_t kReadBytes = std::size_t{1} << 20;
    BGZF* bgzf_ = nullptr;
    hFILE* plain_ = nullptr;
    // Lines are handed out of block_[at_, end_).
    std::vector<char> block_;
    std::size_t at_ = 0;
    std::size_t end_ = 0;
    bool ended_ = false;
    bool failed_ = false;
    bool readFailed_ = false;  // a failed BGZF read, reported once what came before it is out
    std::size_t longest_ = std::numeric_limits<std::size_t>::max();
    bool tooLong_ = false;
};

}  // namespace nuvex
