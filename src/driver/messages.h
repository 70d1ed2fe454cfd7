#pragma once
// The facts of each failure, the same for every front end; the dialog and
// the command line each add their own wording around them.

#include <string>
#include <string_view>
#include <vector>

#include "input/input_error.h"

namespace nuvex {

// The names of the files of a run, as messages give them, by their role.
struct FileNames {
    std::vector<std::string> inputs;  // in the order given
    std::string map;
    std::string regions;
    // The input is held in memory, not read from a file: inputs holds the
    // one name of what it is ("genotype array").
    bool held = false;

    // The name of the file of `role`: an input's index is named after the
    // input, and a member of an input's fileset by the input (the fileset).
    std::string of(const FileRole& role) const;
    // The file of `role` as a sentence calls it after "the": "file NAME",
    // or what the input is when it is held in memory ("genotype array").
    std::string called(const FileRole& role) const;
};

// "The file NAME is not a valid sample file: ..." and its kin, NAME the
// file the error is about, named once: the reader's message names none.
std::string inputErrorText(const FileNames& names, const InputError& error);
// The words of a usage error (error.usage) before "; see 'nuvex --help'":
// "r.txt: line 3: a region is ..." for a fault in a line of the regions
// file, the message alone otherwise.
std::string usageErrorText(const FileNames& names, const InputError& error);
// "The file NAME could not be opened: REASON", for an input that exists.
std::string unopenableText(std::string_view name, std::string_view reason);
// "Out of memory: the file NAME is too large for this machine", NAME the
// first input (or "the genotype array is too large ..." for one held in
// memory).
std::string outOfMemoryText(const FileNames& names);
// "The report file NAME could not be written: REASON".
std::string writeFailedText(std::string_view what, std::string_view name, std::string_view reason);

}  // namespace nuvex
