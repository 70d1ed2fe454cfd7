#include "input/sample/piece_tally.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

#include <oneapi/tbb/concurrent_queue.h>
#include <oneapi/tbb/parallel_pipeline.h>

#include "input/population_builder.h"
#include "input/sequence_batch.h"
#include "model/tally_layout.h"

namespace nuvex {

namespace {

using Byte = unsigned char;

// oneTBB is not built for ThreadSanitizer, which cannot see that what the
// pipeline's stages write on its threads comes before what the caller
// reads once it returns: each stage tells it so as it ends.
struct StagesDone {
    void stageEnds() {
#if defined(__SANITIZE_THREAD__)
        __tsan_release(this);
#endif
    }
    void pipelineEnded() {
#if defined(__SANITIZE_THREAD__)
        __tsan_acquire(this);
#endif
    }
};

// Whether one of the eight bytes at p lies at or below 0x20, as all white
// space does (the test is exact for "any").
bool wordMayHoldSpace(const Byte* p) {
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return ((word - kOnes * 0x21) & ~word & kHighBits) != 0;
}

// Whether one of the 32 bytes at p may be white space.
bool strideMayHoldSpace(const Byte* p) {
    return wordMayHoldSpace(p) || wordMayHoldSpace(p + 8) || wordMayHoldSpace(p + 16) || wordMayHoldSpace(p + 24);
}
constexpr std::ptrdiff_t kStride = 32;

const Byte* skipSpace(const Byte* p, const Byte* end) {
    while (p != end && isSpace(*p)) ++p;
    return p;
}

// The end of the token that starts at p: the first white space, or end.
const Byte* tokenEnd(const Byte* p, const Byte* end) {
    for (;;) {
        while (end - p >= kStride && !strideMayHoldSpace(p)) p += kStride;
        const Byte* stop = end - p > kStride ? p + kStride : end;
        for (; p != stop; ++p) {
            if (isSpace(*p)) return p;
        }
        if (p == end) return p;
    }
}

std::size_t lineEnds(const Byte* begin, const Byte* end) {
    return static_cast<std::size_t>(std::count(begin, end, Byte{'\n'}));
}

// Reads n bytes at `offset` of the file; false when it gives fewer (it
// shrank since it was opened) or fails.
bool readAt(int descriptor, Byte* to, std::size_t n, std::uint64_t offset) {
    while (n != 0) {
        const ssize_t got = ::pread(descriptor, to, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        to += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

// Whether the file holds nothing at `offset`: its end.
bool endsAt(int descriptor, std::uint64_t offset) {
    Byte byte = 0;
    for (;;) {
        const ssize_t got = ::pread(descriptor, &byte, 1, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        return got == 0;
    }
}

// The bytes a piece read at its offset looks at first for its last line
// end; only a piece whose lines are longer reads more before it is cut.
constexpr std::size_t kCutLook = std::size_t{64} << 10;

struct Piece {
    explicit Piece(std::size_t bytes) : capacity(bytes), storage(std::make_unique_for_overwrite<Byte[]>(bytes)) {}

    std::size_t capacity;
    std::unique_ptr<Byte[]> storage;
    std::size_t size = 0;  // whole lines, or the input's last bytes
    const Byte* begin() const { return storage.get(); }
    const Byte* end() const { return storage.get() + size; }

    // Read at its offset in the file: the first `unloaded` bytes are read
    // beside the other pieces, after the cut.
    std::uint64_t offset = 0;
    std::size_t unloaded = 0;
    bool unread = false;  // the file gave fewer bytes than it held when opened

    // Counted, each piece on its own.
    std::size_t tokens = 0;
    std::size_t lines = 0;
    const Byte* lastToken = nullptr;

    // Placed, in file order.
    std::size_t tokensBefore = 0;
    std::size_t line = 1;              // the line the piece starts on
    std::int64_t firstIndividual = 1;  // the first whose sequence it holds
    bool leading = false;              // its first token is a sequence whose label came before
    std::string leadingLabel;
    std::size_t leadingLength = 0;  // the label's bytes (leadingLabel is cut past the limit)

    // Tallied, each piece on its own.
    std::vector<PopulationTally> runs;  // a run of one label each; runs past runsUsed are memory kept
    std::size_t runsUsed = 0;
    std::int64_t individuals = 0;
    const Byte* stop = nullptr;  // end(), or the label of the first individual left to the reader
    bool stopsBeforeLeading = false;
};

void countTokens(Piece& piece) {
    const Byte* p = piece.begin();
    const Byte* const end = piece.end();
    piece.tokens = 0;
    piece.lines = 0;
    piece.lastToken = nullptr;
    bool inToken = false;
    while (p != end) {
        if (end - p >= kStride && !strideMayHoldSpace(p)) {
            if (!inToken) {
                ++piece.tokens;
                piece.lastToken = p;
            }
            inToken = true;
            p += kStride;
            continue;
        }
        const Byte* stop = end - p > kStride ? p + kStride : end;
        for (; p != stop; ++p) {
            const bool space = isSpace(*p);
            piece.lines += *p == '\n' ? 1 : 0;
            if (!space && !inToken) {
                ++piece.tokens;
                piece.lastToken = p;
            }
            inToken = !space;
        }
    }
}

// Tokenises and tallies the individuals whose sequences start in the
// piece, as the reader of the whole file would one after another.
void tallyPiece(Piece& piece, std::int64_t last, std::size_t nSites, std::size_t maxLabel) {
    const Byte* const end = piece.end();
    piece.runsUsed = 0;
    piece.individuals = 0;
    piece.stop = end;
    piece.stopsBeforeLeading = false;

    PopulationBuilder builder(nSites, 1, false);
    std::array<const Byte*, kBatchSize> batch{};
    std::size_t batched = 0;
    TallyTarget batchTarget;
    const auto settle = [&] {
        if (batched != 0) tallyBatch(batch.data(), batched, nSites, batchTarget);
        batched = 0;
    };
    PopulationTally* run = nullptr;
    // One individual; returns where its sequence ends.
    const auto tallyIndividual = [&](std::string_view label, const Byte* sequence) {
        // Most sequences hold nSites characters and end there.
        const bool whole = static_cast<std::size_t>(end - sequence) > nSites && !mayHoldSpace(sequence, nSites);
        const Byte* const sequenceEnd = tokenEnd(whole ? sequence + nSites : sequence, end);
        if (run == nullptr || label != run->label()) {
            if (run != nullptr) builder.finish(*run, settle);
            if (piece.runsUsed == piece.runs.size()) piece.runs.emplace_back();
            run = &piece.runs[piece.runsUsed++];
            run->restart(label, nSites);
        }
        const TallyTarget target = builder.next(*run, settle);
        run->countIndividual();
        if (static_cast<std::size_t>(sequenceEnd - sequence) >= nSites) {
            if (batched != 0 && (target != batchTarget || batched == kBatchSize)) settle();
            batchTarget = target;
            batch[batched++] = sequence;
        } else {
            settle();
            const Byte* q = sequence;
            tallyRun(q, sequenceEnd, target, 0);
        }
        ++piece.individuals;
        return sequenceEnd;
    };

    std::int64_t k = piece.firstIndividual;
    const Byte* p = piece.begin();
    if (piece.leading) {
        if (k > last || piece.leadingLength > maxLabel) {
            piece.stopsBeforeLeading = true;
            return;
        }
        p = tallyIndividual(piece.leadingLabel, skipSpace(p, end));
        ++k;
    }
    for (;;) {
        const Byte* const label = skipSpace(p, end);
        if (label == end) break;
        const Byte* const labelEnd = tokenEnd(label, end);
        const Byte* const sequence = skipSpace(labelEnd, end);
        // The piece's last token, a label: the next piece holds its sequence.
        if (sequence == end) break;
        if (k > last || static_cast<std::size_t>(labelEnd - label) > maxLabel) {
            piece.stop = label;
            break;
        }
        p = tallyIndividual(std::string_view(reinterpret_cast<const char*>(label), static_cast<std::size_t>(labelEnd - label)),
                            sequence);
        ++k;
    }
    if (run != nullptr) builder.finish(*run, settle);
}

// The pieces and what every stage shares: those done with, to be used
// again, and whether the tally stopped short (the rest left to the reader).
struct PieceStore {
    std::size_t pieceBytes;
    std::vector<std::unique_ptr<Piece>> pieces;
    oneapi::tbb::concurrent_queue<Piece*> done;
    bool inputEnded = false;
    std::atomic<bool> stopped = false;

    Piece* take() {
        Piece* piece = nullptr;
        if (!done.try_pop(piece)) piece = pieces.emplace_back(std::make_unique<Piece>(pieceBytes)).get();
        return piece;
    }
};

// Read: whole lines into pieces taken from those done with.
struct StreamPieces {
    PieceStore& store;
    BlockReader& bytes;
    std::string carry = {};  // the start of a line read past the last piece

    Piece* operator()(oneapi::tbb::flow_control& control) {
        if (store.stopped.load() || store.inputEnded) {
            control.stop();
            return nullptr;
        }
        Piece* piece = store.take();
        std::memcpy(piece->storage.get(), carry.data(), carry.size());
        const std::size_t wanted = piece->capacity - carry.size();
        const std::size_t got = bytes.take(reinterpret_cast<char*>(piece->storage.get()) + carry.size(), wanted);
        piece->size = carry.size() + got;
        carry.clear();
        if (got < wanted) {
            store.inputEnded = true;
        } else {
            const void* lineEnd = memrchr(piece->storage.get(), '\n', piece->size);
            // A line longer than a piece: the rest is read as a whole.
            if (lineEnd == nullptr) store.inputEnded = true;
            const std::size_t whole =
                lineEnd == nullptr ? 0 : static_cast<std::size_t>(static_cast<const Byte*>(lineEnd) - piece->begin()) + 1;
            carry.assign(reinterpret_cast<const char*>(piece->begin()) + whole, piece->size - whole);
            piece->size = whole;
        }
        if (piece->size == 0) {
            store.done.push(piece);
            control.stop();
            return nullptr;
        }
        return piece;
    }
};

// Or, for a file read at offsets: each piece's bytes, cut after the last
// line end found in its last bytes, read beside the others.
struct PiecesAtOffsets {
    PieceStore& store;
    const FileAtOffsets& file;
    std::uint64_t next;  // the next piece's first byte

    Piece* operator()(oneapi::tbb::flow_control& control) {
        if (store.stopped.load() || store.inputEnded || next >= file.size) {
            control.stop();
            return nullptr;
        }
        Piece* piece = store.take();
        const std::size_t span = static_cast<std::size_t>(std::min<std::uint64_t>(piece->capacity, file.size - next));
        piece->offset = next;
        piece->unread = false;
        piece->size = span;
        piece->unloaded = span;
        // The last piece too is cut, unless the file still ends there.
        if (next + span < file.size || !endsAt(file.descriptor, file.size)) {
            Byte* const storage = piece->storage.get();
            std::size_t from = span - std::min(span, kCutLook);
            bool read = readAt(file.descriptor, storage + from, span - from, next + from);
            const void* lineEnd = read ? memrchr(storage + from, '\n', span - from) : nullptr;
            if (read && lineEnd == nullptr && from != 0) {
                read = readAt(file.descriptor, storage, from, next);
                lineEnd = read ? memrchr(storage, '\n', from) : nullptr;
                from = 0;
            }
            // A line longer than a piece, or a file cut short: read on
            // from the piece's start on the stream.
            if (lineEnd == nullptr) {
                store.inputEnded = true;
                store.done.push(piece);
                control.stop();
                return nullptr;
            }
            piece->size = static_cast<std::size_t>(static_cast<const Byte*>(lineEnd) - storage) + 1;
            piece->unloaded = from;
        }
        next += piece->size;
        return piece;
    }
};

// Place: the tokens and lines before each piece, and the label of a
// sequence that starts it.
struct PlacePieces {
    std::int64_t first;
    std::size_t maxLabel;
    std::size_t line;
    std::size_t tokens = 0;
    std::string nextLeading = {};
    std::size_t nextLeadingLength = 0;

    Piece* operator()(Piece* piece) {
        piece->tokensBefore = tokens;
        piece->line = line;
        piece->firstIndividual = first + static_cast<std::int64_t>(tokens / 2);
        piece->leading = tokens % 2 == 1 && piece->tokens != 0;
        if (piece->leading) {
            piece->leadingLabel.swap(nextLeading);
            piece->leadingLength = nextLeadingLength;
        }
        tokens += piece->tokens;
        line += piece->lines;
        if (piece->tokens != 0 && tokens % 2 == 1) {
            const std::size_t length = static_cast<std::size_t>(tokenEnd(piece->lastToken, piece->end()) - piece->lastToken);
            nextLeadingLength = length;
            nextLeading.assign(reinterpret_cast<const char*>(piece->lastToken), std::min(length, maxLabel + 1));
        }
        return piece;
    }
};

std::string_view textOf(const Byte* from, const Byte* to) {
    return std::string_view(reinterpret_cast<const char*>(from), static_cast<std::size_t>(to - from));
}

// Add, in file order, up to the first individual left to the reader; the
// bytes from there on are given back.
struct AddPieces {
    PieceStore& store;
    Tally& tally;
    const FileAtOffsets& file;
    bool atOffsets;
    std::size_t givenBackLine;  // the line the bytes given back start on
    // Read at offsets, the bytes the stream had given count towards the
    // progress line once; the reading goes on from the file's `resume` on.
    std::uint64_t counted;
    std::uint64_t resume = 0;
    std::int64_t tallied = 0;
    PopulationTally* current = tally.populations.empty() ? nullptr : &tally.populations.back();
    std::string givenBack = {};
    std::string tail = {};  // a last label whose sequence no piece has yet held, and what follows it
    std::size_t tailLine = 0;

    void operator()(Piece* piece) {
        if (atOffsets && !store.stopped.load()) {
            const std::uint64_t end = piece->offset + piece->size;
            resume = end;
            if (file.counted != nullptr && !piece->unread && end > counted) {
                file.counted->fetch_add(end - counted, std::memory_order_relaxed);
                counted = end;
            }
        }
        if (store.stopped.load()) {
            if (!atOffsets) givenBack.append(textOf(piece->begin(), piece->end()));
        } else if (piece->unread) {
            // The file is read on from here on the stream, which tells
            // what it holds now.
            store.stopped = true;
            resume = piece->offset;
            givenBack = tail;
            givenBackLine = tail.empty() ? piece->line : tailLine;
        } else if (piece->tokens == 0) {
            if (!tail.empty()) tail.append(textOf(piece->begin(), piece->end()));
            givenBackLine = piece->line + piece->lines;
        } else if (piece->stopsBeforeLeading ||
                   (current != nullptr && current->individuals() + static_cast<std::uint64_t>(piece->individuals) >= kMax32)) {
            store.stopped = true;
            givenBack = tail;
            givenBack.append(textOf(piece->begin(), piece->end()));
            givenBackLine = tail.empty() ? piece->line : tailLine;
        } else {
            addRuns(*piece);
        }
        store.done.push(piece);
    }

    void addRuns(Piece& piece) {
        for (PopulationTally& run : std::span(piece.runs.data(), piece.runsUsed)) {
            if (current != nullptr && current->label() == run.label()) {
                current->add(std::move(run), tally.nSites);
            } else {
                // Complete: a small one is kept at 4 bits, as the reading
                // one individual at a time keeps it.
                if (current != nullptr) current->narrow();
                current = &tally.populations.emplace_back(std::move(run));
            }
        }
        tallied += piece.individuals;
        // The last population too may end here; the next piece's first run
        // widens it again while it is small.
        if (current != nullptr) current->narrow();
        if (piece.stop != piece.end()) {
            store.stopped = true;
            givenBack = textOf(piece.stop, piece.end());
            givenBackLine = piece.line + lineEnds(piece.begin(), piece.stop);
        } else if ((piece.tokensBefore + piece.tokens) % 2 == 1) {
            tail = textOf(piece.lastToken, piece.end());
            tailLine = piece.line + lineEnds(piece.begin(), piece.lastToken);
        } else {
            tail.clear();
            givenBackLine = piece.line + piece.lines;
        }
    }
};

}  // namespace

std::int64_t tallyInPieces(BlockReader& bytes, Tally& tally, std::int64_t first, std::int64_t last, std::size_t maxLabel,
                           std::size_t threads) {
    const std::size_t nSites = tally.nSites;
    PieceStore store{std::max<std::size_t>(bytes.pieceBytes(), 1), {}, {}};
    const FileAtOffsets& file = bytes.file();
    const bool atOffsets = file.descriptor >= 0 && bytes.offset() <= file.size;
    StreamPieces read{store, bytes};
    PiecesAtOffsets cut{store, file, atOffsets ? bytes.offset() : 0};
    PlacePieces place{first, maxLabel, bytes.line()};
    AddPieces add{store, tally, file, atOffsets, bytes.line(), bytes.streamOffset()};

    using oneapi::tbb::filter_mode;
    using oneapi::tbb::make_filter;
    const auto count = [&](Piece* piece) {
        if (atOffsets && piece->unloaded != 0) {
            piece->unread = !readAt(file.descriptor, piece->storage.get(), piece->unloaded, piece->offset);
        }
        if (piece->unread) {
            piece->tokens = 0;
            piece->lines = 0;
            piece->lastToken = nullptr;
        } else {
            countTokens(*piece);
        }
        return piece;
    };
    const auto tallyIt = [&](Piece* piece) {
        if (!piece->unread) tallyPiece(*piece, last, nSites, maxLabel);
        return piece;
    };
    StagesDone stages;
    const auto told = [&stages](auto& stage) {
        return [&stages, &stage](auto&& in) {
            auto out = stage(std::forward<decltype(in)>(in));
            stages.stageEnds();
            return out;
        };
    };
    auto reading = atOffsets ? make_filter<void, Piece*>(filter_mode::serial_in_order, told(cut))
                             : make_filter<void, Piece*>(filter_mode::serial_in_order, told(read));
    oneapi::tbb::parallel_pipeline(2 * threads + 1,
                                   reading & make_filter<Piece*, Piece*>(filter_mode::parallel, told(count)) &
                                       make_filter<Piece*, Piece*>(filter_mode::serial_in_order, told(place)) &
                                       make_filter<Piece*, Piece*>(filter_mode::parallel, told(tallyIt)) &
                                       make_filter<Piece*, void>(filter_mode::serial_in_order, [&](Piece* piece) {
                                           add(piece);
                                           stages.stageEnds();
                                       }));
    stages.pipelineEnded();
    if (!store.stopped.load() && !add.tail.empty()) {
        add.givenBack = std::move(add.tail);
        add.givenBackLine = add.tailLine;
    }
    if (atOffsets) {
        if (!store.stopped.load()) add.resume = cut.next;
        bytes.resumeAt(add.resume, std::move(add.givenBack), add.givenBackLine);
        return add.tallied;
    }
    add.givenBack.append(read.carry);
    bytes.giveBack(std::move(add.givenBack), add.givenBackLine);
    return add.tallied;
}

}  // namespace nuvex
