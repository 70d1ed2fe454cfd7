#include "driver/messages.h"

namespace nuvex {

std::string FileNames::of(const FileRole& role) const {
    switch (role.kind) {
        case FileRole::Kind::kMap: return map;
        case FileRole::Kind::kRegions: return regions;
        case FileRole::Kind::kInput:
        case FileRole::Kind::kMember:
        case FileRole::Kind::kIndex: break;
    }
    const std::string& input = inputs.at(role.input < inputs.size() ? role.input : 0);
    return role.kind == FileRole::Kind::kIndex ? fileOfInput(input, role) : input;
}

std::string FileNames::called(const FileRole& role) const {
    // An input held in memory has no file, nor a fileset or an index.
    if (held && role.ofAnInput()) return inputs.at(0);
    return "file " + of(role);
}

std::string inputErrorText(const FileNames& names, const InputError& error) {
    std::string text = "The " + names.called(error.about);
    switch (error.kind) {
        case InputErrorKind::kMalformed: text += error.format.empty() ? " " : " is not a valid " + error.format + ": "; break;
        case InputErrorKind::kUnreadable: text += " could not be read: "; break;
        case InputErrorKind::kTooLarge: text += " is too large to analyse: "; break;
    }
    // A fault in a member of a fileset is told of the fileset, then where in
    // it: in the member, named unless the input was named by it.
    if (error.about.kind == FileRole::Kind::kMember && !names.held) {
        const std::string member = fileOfInput(names.of(error.about), error.about);
        if (member != names.of(error.about)) text += member + ": ";
    }
    return text + error.message;
}

std::string usageErrorText(const FileNames& names, const InputError& error) {
    // A line of a file read beside the inputs (the regions file) is told
    // after the file's name; the inputs' own are worded in the message.
    if (error.about.ofAnInput()) return error.message;
    return names.of(error.about) + ": " + error.message;
}

std::string unopenableText(std::string_view name, std::string_view reason) {
    return "The file " + std::string(name) + " could not be opened: " + std::string(reason);
}

std::string outOfMemoryText(const FileNames& names) {
    return "Out of memory: the " + names.called(FileRole::ofInput(0)) + " is too large for this machine";
}

std::string writeFailedText(std::string_view what, std::string_view name, std::string_view reason) {
    return "The " + std::string(what) + " " + std::string(name) + " could not be written: " + std::string(reason);
}

}  // namespace nuvex
