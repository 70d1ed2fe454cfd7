#pragma once
// The plan of a run, made from the request before anything is read: each
// input looked up once (its kind, its identity, the format its name names,
// the files read beside it), every output checked once against every file
// the run reads and against the others, the thread count and the exact
// tests' switch resolved. Both front ends make it with these functions and
// differ only in how they ask; the run then follows the plan.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/output_file.h"
#include "driver/output_rows.h"
#include "driver/run_request.h"
#include "input/input_format.h"

namespace nuvex {

struct PlannedInput {
    InputToOpen input;               // looked up once; a regular file checked for reading is held open
    std::vector<FileBeside> beside;  // the files its format reads beside it
};

struct PlannedOutput {
    const OutputRow* row = nullptr;  // null for an index
    OutputTarget target;
    bool compressed = false;             // written bgzip-compressed
    std::optional<std::size_t> index;    // the number of the index of this output's rows, among the plan's outputs
    std::optional<std::size_t> indexes;  // an index: the number of the output it indexes
};

enum class PlanFailure {
    kNone,
    kSameStandardStream,  // name; reason: the sentence naming the two outputs on one standard stream (a usage error)
    kOutputRefused,       // name, reason: the output cannot be created
    kInputNotFound,       // name
    kInputUnreadable,     // name, reason: it exists but cannot be opened
    kFilesetMember,       // name: a PLINK .bim or .fam named as the input (member: ".bim" or ".fam")
};

struct PlanError {
    PlanFailure failure = PlanFailure::kNone;
    std::string name;
    std::string reason;
    int code = 0;  // the system's error number behind `reason`, 0 when there is none

    explicit operator bool() const { return failure != PlanFailure::kNone; }
};

struct RunPlan {
    RunRequest request;
    std::vector<PlannedInput> inputs;  // in the order read
    // The outputs in the order of the table of outputs, then the indexes in
    // the order of the outputs they index.
    std::vector<PlannedOutput> outputs;
    std::size_t threads = 1;         // resolved: at least 1, at most the cores this process may use
    bool exactTests = false;         // asked, and printed by some output
    std::vector<std::string> notes;  // the options given that no output of the run reads
};

// The inputs looked up, the files read beside them known, the threads
// resolved (the cores this process may use at most); no check made yet.
RunPlan planInputs(RunRequest request);

enum class InputCheck {
    kReadable,  // each input is there and can be read
    kNames,     // only what the names say (a fileset's .bim named as the input): the inputs may come later
};

// The inputs checked: the first failure. A regular input is opened to be
// sure it can be read, and held open for its reader.
PlanError checkInputs(RunPlan& plan, InputCheck check = InputCheck::kReadable);

// The outputs checked, each against every file the run reads (the inputs,
// the files read beside them, the population map) and against the others;
// the exact tests' switch resolved.
PlanError planOutputs(RunPlan& plan);

// All three, in the order the command line tells their failures: the
// outputs first, then the inputs.
PlanError planRun(RunRequest request, RunPlan& plan, InputCheck check = InputCheck::kReadable);

// The outputs' names in the plan's order (indexes last).
std::vector<std::string> outputNames(const RunRequest& request);

}  // namespace nuvex
