#include "input/sample_reader.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "input/integer_token.h"
#include "input/sequence_tally.h"

namespace nuvex {

namespace {

// Sequences tallied together.
constexpr std::size_t kBatchSize = 16;

// A token quoted in an error message: printable ASCII only, and short, so a
// hostile file cannot send control sequences to the user's terminal.
std::string quoted(const std::string& token) {
    constexpr std::size_t kShown = 24;
    std::string out = "'";
    for (std::size_t i = 0; i < token.size() && i < kShown; ++i) {
        const auto c = static_cast<unsigned char>(token[i]);
        out += (c >= 0x20 && c < 0x7f) ? static_cast<char>(c) : '?';
    }
    if (token.size() > kShown) out += "...";
    out += "'";
    return out;
}

class ByteStream {
public:
    ByteStream(std::istream& in, const ReaderBlocks& blocks)
        : in_(in),
          blocks_{std::max<std::size_t>(blocks.block, 1), std::max<std::size_t>(blocks.maxBlock, 1)},
          capacity_(blocks_.block),
          buffer_(std::make_unique_for_overwrite<char[]>(capacity_)) {}

    bool failed() const { return failed_; }
    std::size_t line() const { return line_; }

    // From here on the stream holds sequences of nSites sites: the block
    // grows to hold a batch of them, within a bound, keeping what is left
    // to read.
    void startSequences(std::size_t nSites) {
        nSites_ = nSites;
        const std::size_t wanted = std::min(blocks_.maxBlock, std::max(blocks_.block, kBatchSize * (nSites + 2)));
        if (wanted <= capacity_) return;
        flushPending();
        auto grown = std::make_unique_for_overwrite<char[]>(wanted);
        const std::size_t left = static_cast<std::size_t>(end_ - cur_);
        if (left != 0) std::memcpy(grown.get(), cur_, left);
        buffer_ = std::move(grown);
        capacity_ = wanted;
        cur_ = buffer_.get();
        end_ = cur_ + left;
    }

    // Reads the first line, its line end included. False on an empty stream.
    bool readLine(std::string& out) {
        out.clear();
        while (available() || refill()) {
            const char* start = cur_;
            const char* newline = std::find(cur_, end_, '\n');
            if (newline != end_) {
                out.append(start, newline + 1);
                cur_ = newline + 1;
                ++line_;
                return true;
            }
            out.append(start, end_);
            cur_ = end_;
        }
        return !out.empty();
    }

    // Skips white space; false when the stream ends first.
    bool skipSpace() {
        while (available() || refill()) {
            while (cur_ != end_ && isSpace(static_cast<unsigned char>(*cur_))) {
                if (*cur_ == '\n') ++line_;
                ++cur_;
            }
            if (cur_ != end_) return true;
        }
        return false;
    }

    // The next token; false when only white space is left.
    bool readToken(std::string& out) {
        out.clear();
        if (!skipSpace()) return false;
        while (available() || refill()) {
            const char* start = cur_;
            while (cur_ != end_ && !isSpace(static_cast<unsigned char>(*cur_))) ++cur_;
            out.append(start, cur_);
            if (cur_ != end_) break;
        }
        return true;
    }

