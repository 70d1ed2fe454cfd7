#pragma once
// The sample file's bytes, read from a stream in large blocks and parsed in
// place: lines, white-space separated tokens, and sequences tallied as they
// stream past without being copied.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <string>

#include <oneapi/tbb/task_group.h>

#include "input/sequence_batch.h"

namespace nuvex {

// The reader reads `block` bytes at a time and grows its block to hold a
// batch of sequences, up to `maxBlock` (sizes below 1 count as 1). Tests make
// them small to reach every case at a block's end.
struct ReaderSizes {
    std::size_t block = std::size_t{1} << 20;
    std::size_t maxBlock = std::size_t{64} << 20;
    std::size_t batchPiece = kBatchPieceBytes;  // see tallyBatch
    // With more than one thread, sequences short beside a block are read
    // in pieces of about `piece` bytes (0: chosen from their length), see
    // tallyInPieces.
    std::size_t piece = 0;
};

// The regular file a stream reads from its first byte, `size` bytes long
// when opened: pieces of it can then be read at their offsets on several
// threads at once, and the stream moved past them (seekg). A descriptor of
// -1: the stream alone is read (a pipe, a terminal, memory).
struct FileAtOffsets {
    int descriptor = -1;
    std::uint64_t size = 0;
    std::atomic<std::uint64_t>* counted = nullptr;  // the bytes read are added here, when given
};

enum class TokenRead { kRead, kEnd, kTooLong };

class BlockReader {
public:
    // Batches of sequences are tallied on up to `threads` threads; with more
    // than one, a batch is tallied while the reader reads on into a second
    // block.
    BlockReader(std::istream& in, const ReaderSizes& blocks, std::size_t threads = 1, const FileAtOffsets& file = {});
    ~BlockReader();
    BlockReader(const BlockReader&) = delete;
    BlockReader& operator=(const BlockReader&) = delete;

    bool failed() const { return failed_; }
    std::size_t line() const { return line_; }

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

    // Tallies the batch of sequences waiting in the block; every sequence
    // read so far is in its counters on return.
    void flushPending();

    // The size of the pieces sequences are tallied in on several threads;
    // 0 when they are not.
    std::size_t pieceBytes() const { return pieceBytes_; }
    // The bytes from the reading point on, taken from the reader: up to n
    // into `to`; fewer only at the end of the stream. No batch may be
    // waiting (flushPending).
    std::size_t take(char* to, std::size_t n);
    // Bytes taken but not used: read again before whatever follows them,
    // the first of them on `line`.
    void giveBack(std::string bytes, std::size_t line);

    // The file, when its pieces can be read at their offsets.
    const FileAtOffsets& file() const { return file_; }
    // The offset in the file of the reading point, and of the end of what
    // the stream has given so far.
    std::uint64_t offset() const;
    std::uint64_t streamOffset() const { return streamOffset_; }
    // Reads on from `offset` of the file, `bytes` first (the first of them
    // on `line`), whatever the reader held: the bytes before were read at
    // their offsets. No batch may be waiting (flushPending).
    void resumeAt(std::uint64_t offset, std::string bytes, std::size_t line);

private:
    void startPending();
    void waitForTally();
    void leaveBlockBeingTallied(std::size_t keep);
    void skipRestOfToken();
    bool available() const { return cur_ != end_; }
    bool moreToCome() const { return !eof_ || givenBackAt_ != givenBack_.size(); }
    bool refill();
    void refillKeeping();
    bool readMore();

    std::istream& in_;
    FileAtOffsets file_;
    std::uint64_t streamOffset_ = 0;  // the bytes read from the stream, from the file's start
    ReaderSizes blocks_;
    std::size_t threads_;
    std::size_t capacity_;
    std::unique_ptr<char[]> buffer_;  // not zeroed: only bytes read are looked at
    std::unique_ptr<char[]> spare_;   // the other block, of the same capacity, once needed
    const char* cur_ = nullptr;
    const char* end_ = nullptr;
    bool eof_ = false;
    std::string givenBack_;  // read before the stream
    std::size_t givenBackAt_ = 0;
    bool failed_ = false;
    std::size_t line_ = 1;

    std::size_t nSites_ = 0;
    std::size_t pieceBytes_ = 0;  // 0: sequences are not read in regions
    std::array<const unsigned char*, kBatchSize> pending_{};
    std::size_t pendingCount_ = 0;
    TallyTarget pendingTarget_;

    // The batch being tallied on other threads, at most one, and the block
    // it reads.
    oneapi::tbb::task_group tallying_;
    bool tallyRunning_ = false;
    const char* tallyBlock_ = nullptr;
};

}  // namespace nuvex
