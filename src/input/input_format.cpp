#include "input/input_format.h"

#include <iostream>
#include <sys/stat.h>

#include <htslib/thread_pool.h>

#include "input/alignment/alignment_source.h"
#include "input/counts/counts_source.h"
#include "input/input_chain.h"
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

std::optional<std::string> unclaimedInput(const InputFile& input) {
    const std::vector<const InputFormat*>& formats = inputFormats();
    if (formats.back()->whyNot(input).empty()) return std::nullopt;
    std::string text = "is in no format that can be read (tried as ";
    for (const InputFormat* format : formats) {
        if (format != formats.front()) text += "; ";
        text += std::string(format->name) + ": " + format->whyNot(input);
    }
    return text + ")";
}

std::vector<FileBeside> filesReadBeside(const std::string& name, const FormatOptions& options) {
    const InputFormat* named = formatNamedBy(name);
    std::vector<FileBeside> files;
    for (const InputFormat* format : inputFormats()) {
        // A format named by its files reads them only when named so.
        const bool mayBe = named != nullptr ? format == named : format->namedBy == nullptr;
        if (!mayBe || format->filesBeside == nullptr) continue;
        for (FileBeside& file : format->filesBeside(name, options)) files.push_back(std::move(file));
    }
    return files;
}

InputSource openInputSource(const std::string& name, std::istream* standardInput, const PopulationMap* map,
                            const FormatOptions& options, unsigned threads, RunProgress* progress,
                            hts_tpool* sharedThreads) {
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
        if (options.refuseUnclaimed && format == inputFormats().back()) {
            if (std::optional<std::string> unclaimed = unclaimedInput(*file.file)) {
                opened.error = malformed(std::move(*unclaimed), "");
                return opened;
            }
        }
        if (progress != nullptr) file.file->countReadsInto(&progress->bytesRead);
    }
    opened.format = format;
    if (options.wantsRegions() && !format->readsRegions) {
        opened.error = InputError{InputErrorKind::kMalformed, "regions (-r, -R) need a VCF or BCF input", "VCF file"};
        opened.error->usage = true;
        return opened;
    }
    OpenedSource source = format->open(SourceRequest{name, file.file.get(), map, options, threads, sharedThreads});
    opened.source = std::move(source.source);
    if (opened.source) {
        opened.source->setProgress(progress);
        if (file.file) opened.source->setInputSize(file.file->size());
    }
    opened.error = std::move(source.error);
    return opened;
}

