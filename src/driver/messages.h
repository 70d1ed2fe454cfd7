#pragma once
// The facts of each failure, the same for every front end; the dialog and
// the command line each add their own wording around them.

#include <string>
#include <string_view>

#include "input/input_error.h"

namespace nuvex {

// "The file NAME is not a valid sample file: ..." and its kin.
std::string inputErrorText(std::string_view inputName, const InputError& error);
// "The file NAME could not be opened: REASON", for an input that exists.
std::string unopenableText(std::string_view name, std::string_view reason);
// "Out of memory: the file NAME is too large for this machine".
std::string outOfMemoryText(std::string_view inputName);
// "The report file NAME could not be written: REASON".
std::string writeFailedText(std::string_view what, std::string_view name, std::string_view reason);

}  // namespace nuvex
