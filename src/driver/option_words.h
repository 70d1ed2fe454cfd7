#pragma once
// The command line's words read as the option parser will read them, before
// it does, so that every mistake in them is said in the program's own words:
// an unknown option with the one it is nearest, an option given twice, a
// value missing or glued on wrongly. The parser then reads words that are
// sound.

#include <optional>
#include <string>
#include <vector>

namespace nuvex {

// An option as the command line spells it.
struct OptionWord {
    std::vector<std::string> names;  // with their dashes: "-o", "--report"
    std::string value;               // what its value is called ("FILE"); empty for a switch
    bool several = false;            // may be given more than once (-r)
};

// The first mistake in `args` (the words after the program's name), as a
// usage error's words without the "see --help" tail; none when the parser
// can read them.
std::optional<std::string> optionWordsFault(const std::vector<OptionWord>& options, const std::vector<std::string>& args);

// The option the unknown `word` ("--popmpa", "-popmap") is nearest, by
// its spelling ("--popmap"), or empty when none is near enough to be meant.
std::string nearestOption(const std::vector<OptionWord>& options, const std::string& word);

}  // namespace nuvex
