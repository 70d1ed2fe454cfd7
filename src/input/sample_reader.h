#pragma once
// Reads a sample file into its genotype tally, checking the format as it goes.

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

// Reads the whole sample from `in` in large blocks. Memory grows with
// populations x sites only: sequences are tallied as they stream past.
SampleReadResult readSampleFile(std::istream& in);

}  // namespace nuvex
