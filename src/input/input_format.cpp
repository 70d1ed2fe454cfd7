/*
 * Picks the format of an input and opens its genotype source through a table of formats. A name is
 * first offered to the formats that go by names; only if none claims it is the input opened and
 * its first bytes shown to the rows in turn. openInputSource() runs these steps and returns either
 * a source or one of two kinds of failure, while the other functions use the same table to word
 * messages and list companion files. The table's order matters, as the first match wins and the
 * last row is the fallback.
 */
#include "input/input_format.h"

#include <iostream>

#include "input/alignment/alignment_source.h"
#include "input/counts/counts_source.h"
#include "input/plink/plink_source.h"
#include "input/sample/sample_file_source.h"
#include "input/vcf/vcf_source.h"

namespace nuvex {

const std::vector<const InputFormat*>& inputFormats() {
    // The sample file must stay last: unclaimedInput() and openInputSource() take back() to be the
    // fallback that formatOf() returns.
    static const std::vector<const InputFormat*> formats = {&kPlinkFormat, &kCountsFormat, &kVcfFormat, &kAlignmentFormat,
                                                            &kSampleFileFormat};
    return formats;
}

const InputFormat* formatNamedBy(const InputLookup& input) {
    if (input.isStandardInput()) return nullptr;
    for (const InputFormat* format : inputFormats()) {
        // Rows told by their bytes have a null namedBy and are passed over.
        if (format->namedBy != nullptr && format->namedBy(input)) return format;
    }
    return nullptr;
}

// Always gives a format, so being returned the last row does not prove that the input is a sample
// file; unclaimedInput() settles that.
const InputFormat& formatOf(const InputFile& input) {
    for (const InputFormat* format : inputFormats()) {
        if (format->recognises != nullptr && format->recognises(input)) return *format;
    }
    return kSampleFileFormat;
}

namespace {

// "a VCF file", "an alignment".
std::string withArticle(const char* name) {
    // Only lower-case vowels take "an", so "alignment" gives "an alignment" and "VCF file" gives
    // "a VCF file".
    return (std::string_view("aeiou").find(name[0]) != std::string_view::npos ? "an " : "a ") + std::string(name);
}

// An option that only some formats read: what it does, said of the formats
// that read it, and whether it was given.
struct FormatOnlyOption {
    const char* option;
    const char* does;  // "reads the FILTER of" a VCF file
    // Pointers to members let one loop test each option against any format and any set of options.
    bool InputFormat::*readBy;
    bool FormatOptions::*given;
};

constexpr FormatOnlyOption kFormatOnlyOptions[] = {
    {"--pass-only", "reads the FILTER of", &InputFormat::readsFilter, &FormatOptions::passOnly},
    {"--segregating", "keeps the varying columns of", &InputFormat::keepsSegregating, &FormatOptions::segregating},
};

}  // namespace

// Builds one note for each option that was given but that `format` does not read. If a "VCF file"
// were the only reader of --pass-only and the input an "alignment", the note would say that it
// reads the FILTER of a VCF file, and the input is an alignment.
std::vector<std::string> unreadOptionNotes(const InputFormat& format, const FormatOptions& options) {
    std::vector<std::string> notes;
    for (const FormatOnlyOption& option : kFormatOnlyOptions) {
        if (!(options.*option.given) || format.*option.readBy) continue;
        std::string readers;
        for (const InputFormat* other : inputFormats()) {
            if (!(other->*option.readBy)) continue;
            readers += (readers.empty() ? "" : " or ") + withArticle(other->name);
        }
        notes.push_back(std::string(option.option) + " is not used: it " + option.does + " " + readers + ", and the input is " +
                        withArticle(format.name));
    }
    return notes;
}

std::optional<std::string> unclaimedInput(const InputFile& input) {
    const std::vector<const InputFormat*>& formats = inputFormats();
    // An empty answer from the last row means that it takes the input as its own, so its reader is
    // left to report any fault.
    if (formats.back()->whyNot(input).empty()) return std::nullopt;
    std::string text = "is in no format that can be read (tried as ";
    for (const InputFormat* format : formats) {
        if (format != formats.front()) text += "; ";
        text += std::string(format->name) + ": " + format->whyNot(input);
    }
    return text + ")";
}

std::vector<FileBeside> filesReadBeside(const std::string& name, const InputFormat* named, const FormatOptions& options) {
    std::vector<FileBeside> files;
    for (const InputFormat* format : inputFormats()) {
        // A format named by its files reads them only when named so.
        const bool mayBe = named != nullptr ? format == named : format->namedBy == nullptr;
        if (!mayBe || format->filesBeside == nullptr) continue;
        for (FileBeside& file : format->filesBeside(name, options)) files.push_back(std::move(file));
    }
    return files;
}

InputToOpen inputToOpen(const std::string& name) {
    InputToOpen input{lookUpInput(name), nullptr, nullptr};
    // Needs the lookup filled in first, as the format is judged from it and not from the bare
    // name.
    input.named = formatNamedBy(input.lookup);
    return input;
}

InputSource openInputSource(const std::string& name, std::istream* standardInput, const PopulationMap* map,
                            const FormatOptions& options, unsigned threads, RunProgress* progress, hts_tpool* sharedThreads,
                            std::size_t readThreads) {
    return openInputSource(inputToOpen(name), standardInput, map, options, threads, progress, sharedThreads, readThreads);
}

InputSource openInputSource(InputToOpen input, std::istream* standardInput, const PopulationMap* map,
                            const FormatOptions& options, unsigned threads, RunProgress* progress, hts_tpool* sharedThreads,
                            std::size_t readThreads) {
    InputSource opened;
    // Refers into `input`, which is held by value and so outlives the request built below.
    const std::string& name = input.name();
    const InputFormat* format = input.named;
    InputFileResult file;
    // A format named by its files skips this block: nothing is opened here and its opener gets a
    // null input.
    if (format == nullptr) {
        if (input.file) {
            file.file = std::move(input.file);
        } else {
            // The given stream replaces standard input only for "-"; a path is opened as a file
            // even when a stream was passed.
            file = name == "-" && standardInput != nullptr ? InputFile::fromStream(*standardInput) : InputFile::open(name);
        }
        if (!file.file) {
            // Kept apart from `error`, so that a caller can tell an input that would not open from
            // one that opened but cannot be used.
            opened.unopened = file.error;
            opened.unopenedCode = file.code;
            return opened;
        }
        format = &formatOf(*file.file);
        if (options.refuseUnclaimed && format == inputFormats().back()) {
            if (std::optional<std::string> unclaimed = unclaimedInput(*file.file)) {
                opened.error = malformed(std::move(*unclaimed), "");
                return opened;
            }
        }
        // Has to come before the format's opener, since the stream buffer takes the counter's
        // address when it is made.
        if (progress != nullptr) file.file->countReadsInto(&progress->bytesRead);
    }
    opened.format = format;
    // Checked before the opener runs, so unusable regions are refused without reading any further;
    // `format` is already set for the caller's message.
    if (options.wantsRegions() && !format->readsRegions) {
        opened.error = usageFault("regions (-r, -R) need a VCF or BCF input");
        return opened;
    }
    // The opener only borrows the file and may release its stream. Whatever it leaves is closed
    // when `file` goes out of scope on return.
    OpenedSource source = format->open(SourceRequest{name, file.file.get(), map, options, threads, sharedThreads, readThreads});
    opened.source = std::move(source.source);
    if (opened.source) {
        opened.source->setProgress(progress);
        // The size is still there after the stream has been handed over, as release() does not
        // touch it.
        if (file.file) opened.source->setInputSize(file.file->size());
    }
    opened.error = std::move(source.error);
    return opened;
}

}  // namespace nuvex
