#include "input/sample/block_reader.h"

#include <algorithm>
#include <cstring>

namespace nuvex {

BlockReader::BlockReader(std::istream& in, const ReaderSizes& blocks, std::size_t threads, const FileAtOffsets& file)
    : in_(in),
      file_(file),
      blocks_{std::max<std::size_t>(blocks.block, 1), std::max<std::size_t>(blocks.maxBlock, 1), blocks.batchPiece,
              blocks.piece},
      threads_(threads),
      capacity_(blocks_.block),
      buffer_(std::make_unique_for_overwrite<char[]>(capacity_)) {}

BlockReader::~BlockReader() {
    // A reader given up on an error may still be tallying its last batch,
    // which must end before the counters and the block go; the error is
    // what the caller reports.
    try {
        waitForTally();
    } catch (...) {}
}

namespace {

// A piece holds enough sequences that adding its counters to the others'
// costs little beside tallying them; past the largest piece, sequences are
// long enough for each batch of them to be split by sites instead.
constexpr std::size_t kSequencesPerPiece = 32;
constexpr std::size_t kLargestPiece = std::size_t{4} << 20;

}  // namespace

void BlockReader::startSequences(std::size_t nSites) {
    nSites_ = nSites;
    const std::size_t wanted = std::min(blocks_.maxBlock, std::max(blocks_.block, kBatchSize * (nSites + 2)));
    if (threads_ > 1) {
        const std::size_t piece =
            blocks_.piece != 0 ? blocks_.piece : std::max(std::size_t{1} << 20, kSequencesPerPiece * (nSites + 2));
        if (blocks_.piece != 0 || piece <= kLargestPiece) pieceBytes_ = piece;
    }
    if (wanted <= capacity_) return;
    flushPending();
    spare_.reset();
    auto grown = std::make_unique_for_overwrite<char[]>(wanted);
    const std::size_t left = static_cast<std::size_t>(end_ - cur_);
    if (left != 0) std::memcpy(grown.get(), cur_, left);
    buffer_ = std::move(grown);
    capacity_ = wanted;
    cur_ = buffer_.get();
    end_ = cur_ + left;
}

namespace {

// The length of a line without its terminator.
std::size_t textOf(const std::string& line) {
    std::size_t size = line.size();
    if (size > 0 && line[size - 1] == '\n') --size;
    if (size > 0 && line[size - 1] == '\r') --size;
    return size;
}

}  // namespace

TokenRead BlockReader::readLine(std::string& out, std::size_t limit) {
    out.clear();
    while (available() || refill()) {
        const char* start = cur_;
        const char* newline = std::find(cur_, end_, '\n');
        const char* stop = newline != end_ ? newline + 1 : end_;
        // The bound is on the line's text: its "\r\n" or "\n" comes on top.
        if (static_cast<std::size_t>(stop - start) > limit + 2 - out.size()) return TokenRead::kTooLong;
        out.append(start, stop);
        cur_ = stop;
        if (newline != end_) {
            if (textOf(out) > limit) return TokenRead::kTooLong;
            ++line_;
            return TokenRead::kRead;
        }
    }
    if (out.empty()) return TokenRead::kEnd;
    return textOf(out) > limit ? TokenRead::kTooLong : TokenRead::kRead;
}

bool BlockReader::skipSpace() {
    while (available() || refill()) {
        while (cur_ != end_ && isSpace(static_cast<unsigned char>(*cur_))) {
            if (*cur_ == '\n') ++line_;
            ++cur_;
        }
        if (cur_ != end_) return true;
    }
    return false;
}

TokenRead BlockReader::readToken(std::string& out, std::size_t limit) {
    out.clear();
    if (!skipSpace()) return TokenRead::kEnd;
    while (available() || refill()) {
        const char* start = cur_;
        while (cur_ != end_ && !isSpace(static_cast<unsigned char>(*cur_))) ++cur_;
        if (static_cast<std::size_t>(cur_ - start) > limit - out.size()) return TokenRead::kTooLong;
        out.append(start, cur_);
        if (cur_ != end_) break;
    }
    return TokenRead::kRead;
}

bool BlockReader::tallySequence(TallyTarget target) {
    const std::size_t nSites = nSites_;
    if (!skipSpace()) return false;
    if (static_cast<std::size_t>(end_ - cur_) < nSites && moreToCome() && cur_ != buffer_.get()) refillKeeping();
    const auto* p = reinterpret_cast<const unsigned char*>(cur_);
    if (static_cast<std::size_t>(end_ - cur_) >= nSites && !mayHoldSpace(p, nSites)) {
        if (target != pendingTarget_ || pendingCount_ == kBatchSize) startPending();
        pendingTarget_ = target;
        pending_[pendingCount_++] = p;
        cur_ += nSites;
        skipRestOfToken();
        return true;
    }
    // Tallied here one character at a time, into counters that no batch
    // may be adding to meanwhile.
    flushPending();
    std::size_t site = 0;
    while (available() || refill()) {
        p = reinterpret_cast<const unsigned char*>(cur_);
        const auto* end = reinterpret_cast<const unsigned char*>(end_);
        const std::size_t room = nSites - site;
        const auto* stop = static_cast<std::size_t>(end - p) > room ? p + room : end;
        const auto* first = p;
        tallyRun(p, stop, target, site);
        site += static_cast<std::size_t>(p - first);
        cur_ = reinterpret_cast<const char*>(p);
        if (p == stop && site == nSites) {
            skipRestOfToken();
            break;
        }
        if (cur_ != end_) break;
    }
    return true;
}

void BlockReader::flushPending() {
    startPending();
    waitForTally();
}

// Starts the batch waiting in the block, once the one before it is done: a
// batch large enough to be split between threads on the others while this
// one reads on, a smaller one here and now (handing it to another thread
// would cost more than it saves).
void BlockReader::startPending() {
    if (pendingCount_ == 0) return;
    waitForTally();
    if (!batchIsSplit(pendingCount_, nSites_, threads_, blocks_.batchPiece)) {
        tallyBatch(pending_.data(), pendingCount_, nSites_, pendingTarget_, threads_, blocks_.batchPiece);
        pendingCount_ = 0;
        return;
    }
    tallyRunning_ = true;
    tallyBlock_ = buffer_.get();
    tallying_.run([batch = pending_, count = pendingCount_, nSites = nSites_, target = pendingTarget_, threads = threads_,
                   piece = blocks_.batchPiece] { tallyBatch(batch.data(), count, nSites, target, threads, piece); });
    pendingCount_ = 0;
}

void BlockReader::waitForTally() {
    if (!tallyRunning_) return;
    tallyRunning_ = false;
    tallyBlock_ = nullptr;
    tallying_.wait();
}

// Before the block is overwritten: when the batch being tallied reads it,
// the reader moves to the other block, taking along the last `keep` bytes
// not yet read.
void BlockReader::leaveBlockBeingTallied(std::size_t keep) {
    const char* const rest = end_ - keep;
    if (tallyRunning_ && tallyBlock_ == buffer_.get()) {
        if (!spare_) spare_ = std::make_unique_for_overwrite<char[]>(capacity_);
        if (keep != 0) std::memcpy(spare_.get(), rest, keep);
        std::swap(buffer_, spare_);
    } else if (keep != 0) {
        std::memmove(buffer_.get(), rest, keep);
    }
    cur_ = buffer_.get();
    end_ = cur_ + keep;
}

std::size_t BlockReader::take(char* to, std::size_t n) {
    std::size_t got = std::min(n, static_cast<std::size_t>(end_ - cur_));
    if (got != 0) std::memcpy(to, cur_, got);
    cur_ += got;
    const std::size_t given = std::min(n - got, givenBack_.size() - givenBackAt_);
    if (given != 0) std::memcpy(to + got, givenBack_.data() + givenBackAt_, given);
    givenBackAt_ += given;
    got += given;
    while (got < n && !eof_) {
        in_.read(to + got, static_cast<std::streamsize>(n - got));
        got += static_cast<std::size_t>(in_.gcount());
        streamOffset_ += static_cast<std::uint64_t>(in_.gcount());
        if (in_.bad()) failed_ = true;
        if (!in_) eof_ = true;
    }
    return got;
}

void BlockReader::giveBack(std::string bytes, std::size_t line) {
    bytes.append(cur_, end_);
    bytes.append(givenBack_, givenBackAt_);
    givenBack_ = std::move(bytes);
    givenBackAt_ = 0;
    cur_ = end_;
    line_ = line;
}

std::uint64_t BlockReader::offset() const {
    return streamOffset_ - static_cast<std::uint64_t>(end_ - cur_) - (givenBack_.size() - givenBackAt_);
}

void BlockReader::resumeAt(std::uint64_t offset, std::string bytes, std::size_t line) {
    waitForTally();
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    eof_ = false;
    // A stream that cannot move there reads nothing more: a read error.
    if (!in_) {
        failed_ = true;
        eof_ = true;
    }
    streamOffset_ = offset;
    cur_ = buffer_.get();
    end_ = cur_;
    givenBack_ = std::move(bytes);
    givenBackAt_ = 0;
    line_ = line;
}

void BlockReader::skipRestOfToken() {
    while (available() || refill()) {
        while (cur_ != end_ && !isSpace(static_cast<unsigned char>(*cur_))) ++cur_;
        if (cur_ != end_) return;
    }
}

bool BlockReader::refill() {
    if (!moreToCome()) return false;
    startPending();
    leaveBlockBeingTallied(0);
    return readMore();
}

// Moves the bytes not yet read to the front of the block and fills the
// rest, so that a sequence that began near the end lies whole in it.
void BlockReader::refillKeeping() {
    startPending();
    leaveBlockBeingTallied(static_cast<std::size_t>(end_ - cur_));
    readMore();
}

// Reads into the block after end_, what was given back first; false when
// nothing more came.
bool BlockReader::readMore() {
    char* const limit = buffer_.get() + capacity_;
    char* const at = buffer_.get() + (end_ - buffer_.get());
    if (givenBackAt_ != givenBack_.size()) {
        const std::size_t given = std::min(static_cast<std::size_t>(limit - at), givenBack_.size() - givenBackAt_);
        std::memcpy(at, givenBack_.data() + givenBackAt_, given);
        givenBackAt_ += given;
        end_ += given;
        if (givenBackAt_ == givenBack_.size()) {
            givenBack_ = {};
            givenBackAt_ = 0;
        }
        return given != 0;
    }
    in_.read(at, static_cast<std::streamsize>(limit - at));
    const auto got = static_cast<std::size_t>(in_.gcount());
    streamOffset_ += got;
    if (in_.bad()) failed_ = true;
    if (!in_) eof_ = true;
    end_ += got;
    return got != 0;
}

}  // namespace nuvex
