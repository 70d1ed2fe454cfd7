#pragma once
// The run of a job once its input and outputs have been named: the outputs
// are checked, the input opened and read, every output written to a
// temporary file and put in place only when the whole run has succeeded.

#include <ctime>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "driver/job.h"
#include "driver/output_file.h"
#include "input/input_error.h"

namespace nuvex {

enum class JobFailure {
    kNone,
    kInputNotFound,    // name: the input
    kInputUnreadable,  // name, reason: it exists but cannot be opened
    kSameStandardStream,
    kInput,            // inputError: the input is malformed or unreadable
    kWrite,            // name, reason: an output could not be written
    kOutOfMemory,
};

struct JobOutcome {
    JobFailure failure = JobFailure::kNone;
    std::string name;
    std::string reason;
    std::optional<InputError> inputError;
    std::vector<std::string> notes;  // what the user should hear about the input

    bool ok() const { return failure == JobFailure::kNone; }
};

// Whether the input can be opened for reading; "-" is standard input.
JobOutcome checkInput(const std::string& name);

// The outputs of a job in the order report, population table, site table.
std::vector<std::string> outputNames(const Job& job);

// Checks the outputs against every file the job reads: the input, the files
// its format reads beside it (a fileset's members, an index, the regions
// file) and the population map, so that no output can replace one of them.
OutputPlan planJobOutputs(const Job& job);

// Reads the input (standard input is `stdinStream`) and writes the planned
// outputs, in the order of outputNames.
JobOutcome runPlannedJob(const Job& job, const OutputPlan& plan, std::istream& stdinStream);

// The local time for the report's header.
std::tm localNow();

}  // namespace nuvex
