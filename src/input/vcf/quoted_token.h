#pragma once
// A token from an input file shown in an error message.

#include <string>
#include <string_view>

#include "input/input_error.h"

namespace nuvex {

inline std::string quotedToken(std::string_view token) { return quoted(token); }

}  // namespace nuvex
