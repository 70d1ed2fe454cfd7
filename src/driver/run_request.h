#pragma once
// A run as the user asked for it, before anything is looked up: the inputs,
// the outputs, the options. The dialog fills it from its two answers, the
// command line from its arguments. Each option's default lives in the
// record of the part of the program that reads it (the exact tests', the
// summary's, the formats'), held here whole.

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "input/input_format.h"
#include "stats/exact/hwe_exact.h"
#include "stats/summary/population_summary.h"

namespace nuvex {

struct OutputRow;

// One output the user named: what it is (its row of the table of outputs)
// and the file it goes to ("-": standard output).
struct RequestedOutput {
    const OutputRow* row = nullptr;
    std::string name;
};

struct RunRequest {
    std::vector<std::string> inputs;       // a path, or "-" for standard input; several are read in turn as one
    // An input the caller holds in memory (the Python package's genotype
    // array) in place of any file: its format's row, whose name messages
    // call it by. `inputs` is then empty and no file is looked up for it.
    const InputFormat* held = nullptr;
    std::vector<RequestedOutput> outputs;  // in the order of the table of outputs
    std::optional<std::string> title;      // replaces the input's title line
    std::optional<std::tm> reportTime;     // the time stamped in the report; the clock when absent
    bool quiet = false;
    bool progress = false;  // a progress line on a terminal (the command line sets it)
    bool sync = false;      // outputs reach the disk before they replace the old files
    // Outputs named *.gz are written bgzip-compressed (the command line; the
    // dialog writes every output as text), at this level (-1: bgzip's).
    bool compressGz = false;
    int level = -1;
    bool index = false;  // a tabix index beside each compressed output that can have one
    // A PLINK fileset's .bim or .fam named as the input is refused, the
    // user meaning the fileset (the command line); the dialog reads any
    // name as given.
    bool refuseFilesetMembers = false;
    std::optional<std::string> popmap;  // sample -> population, for inputs without populations
    bool popmapSubset = false;          // samples of the map the input lacks are left out with a note
    FormatOptions format;               // what only some input formats read
    unsigned threads = 0;               // as asked; 0: the cores this process may use
    bool exactTests = true;             // the exact tests, for the outputs that print them
    HweExactOptions exact;
    SummaryOptions summary;
    // The Hardy-Weinberg filter of the annotated VCF and the failing list:
    // a site passes when its exact test (its mid-p with hweMidp) is at least
    // this in every population tested.
    std::optional<double> hwe;
    bool hweMidp = false;
    // The command as the user gave it, for the annotated VCF's header.
    std::string commandLine;
    // Which options that only some outputs read the user gave (the command
    // line), so that one no output of the run reads is told in a note.
    struct Given {
        bool level = false;
        bool bootstrap = false;
        bool block = false;
    } given;

    // The file the output of `row` goes to, or null when it is not asked for.
    const std::string* output(const OutputRow& row) const {
        for (const RequestedOutput& output : outputs) {
            if (output.row == &row) return &output.name;
        }
        return nullptr;
    }
};

}  // namespace nuvex
