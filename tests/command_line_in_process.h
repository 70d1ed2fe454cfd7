#pragma once
// The command line run in the test's own process, its standard streams in
// memory: quicker than the program and under the test's sanitizers.

#include <sstream>
#include <string>
#include <vector>

#include "driver/command_line_run.h"

namespace nuvex::testing {

struct CliRun {
    int status;
    std::string out;
    std::string err;
};

inline CliRun cli(const std::vector<std::string>& args, const std::string& stdinText = "") {
    std::istringstream in(stdinText);
    std::ostringstream out, err;
    const int status = runCommandLine(args, in, out, err);
    return {status, out.str(), err.str()};
}

}  // namespace nuvex::testing
