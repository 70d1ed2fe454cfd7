#pragma once
// Reads a sample file into its genotype tally, checking the format as it goes.

#include <cstddef>
#include <istream>
#include <optional>
#include <string>

#include "input/sample_data.h"

namespace nuvex {

enum class SampleErrorKind {
    kMalformed,   // the bytes do not follow the sample format
    kUnreadable,  // the stream failed while reading
    kTooLarge,    // a count exceeds what the tally can hold
};

struct SampleError {
    SampleErrorKind kind = SampleErrorKind::kMalformed;
    std::string message;  // what is wrong and where (line, individual)
};

struct SampleReadResult {
    SampleData data;
    std::optional<SampleError> error;
};

// The reader reads `block` bytes at a time and grows its block to hold a
// batch of sequences, up to `maxBlock` (sizes below 1 count as 1). Tests make
// them small to reach every case at a block's end.
struct ReaderBlocks {
    std::size_t block = std::size_t{1} << 20;
    std::size_t maxBlock = std::size_t{64} << 20;
};

// Reads the whole sample from `in` in large blocks. Memory grows with
// populations x sites only: sequences are tallied as they stream past.
SampleReadResult readSampleFile(std::istream& in, const ReaderBlocks& blocks = {});

}  // namespace nuvex
