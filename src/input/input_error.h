#pragma once
// What a reader returns when its input cannot be analysed. The front ends
// word the message; the reader says what is wrong and where.

#include <cstddef>
#include <string>
#include <string_view>

namespace nuvex {

// Which file of the run an error is about, by what it is to the run: the
// front end knows each one's name and adds it to the message once.
struct FileRole {
    enum class Kind {
        kInput,    // the input, or the `input`-th of several, counted from 0
        kMember,   // a file of the input's fileset, `member` its extension (".bim")
        kIndex,    // the input's index, `member` its extension (".csi")
        kMap,      // the population map
        kRegions,  // the regions file (-R)
    };
    Kind kind = Kind::kInput;
    std::size_t input = 0;
    const char* member = "";

    static constexpr FileRole ofInput(std::size_t input) { return {Kind::kInput, input}; }
    static constexpr FileRole memberOf(const char* extension) { return {Kind::kMember, 0, extension}; }
    static constexpr FileRole indexOf(const char* extension) { return {Kind::kIndex, 0, extension}; }
    static constexpr FileRole map() { return {Kind::kMap, 0}; }
    static constexpr FileRole regions() { return {Kind::kRegions, 0}; }

    // The input's own file, a member of its fileset or its index: a file of
    // the `input`-th input, which a run of several sets.
    bool ofAnInput() const { return kind == Kind::kInput || kind == Kind::kMember || kind == Kind::kIndex; }
};

// The name of the file of `role` beside the input named `inputName`: a
// fileset's member (a fileset is named by its prefix or by its first
// member, "set" or "set.bed") or its index; the input itself otherwise.
std::string fileOfInput(const std::string& inputName, const FileRole& role);

enum class InputErrorKind {
    kMalformed,   // the bytes do not follow the format
    kUnreadable,  // the stream failed while reading
    kTooLarge,    // a count exceeds what the tally can hold
};

struct InputError {
    InputErrorKind kind = InputErrorKind::kMalformed;
    std::string message;  // what is wrong and where (line, individual, record), never the file's name
    // What the input was read as; empty when the file is not at fault and
    // the message completes "The file NAME ..." (one lacking an index).
    std::string format = "sample file";
    // The file the fault is in: the input (the first of several) unless
    // said otherwise, as when a population map is found wrong against the
    // input's samples, or the second input does not go with the first.
    FileRole about = {};
    // The fault is in the words of the command line (a region's syntax, an
    // option the input's format does not take), not in the file. Its
    // message is told as it is, after the name of the file it is in when
    // that is not an input (a line of the regions file).
    bool usage = false;
};

// The error of an input that does not follow its format.
inline InputError malformed(std::string message, std::string format, FileRole about = {}) {
    return InputError{InputErrorKind::kMalformed, std::move(message), std::move(format), about};
}

// The same for a fault in the words of the command line.
inline InputError usageFault(std::string message, FileRole about = {}) {
    return InputError{InputErrorKind::kMalformed, std::move(message), "", about, true};
}

// A token of an input as an error message shows it: printable ASCII only
// (any other byte as '?') and at most `shown` bytes of it (then "..."), so
// that a hostile file can neither send control sequences to the user's
// terminal nor flood it.
std::string printable(std::string_view token, std::size_t shown = 40);

// The same in single quotes.
std::string quoted(std::string_view token);

}  // namespace nuvex
