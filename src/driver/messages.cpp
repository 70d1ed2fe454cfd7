#include "driver/messages.h"

namespace nuvex {

std::string inputErrorText(std::string_view inputName, const InputError& error) {
    std::string text = "The file ";
    text += inputName;
    switch (error.kind) {
        case InputErrorKind::kMalformed: text += " is not a valid " + error.format + ": "; break;
        case InputErrorKind::kUnreadable: text += " could not be read: "; break;
        case InputErrorKind::kTooLarge: text += " is too large to analyse: "; break;
    }
    return text + error.message;
}

std::string unopenableText(std::string_view name, std::string_view reason) {
    return "The file " + std::string(name) + " could not be opened: " + std::string(reason);
}

std::string outOfMemoryText(std::string_view inputName) {
    return "Out of memory: the file " + std::string(inputName) + " is too large for this machine";
}

std::string writeFailedText(std::string_view what, std::string_view name, std::string_view reason) {
    return "The " + std::string(what) + " " + std::string(name) + " could not be written: " + std::string(reason);
}

}  // namespace nuvex
