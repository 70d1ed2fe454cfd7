/*
 * Turns a sample stream into a title, site labels and a tally of genotypes per population, or into
 * one error. A single pass reads the header, then the individuals, which are tallied in pieces on
 * several threads as far as that goes and one at a time after that. Both stages draw on the same
 * byte reader, so each continues exactly where the one before stopped. The first problem ends the
 * pass, and its message gives the line the reader has reached, except for an empty file or a read
 * error.
 */
#include "input/sample/sample_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "input/population_builder.h"
#include "input/sample/integer_token.h"
#include "input/sample/piece_tally.h"
#include "model/tally_layout.h"

namespace nuvex {

namespace {

// Good for one run: the stream position, the line number and the last token carry over from step
// to step.
class Reader {
public:
    Reader(std::istream& in, const ReaderSizes& blocks, std::size_t threads, const FileAtOffsets& file)
        : bytes_(in, blocks, threads, file), threads_(threads) {}

    // The steps follow the order of the file, since the stream is never rewound. On an error the
    // result still holds what was read before it, so callers must look at `error` first.
    SampleReadResult run() {
        SampleReadResult result;
        SampleFile& data = result.data;
        switch (bytes_.readLine(data.title, kMaxTokenBytes)) {
            case TokenRead::kEnd: fail(result, "the file is empty: the title line is missing"); return result;
            case TokenRead::kTooLong: tooLong(result, "the title line"); return result;
            case TokenRead::kRead: break;
        }
        std::int64_t value = 0;
        if (!readCount("the number of sequences", result, value)) return result;
        data.nSequences = value;
        if (!readCount("the number of sites", result, value)) return result;
        // Keeps the tally's size from wrapping: sites are rounded up to whole tiles, then
        // multiplied by the slots. With 16 of each and a 64-bit size_t, the largest count accepted
        // is 2^60 - 17. The cast is sound because readCount has already refused values below 1.
        if (static_cast<std::uint64_t>(value) > std::numeric_limits<std::size_t>::max() / kSymbolSlots - kTileSites) {
            tooLarge(result, "line " + std::to_string(bytes_.line()) + ": the number of sites is too large");
            return result;
        }
        const auto nSites = static_cast<std::size_t>(value);
        data.tally.nSites = nSites;
        // The labels grow one by one instead of being reserved from the declared count, so a short
        // file that declares a huge number of sites fails at its first missing label before much
        // memory is taken.
        for (std::size_t i = 0; i < nSites; ++i) {
            const auto what = [&] { return "site label " + std::to_string(i + 1) + " of " + std::to_string(nSites); };
            if (!readInteger(what, result, value)) return result;
            data.siteLabels.push_back(value);
        }
        // Has to come after the last site label and before the first individual, as the byte
        // reader needs the sequence length from here on.
        bytes_.startSequences(nSites);
        if (readIndividuals(result)) checkNothingFollows(result);
        // Catches a read error that stopped the individuals without a message; an error already
        // set is kept.
        if (!result.error && bytes_.failed()) {
            result.error = InputError{InputErrorKind::kUnreadable, "a read error occurred"};
        }
        return result;
    }

private:
    // False when reading stopped on an error.
    bool readIndividuals(SampleReadResult& result) {
        SampleFile& data = result.data;
        const std::size_t nSites = data.tally.nSites;
        // Points into the populations vector, so it must be set again whenever a population is
        // appended.
        PopulationTally* current = nullptr;
        // The current population's individuals read one at a time since it
        // opened or since those tallied in pieces, built apart from those before
        // them and added to them when it closes: only it is being built,
        // its individuals come one after another.
        PopulationTally part;
        bool building = false;
        PopulationBuilder builder(nSites, threads_);
        const auto settle = [&] { bytes_.flushPending(); };
        // Does nothing when no part is open, which covers a file whose individuals were all
        // tallied in pieces. The builder has to finish the part before it is moved into the
        // population.
        const auto close = [&] {
            if (!building) return;
            builder.finish(part, settle);
            current->add(std::move(part), nSites);
            building = false;
        };
        std::int64_t k = 1;
        // If the pieces took 5 individuals, k becomes 6 and the loop starts at the sixth, whose
        // label is the next token. With no pieces the loop reads them all.
        if (bytes_.pieceBytes() != 0) {
            // In pieces on several threads, up to the first individual the
            // loop below is to read itself, if any.
            k += tallyInPieces(bytes_, data.tally, k, data.nSequences, kMaxTokenBytes, threads_);
            // The last population stays open, so a next individual with the same label joins it
            // instead of starting another.
            if (!data.tally.populations.empty()) current = &data.tally.populations.back();
        }
        while (k <= data.nSequences) {
            const TokenRead label = bytes_.readToken(token_, kMaxTokenBytes);
            if (label == TokenRead::kEnd) {
                endsEarly(result, k, "its population label is missing");
                break;
            }
            if (label == TokenRead::kTooLong) {
                tooLong(result, "the population label of individual " + std::to_string(k));
                break;
            }
            // Only the current label is compared: labels A, A, B, A give three populations. The
            // close must come first, because it adds to `current`, and appending may move the
            // vector's elements.
            if (current == nullptr || token_ != current->label()) {
                close();
                current = &data.tally.populations.emplace_back(token_);
            }
            // Also reached with an unchanged label, for the first individual after the pieces: its
            // population exists, but no part is open yet.
            if (!building) {
                part = PopulationTally(token_);
                building = true;
            }
            // The widest counters are 32-bit; stop before one could wrap.
            if (current->individuals() + part.individuals() >= kMax32) {
                tooLarge(result, "individual " + std::to_string(k) + " (line " + std::to_string(bytes_.line()) +
                                     "): population " + quoted(current->label()) + " has more individuals than can be counted");
                break;
            }
            const TallyTarget tally = builder.next(part, settle);
            part.countIndividual();
            if (!bytes_.tallySequence(tally)) {
                endsEarly(result, k, "its sequence is missing");
                break;
            }
            // A failing stream can cut a sequence short without tallySequence returning false.
            // Leaving before k advances marks the reading as incomplete, and run() words the
            // error.
            if (bytes_.failed()) break;
            ++k;
        }
        close();
        // With 3 sequences declared, k ends at 4 only if all were read; every break leaves it at 3
        // or less.
        return k > data.nSequences;
    }

