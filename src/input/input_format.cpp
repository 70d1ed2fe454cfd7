#include "input/input_format.h"

#include <iostream>

#include "input/alignment/alignment_source.h"
#include "input/counts/counts_source.h"
#include "input/plink/plink_source.h"
#include "input/sample/sample_file_source.h"
#include "input/vcf/vcf_source.h"

namespace nuvex {

const std::vector<const InputFormat*>& inputFormats() {
    static const std::vector<const InputFormat*> formats = {&kPlinkFormat, &kCountsFormat, &kVcfFormat, &kAlignmentFormat,
                                                            &kSampleFileFormat};
    return formats;
}

const InputFormat* formatNamedBy(const std::string& name) {
    if (name == "-") return nullptr;
    for (const InputFormat* format : inputFormats()) {
        if (format->namedBy != nullptr && format->namedBy(name)) return format;
    }
    return nullptr;
}

const InputFormat& formatOf(const InputFile& input) {
    for (const InputFormat* format : inputFormats()) {
        if (format->recognises != nullptr && format->recognises(input)) return *format;
    }
    return kSampleFileFormat;
}

std::vector<std::string> filesReadBeside(const std::string& name, const FormatOptions& options) {
    const InputFormat* named = formatNamedBy(name);
    std::vector<std::string> files;
    for (const InputFormat* format : inputFormats()) {
        // A format named by its files reads them only when named so.
        const bool mayBe = named != nullptr ? format == named : format->namedBy == nullptr;
        if (!mayBe || format->filesBeside == nullptr) continue;
        for (std::string& file : format->filesBeside(name, options)) files.push_back(std::move(file));
    }
    return files;
}

InputSource openInputSource(const std::string& name, std::istream* standardInput, const PopulationMap* map,
                            const FormatOptions& options, unsigned threads) {
    InputSource opened;
    const InputFormat* format = formatNamedBy(name);
    InputFileResult file;
    if (format == nullptr) {
        file = name == "-" && standardInput != nullptr ? InputFile::fromStream(*standardInput) : InputFile::open(name);
        if (!file.file) {
            opened.unopened = file.error;
            return opened;
        }
        format = &formatOf(*file.file);
    }
    opened.format = format;
    if (options.wantsRegions() && !format->readsRegions) {
        opened.error = InputError{InputErrorKind::kMalformed, "regions (-r, -R) need a VCF or BCF input", "VCF file"};
        opened.error->usage = true;
        return opened;
    }
    OpenedSource source = format->open(SourceRequest{name, file.file.get(), map, options, threads});
    opened.source = std::move(source.source);
    opened.error = std::move(source.error);
    return opened;
}

}  // namespace nuvex
