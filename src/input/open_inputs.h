#pragma once
// Several inputs opened to be read as one, in the order given (one input is
// opened as openInputSource opens it): they must be of one format that
// reads several, and none may be given twice.

#include <istream>
#include <string>
#include <vector>

#include "input/input_format.h"

namespace nuvex {

// `failed` names the input `unopened` is about (an error says which by its
// role).
struct InputSources : InputSource {
    std::string failed;
};

// Their decompression threads are one pool of `threads`, started once and
// taken by each input in its turn; `readThreads`, the run's threads, are
// those a source read whole when opened reads on.
InputSources openInputSources(std::vector<InputToOpen> inputs, std::istream* standardInput, const PopulationMap* map,
                              const FormatOptions& options, unsigned threads, RunProgress* progress = nullptr,
                              std::size_t readThreads = 1);
// The same for inputs known by their names alone.
InputSources openInputSources(const std::vector<std::string>& names, std::istream* standardInput, const PopulationMap* map,
                              const FormatOptions& options, unsigned threads, RunProgress* progress = nullptr);

}  // namespace nuvex
