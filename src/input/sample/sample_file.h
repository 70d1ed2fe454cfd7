#pragma once
// Reads a sample file into its genotype tally, checking the format as it goes.

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "input/input_error.h"
#include "input/sample/block_reader.h"
#include "model/tally.h"

namespace nuvex {

// What only a sample file has beside its tally: the title line, the declared
// number of individuals and the integer site labels.
struct SampleFile {
    std::string title;  // the first line, line end included when it has one
    std::int64_t nSequences = 0;
    std::vector<std::int64_t> siteLabels;  // one per site, printed only
    Tally tally;                           // populations formed from consecutive labels

    std::size_t nSites() const { return tally.nSites; }
};

struct SampleReadResult {
    SampleFile data;
    std::optional<InputError> error;
};

// The longest title line, population label or site label accepted: past it
// the input is taken for something other than a sample file (/dev/zero, a
// binary file) rather than read without bound.
inline constexpr std::size_t kMaxTokenBytes = std::size_t{1} << 20;

// Reads the whole sample from `in` in large blocks. Memory grows with
// populations x sites only: sequences are tallied as they stream past.
// Sequences are tallied on up to `threads` threads (of the thread pool the
// caller limits); the result is the same whatever the number. When `in`
// reads the regular `file`, its pieces are read at their offsets on those
// threads.
SampleReadResult readSampleFile(std::istream& in, const ReaderSizes& blocks = {}, std::size_t threads = 1,
                                const FileAtOffsets& file = {});

}  // namespace nuvex