namespace {

InputError usageError(std::string message) {
    InputError error{InputErrorKind::kMalformed, std::move(message), ""};
    error.usage = true;
    return error;
}

// "a VCF file", "an alignment".
std::string withArticle(const char* name) {
    return (std::string_view("aeiou").find(name[0]) != std::string_view::npos ? "an " : "a ") + std::string(name);
}

// The file an input name stands for: itself, or the first file of the
// fileset it names ("set" and "set.bed" are one).
std::string fileNamed(const std::string& name, const FormatOptions& options) {
    const InputFormat* format = formatNamedBy(name);
    if (format == nullptr || format->filesBeside == nullptr) return name;
    const std::vector<FileBeside> files = format->filesBeside(name, options);
    return files.empty() ? name : files.front().name;
}

// Whether two input names are one file (a path and a link to it, "x" and
// "./x", a fileset's prefix and its .bed).
bool sameFile(const std::string& nameA, const std::string& nameB, const FormatOptions& options) {
    if (nameA == nameB) return true;
    const std::string a = fileNamed(nameA, options);
    const std::string b = fileNamed(nameB, options);
    if (a == b) return true;
    struct stat sa {}, sb {};
    return a != "-" && b != "-" && ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The decompression threads an input of several gets: none for a small
// file, where setting its reading up on threads (its queues and reader
// thread, even on a pool already started) costs more than they save, so
// that a merge of many small shards runs as fast as one file of their sites.
unsigned threadsForOneOfSeveral(const std::string& name, unsigned threads) {
    constexpr off_t kThreadsFrom = off_t{1} << 20;
    struct stat st {};
    const bool small = ::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < kThreadsFrom;
    return small ? 0 : threads;
}

}  // namespace

InputSources openInputSources(const std::vector<std::string>& names, std::istream* standardInput,
                              const PopulationMap* map, const FormatOptions& options, unsigned threads,
                              RunProgress* progress) {
    InputSources opened;
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (!sameFile(names[i], names[j], options)) continue;
            opened.failed = names[i];
            opened.error = usageError("the input " + names[i] + " is given twice" +
                                      (names[i] == names[j] ? std::string() : " (as " + names[j] + ")") +
                                      ": its sites would be counted twice");
            return opened;
        }
    }
    // One pool of decompression threads for every input, rather than one
    // started and stopped at each; started for the first input that takes
    // threads. Should it fail to start, each input starts its own.
    std::shared_ptr<hts_tpool> shared;
    std::vector<ChainedSource::Link> links;
    // htslib's lines are caught on standard error, which every thread
    // shares: an input is opened so only while no other input's
    // decompression threads run, or they could be told as its own. The
    // first input too is opened without threads when it can be opened
    // again; a stream read once keeps its threads, and the inputs after it
    // are then opened with htslib silent.
    bool othersDecompress = false;
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        // The inputs after the first are looked at without threads of their
        // own, and opened again with them when their turn comes, so that
        // only one input at a time holds decompression threads, buffers and
        // a file descriptor (a merge may read thousands of shards).
        const unsigned own = names.size() == 1 ? threads : threadsForOneOfSeveral(name, threads);
        if (names.size() > 1 && own > 0 && !shared) {
            shared = std::shared_ptr<hts_tpool>(hts_tpool_init(static_cast<int>(threads)), [](hts_tpool* pool) {
                if (pool != nullptr) hts_tpool_destroy(pool);
            });
        }
        hts_tpool* const pool = own > 0 ? shared.get() : nullptr;
        // A stream read once (standard input, a pipe) is read as first
        // opened; the others are let go until their turn. The first input
        // is held from here on, and opened again with its threads once
        // every input has been looked at (a fileset takes no threads).
        struct stat st {};
        const bool namedByFiles = formatNamedBy(name) != nullptr;
        const bool regular = namedByFiles || (::stat(name.c_str(), &st) == 0 && S_ISREG(st.st_mode));
        const bool reopens = names.size() > 1 && regular && (i > 0 || (own > 0 && !namedByFiles));
        const bool threadsNow = i == 0 && !reopens;
        FormatOptions now = options;
        now.catchHtslib = options.catchHtslib && !othersDecompress;
        InputSource one = openInputSource(name, standardInput, map, now, threadsNow ? own : 0, progress,
                                          threadsNow ? pool : nullptr);
        othersDecompress = othersDecompress || (threadsNow && own > 0);
        opened.failed = name;
        if (one.unopened || one.error) {
            static_cast<InputSource&>(opened) = std::move(one);
            return opened;
        }
        if (names.size() == 1) {
            static_cast<InputSource&>(opened) = std::move(one);
            return opened;
        }
        if (!one.format->readsSeveral) {
            opened.error = usageError(std::string("several inputs are read as one only when they are VCF or BCF files, "
                                                  "PLINK filesets or counts files: ") +
                                      name + " is " + withArticle(one.format->name));
            return opened;
        }
        if (opened.format != nullptr && one.format != opened.format) {
            opened.error = usageError("several inputs are read as one only when of one format: " + names.front() +
                                      " is " + withArticle(opened.format->name) + ", " + name + " " + withArticle(one.format->name));
            return opened;
        }
        opened.format = one.format;
        ChainedSource::Link link{name == "-" ? std::string("standard input") : name, std::move(one.source), {}};
        if (reopens) {
            if (i > 0) link.source.reset();
            const bool catches = options.catchHtslib && !othersDecompress;
            link.reopen = [name, standardInput, map, options, own, pool, first = i == 0, catches](bool withThreads) {
                // An input after the first is opened with threads while the
                // one before it is analysed on others: htslib's lines are
                // not caught then.
                FormatOptions reopened = options;
                reopened.catchHtslib = catches && (!withThreads || first);
                InputSource again = openInputSource(name, standardInput, map, reopened, withThreads ? own : 0, nullptr,
                                                    withThreads ? pool : nullptr);
                if (again.unopened) {
                    return OpenedSource{nullptr, InputError{InputErrorKind::kUnreadable, *again.unopened, ""}};
                }
                return OpenedSource{std::move(again.source), std::move(again.error)};
            };
        }
        links.push_back(std::move(link));
    }
    opened.failed.clear();
    opened.source = std::make_unique<ChainedSource>(std::move(links), std::move(shared));
    opened.source->setProgress(progress);
    return opened;
}

}  // namespace nuvex
