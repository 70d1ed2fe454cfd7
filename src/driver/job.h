#pragma once
// A run as both front ends describe it: the input, the outputs and the
// options. The dialog fills it from its two answers, the command line from
// its arguments.

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "input/input_format.h"
#include "stats/exact/hwe_exact.h"

namespace nuvex {

struct Job {
    std::string input;                     // a path, or "-" for standard input
    std::vector<std::string> moreInputs;   // read after `input`, in order, as one input with it
    std::optional<std::string> report;     // the fixed-layout report
    std::optional<std::string> table;      // the population table
    std::optional<std::string> siteTable;  // the site table
    std::optional<std::string> summary;    // the population summary
    std::optional<std::string> counts;     // the tally, for a later run to read back (bgzip-compressed as *.gz)
    std::optional<std::string> title;      // replaces the input's title line
    std::optional<std::tm> reportTime;     // the time stamped in the report; the clock when absent
    bool quiet = false;
    bool progress = false;  // a progress line on a terminal (the command line sets it)
    bool sync = false;  // outputs reach the disk before they replace the old files
    // Outputs named *.gz are written bgzip-compressed (the command line; the
    // dialog writes every output as text), at this level (-1: bgzip's).
    bool compressGz = false;
    int level = -1;
    bool index = false;  // a tabix index beside each compressed table with chrom and pos columns
    std::optional<std::string> popmap;  // sample -> population, for inputs without populations
    bool popmapSubset = false;          // samples of the map the input lacks are left out with a note
    FormatOptions format;               // what only some input formats read
    unsigned threads = 0;               // 0: the cores this process may use
    bool exactTests = true;             // the tables' exact tests
    std::uint64_t exactLimit = 10'000'000;
    std::uint64_t mcSteps = 100'000;
    std::uint64_t seed = HweExactOptions{}.seed;  // of the Markov chain and the summary's bootstrap
    std::uint64_t bootstrap = 1000;  // the summary's replicates; 0: no intervals
    std::uint64_t block = 1;         // sites a block of the summary's bootstrap holds at first

    // Every input, in the order read.
    std::vector<std::string> inputs() const {
        std::vector<std::string> all{input};
        all.insert(all.end(), moreInputs.begin(), moreInputs.end());
        return all;
    }
};

}  // namespace nuvex
