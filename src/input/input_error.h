#pragma once
// What a reader returns when its input cannot be analysed. The front ends
// word the message; the reader says what is wrong and where.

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
    std::string format = "sample file";  // what the input was read as
};

// A token quoted in an error message: printable ASCII only, and short, so a
// hostile file cannot send control sequences to the user's terminal.
std::string quoted(std::string_view token);

}  // namespace nuvex
