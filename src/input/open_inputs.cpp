#include "input/open_inputs.h"

#include <htslib/thread_pool.h>

#include "input/input_chain.h"

namespace nuvex {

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

// The file an input stands for: itself, or the first file of the fileset
// it names ("set" and "set.bed" are one).
InputLookup fileNamed(const InputToOpen& input, const FormatOptions& options) {
    if (input.named == nullptr || input.named->filesBeside == nullptr) return input.lookup;
    const std::vector<FileBeside> files = input.named->filesBeside(input.name(), options);
    return files.empty() ? input.lookup : lookUpInput(files.front().name);
}

// Whether two inputs are one file (a path and a link to it, "x" and "./x",
// a fileset's prefix and its .bed).
bool sameFile(const InputToOpen& inputA, const InputToOpen& inputB, const FormatOptions& options) {
    if (inputA.name() == inputB.name()) return true;
    const InputLookup a = fileNamed(inputA, options);
    const InputLookup b = fileNamed(inputB, options);
    if (a.name == b.name) return true;
    return !a.isStandardInput() && !b.isStandardInput() && a.sameFileAs(b);
}

// The decompression threads an input of several gets: none for a small
// file, where setting its reading up on threads (its queues and reader
// thread, even on a pool already started) costs more than they save, so
// that a merge of many small shards runs as fast as one file of their sites.
unsigned threadsForOneOfSeveral(const InputLookup& input, unsigned threads) {
    constexpr off_t kThreadsFrom = off_t{1} << 20;
    const bool small = !input.isStandardInput() && input.regular() && input.size < kThreadsFrom;
    return small ? 0 : threads;
}

}  // namespace

InputSources openInputSources(const std::vector<std::string>& names, std::istream* standardInput, const PopulationMap* map,
                              const FormatOptions& options, unsigned threads, RunProgress* progress) {
    std::vector<InputToOpen> inputs;
    for (const std::string& name : names) inputs.push_back(inputToOpen(name));
    return openInputSources(std::move(inputs), standardInput, map, options, threads, progress);
}

InputSources openInputSources(std::vector<InputToOpen> inputs, std::istream* standardInput, const PopulationMap* map,
                              const FormatOptions& options, unsigned threads, RunProgress* progress, std::size_t readThreads) {
    InputSources opened;
    std::vector<std::string> names;
    for (const InputToOpen& input : inputs) names.push_back(input.name());
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (!sameFile(inputs[i], inputs[j], options)) continue;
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
        const InputLookup lookup = inputs[i].lookup;
        const InputFormat* const named = inputs[i].named;
        // The inputs after the first are looked at without threads of their
        // own, and opened again with them when their turn comes, so that
        // only one input at a time holds decompression threads, buffers and
        // a file descriptor (a merge may read thousands of shards).
        const unsigned own = names.size() == 1 ? threads : threadsForOneOfSeveral(lookup, threads);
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
        const bool namedByFiles = named != nullptr;
        const bool regular = namedByFiles || (!lookup.isStandardInput() && lookup.regular());
        const bool reopens = names.size() > 1 && regular && (i > 0 || (own > 0 && !namedByFiles));
        const bool threadsNow = i == 0 && !reopens;
        FormatOptions now = options;
        now.catchHtslib = options.catchHtslib && !othersDecompress;
        InputSource one = openInputSource(std::move(inputs[i]), standardInput, map, now, threadsNow ? own : 0, progress,
                                          threadsNow ? pool : nullptr, readThreads);
        othersDecompress = othersDecompress || (threadsNow && own > 0);
        opened.failed = name;
        if (one.error && one.error->about.kind == FileRole::Kind::kInput) one.error->about = FileRole::ofInput(i);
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
            opened.error = usageError("several inputs are read as one only when of one format: " + names.front() + " is " +
                                      withArticle(opened.format->name) + ", " + name + " " + withArticle(one.format->name));
            return opened;
        }
        opened.format = one.format;
        ChainedSource::Link link{name == "-" ? std::string("standard input") : name, std::move(one.source), {}};
        if (reopens) {
            if (i > 0) link.source.reset();
            const bool catches = options.catchHtslib && !othersDecompress;
            link.reopen = [lookup, named, standardInput, map, options, own, pool, first = i == 0, catches,
                           readThreads](bool withThreads) {
                // An input after the first is opened with threads while the
                // one before it is analysed on others: htslib's lines are
                // not caught then.
                FormatOptions reopened = options;
                reopened.catchHtslib = catches && (!withThreads || first);
                InputSource again = openInputSource(InputToOpen{lookup, named, nullptr}, standardInput, map, reopened,
                                                    withThreads ? own : 0, nullptr, withThreads ? pool : nullptr, readThreads);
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
