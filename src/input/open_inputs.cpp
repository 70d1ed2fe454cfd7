#include "input/open_inputs.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <htslib/thread_pool.h>

#include "input/input_chain.h"

namespace nuvex {

namespace {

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

// What every input of a run is opened with.
struct Opening {
    std::istream* standardInput;
    const PopulationMap* map;
    const FormatOptions& options;
    std::size_t readThreads;
};

// The first input given twice, as a usage error naming both its names.
std::optional<InputError> givenTwice(const std::vector<InputToOpen>& inputs, const FormatOptions& options, std::string& failed) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (!sameFile(inputs[i], inputs[j], options)) continue;
            const std::string& name = inputs[i].name();
            failed = name;
            return usageFault("the input " + name + " is given twice" +
                              (name == inputs[j].name() ? std::string() : " (as " + inputs[j].name() + ")") +
                              ": its sites would be counted twice");
        }
    }
    return std::nullopt;
}

// Why an input of `format` is not read after inputs of `first` (null for
// the first input), as a usage error.
std::optional<InputError> cannotJoin(const InputFormat& format, const InputFormat* first, const std::string& name,
                                     const std::string& firstName) {
    if (!format.readsSeveral) {
        return usageFault(std::string("several inputs are read as one only when they are VCF or BCF files, "
                                      "PLINK filesets or counts files: ") +
                          name + " is " + withArticle(format.name));
    }
    if (first != nullptr && &format != first) {
        return usageFault("several inputs are read as one only when of one format: " + firstName + " is " +
                          withArticle(first->name) + ", " + name + " " + withArticle(format.name));
    }
    return std::nullopt;
}

// How one input of several takes its decompression threads.
struct LinkThreads {
    unsigned own = 0;          // those it may use
    hts_tpool* pool = nullptr;  // the shared pool it takes them from; null: none
    // Let go after it is looked at, and opened again with its threads in
    // its turn; else read as first opened.
    bool reopens = false;
    bool now = false;  // opened with its threads at once
};

// The inputs after the first are looked at without threads of their own,
// and opened again with them when their turn comes, so that only one input
// at a time holds decompression threads, buffers and a file descriptor (a
// merge may read thousands of shards). A stream read once (standard input,
// a pipe) is read as first opened. The first input is held from here on,
// and opened again with its threads once every input has been looked at (a
// fileset takes no threads). The shared pool is started for the first
// input that takes threads.
LinkThreads linkThreads(const InputToOpen& input, std::size_t i, std::size_t count, unsigned threads,
                        std::shared_ptr<hts_tpool>& shared) {
    LinkThreads link;
    const InputLookup& lookup = input.lookup;
    link.own = count == 1 ? threads : threadsForOneOfSeveral(lookup, threads);
    if (count > 1 && link.own > 0 && !shared) {
        shared = std::shared_ptr<hts_tpool>(hts_tpool_init(static_cast<int>(threads)), [](hts_tpool* pool) {
            if (pool != nullptr) hts_tpool_destroy(pool);
        });
    }
    link.pool = link.own > 0 ? shared.get() : nullptr;
    const bool namedByFiles = input.named != nullptr;
    const bool regular = namedByFiles || (!lookup.isStandardInput() && lookup.regular());
    link.reopens = count > 1 && regular && (i > 0 || (link.own > 0 && !namedByFiles));
    link.now = i == 0 && !link.reopens;
    return link;
}

// The opener of an input let go until its turn. An input after the first
// is opened with threads while the one before it is analysed on others:
// htslib's lines are not caught then.
std::function<OpenedSource(bool)> reopener(const InputLookup& lookup, const InputFormat* named, const Opening& opening,
                                           const LinkThreads& threads, bool first, bool catches) {
    return [lookup, named, standardInput = opening.standardInput, map = opening.map,
            options = opening.options, own = threads.own, pool = threads.pool, first, catches,
            readThreads = opening.readThreads](bool withThreads) {
        FormatOptions reopened = options;
        reopened.catchHtslib = catches && (!withThreads || first);
        InputSource again = openInputSource(InputToOpen{lookup, named, nullptr}, standardInput, map, reopened,
                                            withThreads ? own : 0, nullptr, withThreads ? pool : nullptr, readThreads);
        if (again.unopened) return OpenedSource{nullptr, InputError{InputErrorKind::kUnreadable, *again.unopened, ""}};
        return OpenedSource{std::move(again.source), std::move(again.error)};
    };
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
    if ((opened.error = givenTwice(inputs, options, opened.failed))) return opened;
    const Opening opening{standardInput, map, options, readThreads};
    const std::size_t count = inputs.size();
    const std::string firstName = count > 0 ? inputs.front().name() : std::string();
    // One pool of decompression threads for every input, rather than one
    // started and stopped at each. Should it fail to start, each input
    // starts its own.
    std::shared_ptr<hts_tpool> shared;
    std::vector<ChainedSource::Link> links;
    // htslib's lines are caught on standard error, which every thread
    // shares: an input is opened so only while no other input's
    // decompression threads run, or they could be told as its own. The
    // first input too is opened without threads when it can be opened
    // again; a stream read once keeps its threads, and the inputs after it
    // are then opened with htslib silent.
    bool othersDecompress = false;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = inputs[i].name();
        const InputLookup lookup = inputs[i].lookup;
        const InputFormat* const named = inputs[i].named;
        const LinkThreads linked = linkThreads(inputs[i], i, count, threads, shared);
        FormatOptions now = options;
        now.catchHtslib = options.catchHtslib && !othersDecompress;
        InputSource one = openInputSource(std::move(inputs[i]), standardInput, map, now, linked.now ? linked.own : 0, progress,
                                          linked.now ? linked.pool : nullptr, readThreads);
        othersDecompress = othersDecompress || (linked.now && linked.own > 0);
        opened.failed = name;
        if (one.error && one.error->about.ofAnInput()) one.error->about.input = i;
        if (one.unopened || one.error || count == 1) {
            static_cast<InputSource&>(opened) = std::move(one);
            return opened;
        }
        if ((opened.error = cannotJoin(*one.format, opened.format, name, firstName))) return opened;
        opened.format = one.format;
        ChainedSource::Link link{name == "-" ? std::string("standard input") : name, std::move(one.source), {}};
        if (linked.reopens) {
            if (i > 0) link.source.reset();
            link.reopen = reopener(lookup, named, opening, linked, i == 0, options.catchHtslib && !othersDecompress);
        }
        links.push_back(std::move(link));
    }
    opened.failed.clear();
    opened.source = std::make_unique<ChainedSource>(std::move(links), std::move(shared));
    opened.source->setProgress(progress);
    return opened;
}

}  // namespace nuvex
