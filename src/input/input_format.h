#pragma once
// The table of input formats. Each row says how the format is recognised
// (by the input's first bytes, or by its name for a fileset named by a
// prefix), which files it reads besides the input, and how it opens a
// genotype source. Adding a format is a folder of its own and one row here.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "input/genotype_source.h"
#include "input/input_error.h"
#include "input/input_file.h"
#include "input/population_map.h"

struct hts_tpool;

namespace nuvex {

// The options that only some formats read, as the user gave them.
struct FormatOptions {
    bool passOnly = false;                   // VCF: only records whose FILTER is PASS or "."
    std::vector<std::string> regions;        // VCF: chr, chr:pos or chr:beg-end, read through the index
    std::optional<std::string> regionsFile;  // VCF: the same, one a line
    bool segregating = false;                // alignments: only columns where some population varies
    // The sites must come sorted, for an index of the outputs: a reader that
    // can tell as it reads (VCF, BCF) stops at the first out of order.
    bool sortedSites = false;
    // An input no format claims is refused, naming each format it was tried
    // as; else it goes to the sample file's reader, which says what is wrong
    // (the dialog's words).
    bool refuseUnclaimed = false;
    // VCF: htslib's lines caught while the file is opened, to be told in the
    // program's words; false where other threads run meanwhile (an input
    // opened while the one before it is analysed), and htslib is silent.
    bool catchHtslib = true;

    bool wantsRegions() const { return !regions.empty() || regionsFile.has_value(); }
};

// What a format's opener is given.
struct SourceRequest {
    const std::string& name;   // the input as the user named it
    InputFile* input;          // open, nothing read yet; null for a format named by its files
    const PopulationMap* map;  // null without --popmap
    const FormatOptions& options;
    unsigned threads;  // decompression threads the format may start; 0: none
    // Decompression threads shared by several inputs, taken in place of
    // `threads` of the format's own where it has them; null: none.
    hts_tpool* sharedThreads;
    // The run's threads, which a source read whole when opened (a sample
    // file, an alignment) spreads its reading over; 1: the caller's alone.
    std::size_t readThreads;
};

struct OpenedSource {
    std::unique_ptr<GenotypeSource> source;
    std::optional<InputError> error;
};

// A file read besides an input, and what it is to the run as a message
// says it ("the input's index"), so that an output named as it is refused
// for what it is.
struct FileBeside {
    std::string name;
    std::string role;
};

struct InputFormat {
    const char* name;  // as messages name it
    // A format named by its files rather than read from the input itself
    // (a PLINK prefix): whether the name looked up names such files. Null
    // for the others.
    bool (*namedBy)(const InputLookup& input);
    // Whether the input's first bytes are this format's. Null for the
    // format that takes whatever no other row recognises.
    bool (*recognises)(const InputFile& input);
    // Why the input's first bytes are not this format's, in a few words, for
    // the message of an input no format claims ("it looks like VCF but has no
    // ##fileformat line"). The format that takes whatever no other row
    // recognises says nothing (empty) while the input looks like its own, so
    // that its reader tells what is wrong.
    std::string (*whyNot)(const InputFile& input);
    // The files it reads besides the input (a fileset's members, an index);
    // null when there are none.
    std::vector<FileBeside> (*filesBeside)(const std::string& name, const FormatOptions& options);
    // Opens its source: from `request.input` for a format told by its
    // bytes, from the files `request.name` names for one named by them.
    OpenedSource (*open)(const SourceRequest& request);
    bool readsRegions;  // takes --regions and --regions-file
    // Null when its individuals are placed by the population map; else where
    // its populations come from, as the note of a map given in vain says.
    const char* ownPopulations;
    bool readsSeveral;              // several inputs of the format are read as one, in turn
    bool readsFilter = false;       // has a FILTER that --pass-only keeps records by
    bool keepsSegregating = false;  // has columns that --segregating keeps where some population varies
};

// The rows, in the order they are tried: the sample file last, as it takes
// whatever no other format recognises.
const std::vector<const InputFormat*>& inputFormats();

// The format named by its files that the name looked up names, or null;
// never for "-".
const InputFormat* formatNamedBy(const InputLookup& input);

// The format whose first bytes the input shows.
const InputFormat& formatOf(const InputFile& input);

// The notes of the options given that `format` does not read ("--pass-only
// is not used: ..."), each naming the formats that do read it.
std::vector<std::string> unreadOptionNotes(const InputFormat& format, const FormatOptions& options);

// The message of an input that no format claims, which names each format
// it was tried as and why that one did not take it; none while the last row
// takes the input for its own.
std::optional<std::string> unclaimedInput(const InputFile& input);

// The files read besides the input, known before it is opened: those of
// `named` (the format its name names, or null), or for an input told by its
// content those of any format it may turn out to be.
std::vector<FileBeside> filesReadBeside(const std::string& name, const InputFormat* named, const FormatOptions& options);

// One input as the run found it before reading: its name looked up once,
// the format its name names (null: told by its first bytes), and, when it
// was opened already (a regular file checked for reading), the file itself,
// which its reader then takes over.
struct InputToOpen {
    InputLookup lookup;
    const InputFormat* named = nullptr;
    std::unique_ptr<InputFile> file;

    const std::string& name() const { return lookup.name; }
};

// Looks `name` up once and finds the format it names.
InputToOpen inputToOpen(const std::string& name);

struct InputSource {
    std::unique_ptr<GenotypeSource> source;
    const InputFormat* format = nullptr;
    std::optional<InputError> error;      // the input is not of a format that can be read so
    std::optional<std::string> unopened;  // the input could not be opened: the system's reason
    int unopenedCode = 0;                 // and its error number, 0 when there is none
};

// Opens the input ("-": standard input, read from `standardInput` when it is
// given, else from this process's) once, unless it is open already, finds
// its format and opens its genotype source, which tells `progress` (when
// given) the bytes it reads. `threads`: the decompression threads it may
// start (0: none), or takes from `sharedThreads` when that is given;
// `readThreads`, the run's threads, those a source read whole when opened
// reads on.
InputSource openInputSource(InputToOpen input, std::istream* standardInput, const PopulationMap* map,
                            const FormatOptions& options, unsigned threads, RunProgress* progress = nullptr,
                            hts_tpool* sharedThreads = nullptr, std::size_t readThreads = 1);
// The same for an input known by its name alone.
InputSource openInputSource(const std::string& name, std::istream* standardInput, const PopulationMap* map,
                            const FormatOptions& options, unsigned threads, RunProgress* progress = nullptr,
                            hts_tpool* sharedThreads = nullptr, std::size_t readThreads = 1);

}  // namespace nuvex