    // Tallies the next token as a sequence: its i-th character adds one to
    // the counter of its byte class at site i of `target` for i < nSites;
    // characters past nSites are skipped. False when only white space is
    // left. A sequence whose first nSites characters lie whole in the block
    // joins the batch for `target`, tallied with the others when the batch
    // is full, the block is about to be reused or flushPending is called;
    // the counters are complete only after that.
    bool tallySequence(TallyTarget target) {
        const std::size_t nSites = nSites_;
        if (!skipSpace()) return false;
        if (static_cast<std::size_t>(end_ - cur_) < nSites && !eof_ && cur_ != buffer_.get()) refillKeeping();
        const auto* p = reinterpret_cast<const unsigned char*>(cur_);
        if (static_cast<std::size_t>(end_ - cur_) >= nSites && !mayHoldSpace(p, nSites)) {
            if (target != pendingTarget_ || pendingCount_ == kBatchSize) flushPending();
            pendingTarget_ = target;
            pending_[pendingCount_++] = p;
            cur_ += nSites;
            skipRestOfToken();
            return true;
        }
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

    // Tallies the batch of sequences waiting in the block.
    void flushPending() {
        if (pendingCount_ == 0) return;
        tallyBatch(pending_.data(), pendingCount_, nSites_, pendingTarget_);
        pendingCount_ = 0;
    }

private:
    void skipRestOfToken() {
        while (available() || refill()) {
            while (cur_ != end_ && !isSpace(static_cast<unsigned char>(*cur_))) ++cur_;
            if (cur_ != end_) return;
        }
    }

    bool available() const { return cur_ != end_; }

    bool refill() {
        if (eof_) return false;
        flushPending();
        cur_ = buffer_.get();
        end_ = cur_;
        return readMore();
    }

    // Moves the bytes not yet read to the front of the block and fills the
    // rest, so that a sequence that began near the end lies whole in it.
    void refillKeeping() {
        flushPending();
        const std::size_t left = static_cast<std::size_t>(end_ - cur_);
        std::memmove(buffer_.get(), cur_, left);
        cur_ = buffer_.get();
        end_ = cur_ + left;
        readMore();
    }

    // Reads into the block after end_; false when nothing more came.
    bool readMore() {
        char* const limit = buffer_.get() + capacity_;
        char* const at = buffer_.get() + (end_ - buffer_.get());
        in_.read(at, static_cast<std::streamsize>(limit - at));
        const auto got = static_cast<std::size_t>(in_.gcount());
        if (in_.bad()) failed_ = true;
        if (!in_) eof_ = true;
        end_ += got;
        return got != 0;
    }

    std::istream& in_;
    ReaderBlocks blocks_;
    std::size_t capacity_;
    std::unique_ptr<char[]> buffer_;  // not zeroed: only bytes read are looked at
    const char* cur_ = nullptr;
    const char* end_ = nullptr;
    bool eof_ = false;
    bool failed_ = false;
    std::size_t line_ = 1;

    std::size_t nSites_ = 0;
    std::array<const unsigned char*, kBatchSize> pending_{};
    std::size_t pendingCount_ = 0;
    TallyTarget pendingTarget_;
};

class Reader {
public:
    Reader(std::istream& in, const ReaderBlocks& blocks) : bytes_(in, blocks) {}

    SampleReadResult run() {
        SampleReadResult result;
        SampleData& data = result.data;
        if (!bytes_.readLine(data.title)) {
            fail(result, "the file is empty: the title line is missing");
            return result;
        }
        std::int64_t value = 0;
        if (!readCount("the number of sequences", result, value)) return result;
        data.nSequences = value;
        if (!readCount("the number of sites", result, value)) return result;
        if (static_cast<std::uint64_t>(value) > std::numeric_limits<std::size_t>::max() / kSymbolSlots - kTileSites) {
            tooLarge(result, "line " + std::to_string(bytes_.line()) + ": the number of sites is too large");
            return result;
        }
        data.nSites = static_cast<std::size_t>(value);
        for (std::size_t i = 0; i < data.nSites; ++i) {
            const auto what = [&] { return "site label " + std::to_string(i + 1) + " of " + std::to_string(data.nSites); };
            if (!readInteger(what, result, value)) return result;
            data.siteLabels.push_back(value);
        }
        bytes_.startSequences(data.nSites);
        readIndividuals(result);
        if (!result.error && bytes_.failed()) {
            result.error = SampleError{SampleErrorKind::kUnreadable, "a read error occurred"};
        }
        return result;
    }

private:
    // Where the current population's sequences are tallied. Its first 15
    // individuals go to `fresh`, packed at 4 bits; a population that ends
    // there keeps it as its tally. The 16th unpacks it into the population's
    // own 8-bit tally and `fresh` is cleared for the next population. Past
    // 255, sequences go to the 8-bit table `staged`, which keeps a sequence's
    // sweep in cache and is added to the wider tally before any counter can
    // wrap, and when the population ends. Only the current population needs
    // them, since its individuals come one after another.
    struct TallyTables {
        std::vector<std::uint8_t> fresh;
        std::vector<std::uint8_t> staged;
        int stagedIndividuals = 0;
    };

