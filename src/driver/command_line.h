#pragma once
// The command line: `nuvex [OPTIONS] INPUT`.

#include <optional>
#include <string>
#include <vector>

#include "driver/run_request.h"

namespace nuvex {

struct CommandLine {
    std::optional<RunRequest> request;  // set when there is something to run
    int exitStatus = 0;                 // when there is not: 0 after --help or --version, 2 on a usage error
    std::string out;                    // what to print on standard output (help, version)
    std::string err;                    // what to print on standard error (the usage error)
    std::string usage;                  // the usage error's words alone, without the program's name and the help's pointer
    bool check = false;                 // --check: the run is planned and checked, then nothing is read or written
};

// Parses the arguments after the program's name. Given `held` (the row of
// an input the caller holds in memory, such as a genotype array), the
// arguments are the options alone: the request reads that input, and an
// INPUT named beside it is a usage error.
CommandLine parseCommandLine(const std::vector<std::string>& args, const InputFormat* held = nullptr);

}  // namespace nuvex
