#pragma once
// What a reader returns when its input cannot be analysed. The front ends
// word the message; the reader says what is wrong and where.

#include <cstddef>
#include <string>
#include <string_view>

namespace nuvex {

enum class InputErrorKind {
    kMalformed,   // the bytes do not follow the format
    kUnreadable,  // the stream failed while reading
    kTooLarge,    // a count exceeds what the tally can hold
};

struct InputError {
    InputErrorKind kind = InputErrorKind::kMalformed;
    std::string message;  // what is wrong and where (line, individual, record)
    // What the input was read as; empty when the file is not at fault and
    // the message completes "The file NAME ..." (one lacking an index).
    std::string format = "sample file";
    // The file the fault is in when it is not the input (a population map
    // found wrong against the input's samples); messages name it instead.
    std::string file = {};
    // The fault is in the words of the command line (a region's syntax, an
    // option the input's format does not take), not in the file.
    bool usage = false;
};

// The error of an input that does not follow its format.
inline InputError malformed(std::string message, std::string format) {
    return InputError{InputErrorKind::kMalformed, std::move(message), std::move(format)};
}

// A token of an input as an error message shows it: printable ASCII only
// (any other byte as '?') and at most `shown` bytes of it (then "..."), so
// that a hostile file can neither send control sequences to the user's
// terminal nor flood it.
std::string printable(std::string_view token, std::size_t shown = 40);

// The same in single quotes.
std::string quoted(std::string_view token);

}  // namespace nuvex
