#pragma once
// The sample file's bytes, read from a stream in large blocks and parsed in
// place: lines, white-space separated tokens, and sequences tallied as they
// stream past without being copied.

#include <array>
#include <cstddef>
#include <istream>
#include <memory>
#include <string>

#include "input/sequence_batch.h"

namespace nuvex {

// The reader reads `block` bytes at a time and grows its block to hold a
// batch of sequences, up to `maxBlock` (sizes below 1 count as 1). Tests make
// them small to reach every case at a block's end.
struct ReaderBlocks {
    std::size_t block = std::size_t{1} << 20;
    std::size_t maxBlock = std::size_t{64} << 20;
    std::size_t batchPiece = kBatchPieceBytes;  // see tallyBatch
};

enum class TokenRead { kRead, kEnd, kTooLong };

class BlockReader {
public:
    // Batches of sequences are tallied on up to `threads` threads.
    BlockReader(std::istream& in, const ReaderBlocks& blocks, std::size_t threads = 1);

    bool failed() const { return failed_; }
    std::size_t line() const { return line_; }
    // Bytes taken from the stream so far.
    std::size_t consumed() const { return consumed_; }

    // From here on the stream holds sequences of nSites sites: the block
    // grows to hold a batch of them, within a bound, keeping what is left
    // to read.
    void startSequences(std::size_t nSites);

    // Reads the first line, its line end included; kEnd on an empty stream,
    // kTooLong (and nothing more read) past `limit` bytes.
    TokenRead readLine(std::string& out, std::size_t limit);

    // Skips white space; false when the stream ends first.
    bool skipSpace();

    // The next token; kEnd when only white space is left, kTooLong past
    // `limit` bytes.
    TokenRead readToken(std::string& out, std::size_t limit);

    // Tallies the next token as a sequence: its i-th character adds one to
    // the counter of its byte class at site i of `target` for i < nSites;
    // characters past nSites are skipped. False when only white space is
    // left. A sequence whose first nSites characters lie whole in the block
    // joins the batch for `target`, tallied with the others when the batch
    // is full, the block is about to be reused or flushPending is called;
    // the counters are complete only after that.
    bool tallySequence(TallyTarget target);

    // Tallies the batch of sequences waiting in the block.
    void flushPending();

private:
    void skipRestOfToken();
    bool available() const { return cur_ != end_; }
    bool refill();
    void refillKeeping();
    bool readMore();

    std::istream& in_;
    ReaderBlocks blocks_;
    std::size_t threads_;
    std::size_t capacity_;
    std::unique_ptr<char[]> buffer_;  // not zeroed: only bytes read are looked at
    const char* cur_ = nullptr;
    const char* end_ = nullptr;
    bool eof_ = false;
    bool failed_ = false;
    std::size_t line_ = 1;
    std::size_t consumed_ = 0;

    std::size_t nSites_ = 0;
    std::array<const unsigned char*, kBatchSize> pending_{};
    std::size_t pendingCount_ = 0;
    TallyTarget pendingTarget_;
};

}  // namespace nuvex
