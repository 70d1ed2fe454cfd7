#pragma once
// The command-line front end: parses the arguments, runs the job and words
// its outcome for standard error.

#include <istream>
#include <ostream>
#include <string>
#include <vector>

namespace nuvex {

// Returns the exit status: 0 after a complete run, 1 when the data or a file
// failed, 2 on a usage error.
int runCommandLine(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace nuvex
