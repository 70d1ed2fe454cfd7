#pragma once
// The run of a plan: every output opened to a temporary file, the inputs
// opened and read, and the outputs put in place only when the whole run has
// succeeded.

#include <ctime>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "core/run_progress.h"
#include "driver/run_plan.h"
#include "format/text_output.h"
#include "input/input_error.h"
#include "pipeline/pipeline.h"

namespace nuvex {

enum class JobFailure {
    kNone,
    kInputUnreadable,  // name, reason: it exists but cannot be opened
    kInput,            // inputError: a file read is malformed or unreadable (which: its role)
    kWrite,            // name, reason: an output could not be written
    kOutOfMemory,
};

struct JobOutcome {
    JobFailure failure = JobFailure::kNone;
    std::string name;
    std::string reason;
    int code = 0;  // the system's error number behind `reason`, 0 when there is none
    std::optional<InputError> inputError;
    std::vector<std::string> notes;  // what the user should hear about the input

    bool ok() const { return failure == JobFailure::kNone; }
};

// Reads the inputs (standard input is `stdinStream`) and writes the planned
// outputs. The plan's open input is taken by its reader.
JobOutcome runPlan(RunPlan& plan, std::istream& stdinStream);

// The same run with each planned output's text going to `texts` (by the
// plan's outputs, none an index) and nothing opened or put in place: for a
// front end that keeps the tables in memory. `progress` is kept up to date.
// Output i goes to own[i] in place of its text where that is given (a table
// kept by column).
JobOutcome runPlanToTexts(RunPlan& plan, std::istream& stdinStream, const std::vector<TextOutput*>& texts,
                          RunProgress& progress, const std::vector<BlockSink*>& own = {});

// The same run over a source made by the caller (an input held in memory,
// which no file names), opened and read by the run; `format` is its row,
// for the notes of the options it does not read.
JobOutcome runSourceToTexts(const RunPlan& plan, GenotypeSource& source, const InputFormat& format,
                            const std::vector<TextOutput*>& texts, RunProgress& progress,
                            const std::vector<BlockSink*>& own = {});

struct FileNames;

// The names of the request's files, as messages give them.
FileNames fileNames(const RunRequest& request);

// The local time for the report's header.
std::tm localNow();

}  // namespace nuvex