    void readIndividuals(SampleReadResult& result) {
        SampleData& data = result.data;
        Population* current = nullptr;
        TallyTables tables;
        for (std::int64_t k = 1; k <= data.nSequences; ++k) {
            if (!bytes_.readToken(token_)) {
                endsEarly(result, k, "its population label is missing");
                break;
            }
            if (current == nullptr || token_ != current->label) {
                if (current != nullptr) finishPopulation(*current, tables);
                Population& opened = data.populations.emplace_back();
                opened.label = token_;
                current = &opened;
            }
            // The widest counters are 32-bit; stop before one could wrap.
            if (current->n >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
                tooLarge(result, "individual " + std::to_string(k) + " (line " + std::to_string(bytes_.line()) +
                                     "): population " + quoted(current->label) + " has more individuals than can be counted");
                break;
            }
            const TallyTarget tally = nextTally(*current, tables, data.nSites);
            current->n += 1.0;
            if (!bytes_.tallySequence(tally)) {
                endsEarly(result, k, "its sequence is missing");
                break;
            }
            if (bytes_.failed()) break;
        }
        if (current != nullptr) finishPopulation(*current, tables);
    }

    // The table that takes the next individual of `population`.
    TallyTarget nextTally(Population& population, TallyTables& tables, std::size_t nSites) {
        if (population.n < 15.0) {
            if (tables.fresh.empty()) tables.fresh.assign(tallySize(nSites) / 2, 0);
            return {tables.fresh.data(), true};
        }
        if (population.n == 15.0) {
            bytes_.flushPending();
            population.unpack(tables.fresh);
            std::fill(tables.fresh.begin(), tables.fresh.end(), std::uint8_t{0});
        }
        if (population.n < 255.0) return {population.counts8.data(), false};
        if (tables.staged.empty()) tables.staged.assign(tallySize(nSites), 0);
        if (tables.stagedIndividuals == std::numeric_limits<std::uint8_t>::max()) foldStaged(population, tables);
        ++tables.stagedIndividuals;
        return {tables.staged.data(), false};
    }

    void finishPopulation(Population& population, TallyTables& tables) {
        bytes_.flushPending();
        if (population.n <= 15.0) {
            population.counts4.swap(tables.fresh);
            population.countBits = 4;
        } else {
            foldStaged(population, tables);
        }
    }

    void foldStaged(Population& population, TallyTables& tables) {
        if (tables.stagedIndividuals == 0) return;
        bytes_.flushPending();
        population.addAll(tables.staged);
        std::fill(tables.staged.begin(), tables.staged.end(), std::uint8_t{0});
        tables.stagedIndividuals = 0;
    }

    bool readCount(const std::string& what, SampleReadResult& result, std::int64_t& value) {
        if (!readInteger([&] { return what; }, result, value)) return false;
        if (value < 1) {
            fail(result, "line " + std::to_string(bytes_.line()) + ": " + what + " is " + std::to_string(value) +
                             ", but must be at least 1");
            return false;
        }
        return true;
    }

    // `what` names the value for an error message; it is only called then.
    template <typename Describe>
    bool readInteger(const Describe& what, SampleReadResult& result, std::int64_t& value) {
        if (!bytes_.readToken(token_)) {
            fail(result, "line " + std::to_string(bytes_.line()) + ": the file ends where " + what() + " should be");
            return false;
        }
        const IntegerToken parsed = parseIntegerToken(token_);
        if (parsed.error) {
            const char* problem = *parsed.error == IntegerTokenError::kNotAnInteger ? " is not an integer" : " is out of range";
            fail(result, "line " + std::to_string(bytes_.line()) + ": " + what() + " " + quoted(token_) + problem);
            return false;
        }
        value = parsed.value;
        return true;
    }

    void endsEarly(SampleReadResult& result, std::int64_t k, const std::string& what) {
        fail(result, "line " + std::to_string(bytes_.line()) + ": the file ends before individual " + std::to_string(k) +
                         " of " + std::to_string(result.data.nSequences) + " is complete: " + what);
    }

    void fail(SampleReadResult& result, std::string message) {
        // A stream error explains a short read better than the format does.
        if (bytes_.failed()) {
            result.error = SampleError{SampleErrorKind::kUnreadable, "a read error occurred"};
            return;
        }
        result.error = SampleError{SampleErrorKind::kMalformed, std::move(message)};
    }

    static void tooLarge(SampleReadResult& result, std::string message) {
        result.error = SampleError{SampleErrorKind::kTooLarge, std::move(message)};
    }

    ByteStream bytes_;
    std::string token_;
};

}  // namespace

SampleReadResult readSampleFile(std::istream& in, const ReaderBlocks& blocks) { return Reader(in, blocks).run(); }

}  // namespace nuvex
