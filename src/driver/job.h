#pragma once
// A run as both front ends describe it: the input, the outputs and the
// options. The dialog fills it from its two answers, the command line from
// its arguments.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace nuvex {

struct Job {
    std::string input;                     // a path, or "-" for standard input
    std::optional<std::string> report;     // the fixed-layout report
    std::optional<std::string> table;      // the population table
    std::optional<std::string> siteTable;  // the site table
    std::optional<std::string> title;      // replaces the input's title line
    std::optional<std::tm> reportTime;     // the time stamped in the report; the clock when absent
    bool quiet = false;
};

}  // namespace nuvex
