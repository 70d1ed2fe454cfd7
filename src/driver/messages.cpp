#include "driver/messages.h"

namespace nuvex {

const std::string& FileNames::of(const FileRole& role) const {
    switch (role.kind) {
        case FileRole::Kind::kMap: return map;
        case FileRole::Kind::kRegions: return regions;
        case FileRole::Kind::kInput: break;
    }
    return inputs.at(role.input < inputs.size() ? role.input : 0);
}

std::string inputErrorText(const FileNames& names, const InputError& error) {
    const std::string_view inputName = names.inputs.front();
    const std::string_view name = names.of(error.about);
    std::string text = "The file ";
    text += name;
    switch (error.kind) {
        case InputErrorKind::kMalformed: text += error.format.empty() ? " " : " is not a valid " + error.format + ": "; break;
        case InputErrorKind::kUnreadable: text += " could not be read: "; break;
        case InputErrorKind::kTooLarge: text += " is too large to analyse: "; break;
    }
    // The file is named once: a reader's message that starts with its name
    // (as htslib's and the index's do, and the readers that still put it in)
    // is given without it.
    std::string_view message = error.message;
    const std::string_view display = inputName == "-" ? std::string_view("standard input") : inputName;
    for (const std::string_view prefix : {name, inputName, display}) {
        if (message.size() > prefix.size() + 2 && message.starts_with(prefix) && message.substr(prefix.size(), 2) == ": ") {
            message.remove_prefix(prefix.size() + 2);
            break;
        }
    }
    return text + std::string(message);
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