    // Individuals past the declared number would be left out of every
    // estimate without a word: a wrong count, or a sequence split by a stray
    // blank, would give a report over other individuals than the file holds.
    void checkNothingFollows(SampleReadResult& result) {
        // White space at the end of the file is accepted. The line number is taken after the skip,
        // so it is that of the extra text, not of the last sequence.
        if (!bytes_.skipSpace()) return;
        const std::size_t line = bytes_.line();
        fail(result, "line " + std::to_string(line) + ": more follows the last of the " +
                         std::to_string(result.data.nSequences) +
                         " individuals the file declares (is the number of sequences right, or a sequence split?)");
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
        // The token stays in token_ so that the messages below can quote it; `value` is left
        // untouched on failure.
        const TokenRead read = bytes_.readToken(token_, kMaxTokenBytes);
        if (read == TokenRead::kEnd) {
            fail(result, "line " + std::to_string(bytes_.line()) + ": the file ends where " + what() + " should be");
            return false;
        }
        if (read == TokenRead::kTooLong) {
            tooLong(result, what());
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

    void tooLong(SampleReadResult& result, const std::string& what) {
        fail(result, "line " + std::to_string(bytes_.line()) + ": " + what + " is longer than " +
                         std::to_string(kMaxTokenBytes) + " bytes");
    }

    // For errors of format only, as it may replace the message with that of a read error.
    void fail(SampleReadResult& result, std::string message) {
        // A stream error explains a short read better than the format does.
        if (bytes_.failed()) {
            result.error = InputError{InputErrorKind::kUnreadable, "a read error occurred"};
            return;
        }
        result.error = InputError{InputErrorKind::kMalformed, std::move(message)};
    }

    // Unlike fail, does not ask whether the stream failed: the limit was passed by what had
    // already been read.
    static void tooLarge(SampleReadResult& result, std::string message) {
        result.error = InputError{InputErrorKind::kTooLarge, std::move(message)};
    }

    BlockReader bytes_;
    std::size_t threads_;
    // Holds the latest token, and each read overwrites it; the individuals' loop relies on it
    // still being the label until the sequence has been tallied.
    std::string token_;
};

}  // namespace

SampleReadResult readSampleFile(std::istream& in, const ReaderSizes& blocks, std::size_t threads, const FileAtOffsets& file) {
    return Reader(in, blocks, threads, file).run();
}

}  // namespace nuvex
