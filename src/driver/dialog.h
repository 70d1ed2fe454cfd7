#pragma once
// The console dialog and the order of the phases, on streams the caller
// provides, so that tests can drive a whole run in memory.

#include <ctime>
#include <istream>
#include <optional>
#include <ostream>

namespace nuvex {

struct DialogOptions {
    // The time stamped in the report; the local clock when absent.
    std::optional<std::tm> reportTime;
};

// Returns the process exit status: 0 after a complete run, 1 otherwise.
int runDialog(std::istream& console, std::ostream& out, const DialogOptions& options = {});

}  // namespace nuvex
