#include "driver/run_job.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/compressed_output.h"
#include "driver/messages.h"
#include "driver/progress.h"
#include "format/text_output.h"
#include "input/open_inputs.h"
#include "input/population_map.h"
#include "input/vcf/vcf_source.h"
#include "pipeline/pipeline.h"

#include <htslib/vcf.h>

namespace nuvex {

namespace {

class FileTextOutput : public TextOutput {
public:
    explicit FileTextOutput(OutputFile& file) : file_(file) {}
    bool write(std::string_view text) override { return file_.write(text); }

private:
    OutputFile& file_;
};

JobOutcome failure(JobFailure kind, std::string name, std::string reason = {}, int code = 0) {
    JobOutcome outcome;
    outcome.failure = kind;
    outcome.name = std::move(name);
    outcome.reason = std::move(reason);
    outcome.code = code;
    return outcome;
}

// A file the system refuses to open, for the reason of `code`.
JobOutcome unreadable(std::string name, int code) {
    return failure(JobFailure::kInputUnreadable, std::move(name), std::strerror(code), code);
}

JobOutcome inputFailure(InputError error) {
    JobOutcome outcome;
    outcome.failure = JobFailure::kInput;
    outcome.inputError = std::move(error);
    return outcome;
}

// A run the command line asks for that cannot be made (an output refusing
// the input it is given): told as a fault of the command line.
JobOutcome usageFailure(const std::string& message) {
    InputError error = malformed(message, "");
    error.usage = true;
    return inputFailure(std::move(error));
}

// The plan's outputs opened, each on a temporary file, by the plan's
// numbers: a text for each output (compressed where it is), none for an
// index, which is written from its table once the table is complete.
struct OpenedOutputs {
    std::unique_ptr<CompressionThreads> compression;
    std::vector<std::unique_ptr<OutputFile>> files;
    std::vector<std::unique_ptr<TextOutput>> texts;
    std::vector<BgzfTextOutput*> compressed;
    std::vector<std::optional<SiteRows>> rows;  // where each site's rows begin, in an output to index
};

std::optional<JobOutcome> openOutputs(const RunPlan& plan, OpenedOutputs& opened) {
    const std::size_t n = plan.outputs.size();
    opened.texts.resize(n);
    opened.compressed.assign(n, nullptr);
    opened.rows.resize(n);
    // The compression threads, started only for a run with compressed outputs.
    const PlannedOutput* firstCompressed = nullptr;
    for (const PlannedOutput& output : plan.outputs) {
        if (output.compressed && firstCompressed == nullptr) firstCompressed = &output;
    }
    opened.compression = std::make_unique<CompressionThreads>(firstCompressed ? static_cast<unsigned>(plan.threads) : 1);
    if (firstCompressed && plan.threads > 1 && opened.compression->pool() == nullptr) {
        return failure(JobFailure::kWrite, firstCompressed->target.name,
                       "cannot start " + std::to_string(plan.threads) + " compression threads");
    }
    for (std::size_t i = 0; i < n; ++i) {
        const PlannedOutput& output = plan.outputs[i];
        OutputOpenResult file = OutputFile::open(output.target);
        if (!file.file) return failure(JobFailure::kWrite, output.target.name, file.error.reason);
        if (output.compressed) {
            std::string reason;
            std::unique_ptr<BgzfTextOutput> text =
                BgzfTextOutput::open(*file.file, plan.request.level, *opened.compression, reason);
            if (!text) return failure(JobFailure::kWrite, output.target.name, reason);
            opened.compressed[i] = text.get();
            opened.texts[i] = std::move(text);
        } else if (output.row != nullptr) {
            opened.texts[i] = std::make_unique<FileTextOutput>(*file.file);
        }
        if (output.index) opened.rows[i].emplace();
        opened.files.push_back(std::move(file.file));
    }
    return std::nullopt;
}

std::optional<JobOutcome> readMap(const RunRequest& request, std::optional<PopulationMap>& map) {
    if (!request.popmap) return std::nullopt;
    const std::string& name = *request.popmap;
    // The map is named as what it is: the run reads several files.
    const std::string called = name + " (the population map)";
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        return unreadable(called, EISDIR);
    }
    std::ifstream in(name, std::ios::binary);
    if (!in.is_open()) return unreadable(called, errno);
    PopulationMapResult read = readPopulationMap(in);
    if (read.error) return inputFailure(std::move(*read.error));
    map = std::move(read.map);
    map->subset = request.popmapSubset;
    return std::nullopt;
}

// Whether the first input, and so every input, is of a format whose
// populations are its own (a counts file's, a sample file's), told by its
// name or its first bytes: such a run does not read the population map, and
// a fault in the map must not fail it. An input opened to be told is held
// open for its reader, as a pipe cannot be opened twice.
bool populationsOfItsOwn(InputToOpen& input, std::istream* standardInput) {
    if (input.named != nullptr) return input.named->ownPopulations != nullptr;
    if (!input.file) {
        InputFileResult opened = input.name() == "-" && standardInput != nullptr ? InputFile::fromStream(*standardInput)
                                                                                 : InputFile::open(input.name());
        if (!opened.file) return false;  // its reader says why
        input.file = std::move(opened.file);
    }
    return formatOf(*input.file).ownPopulations != nullptr;
}

// The plan's inputs opened into `source`, after the population map (held
// by the caller, as the sources place samples by it) unless the first
// input's populations are its own: both front ends, the program and the
// run into memory, read the map alike.
std::optional<JobOutcome> openPlannedInputs(RunPlan& plan, std::istream* standardInput, RunProgress& progress,
                                            std::optional<PopulationMap>& map, InputSources& source) {
    if (plan.inputs.empty() || !populationsOfItsOwn(plan.inputs.front().input, standardInput)) {
        if (std::optional<JobOutcome> failed = readMap(plan.request, map)) return failed;
    }
    // Decompression gets threads of its own only where the run has more than
    // one: on one, handing each block to another thread costs more than it saves.
    const unsigned decompression = plan.threads > 1 ? static_cast<unsigned>(plan.threads) : 0;
    std::vector<InputToOpen> inputs;
    for (PlannedInput& input : plan.inputs) inputs.push_back(std::move(input.input));
    source = openInputSources(std::move(inputs), standardInput, map ? &*map : nullptr, plan.request.format, decompression,
                              &progress, plan.threads);
    if (source.unopened) return failure(JobFailure::kInputUnreadable, source.failed, *source.unopened, source.unopenedCode);
    if (source.error) return inputFailure(*source.error);
    return std::nullopt;
}

// What the user should hear about a run that went through.
std::vector<std::string> runNotes(const RunPlan& plan, const GenotypeSource& source, const InputFormat& format,
                                  const AnalysisOutcome& analysed, const std::vector<PipelineOutput>& outputs) {
    std::vector<std::string> notes = source.notes();
    if (format.ownPopulations != nullptr && plan.request.popmap) {
        notes.push_back(std::string("the population map is not used: ") + format.ownPopulations);
    }
    // The options given that the run did not read.
    notes.insert(notes.end(), plan.notes.begin(), plan.notes.end());
    for (std::string& note : unreadOptionNotes(format, plan.request.format)) notes.push_back(std::move(note));
    if (analysed.leftOutOfTally != 0) {
        notes.push_back(std::to_string(analysed.leftOutOfTally) +
                        " sites read by allele index (an allele not a single base or *) are left out of the "
                        "report, whose columns are bases; the tables and the summary hold them");
    }
    // Empty tables and a report without sites are right for such an input,
    // but a reader should not take them for a run that found nothing.
    if (analysed.nSites == 0) {
        notes.push_back(
            "no site was analysed: the input holds no site that could be read (no record in range, "
            "or none left by the filters)");
    } else if (!analysed.genotyped) {
        notes.push_back("no site was analysed: no individual has a genotype at the sites read (" +
                        std::to_string(analysed.nSites) + ")");
    }
    // What each output has to say of what it wrote.
    for (const PipelineOutput& output : outputs) {
        if (const auto* sink = std::get_if<BlockSink*>(&output)) {
            for (std::string& note : (*sink)->notes()) notes.push_back(std::move(note));
        }
    }
    return notes;
}

// The sinks of the plan's outputs, in the order of their files: output i
// writes to texts[i], with rows[i] where its site rows are to be indexed.
struct Sinks {
    std::vector<MadeSink> made;  // owns them
    std::vector<PipelineOutput> outputs;
};

Sinks makeSinks(const RunPlan& plan, const std::vector<TextOutput*>& texts, const std::vector<SiteRows*>& rows,
                const std::vector<BlockSink*>& own = {}) {
    const RunRequest& request = plan.request;
    const std::tm time = request.reportTime ? *request.reportTime : localNow();
    Sinks sinks;
    for (std::size_t i = 0; i < plan.outputs.size(); ++i) {
        if (plan.outputs[i].row == nullptr) continue;
        if (i < own.size() && own[i] != nullptr) {
            sinks.outputs.push_back(own[i]);
            continue;
        }
        sinks.made.push_back(plan.outputs[i].row->make({*texts[i], rows[i], request, time, plan.exactTests}));
        sinks.outputs.push_back(sinks.made.back().output);
    }
    return sinks;
}

// The compressed outputs closed, the indexes built, and every output put
// in place at once.
// A compressed output that replaced a file keeps no index of the old file
// beside it: tabix and bcftools would take it for the new file's and answer
// wrongly (no rows at all). Each .csi or .tbi beside an output this run
// wrote compressed, and did not write itself, goes once the new file is in
// place, with a note.
void removeStaleIndexes(const RunPlan& plan, const OpenedOutputs& opened, std::vector<std::string>& notes) {
    for (std::size_t i = 0; i < plan.outputs.size(); ++i) {
        if (plan.outputs[i].row == nullptr || (!plan.outputs[i].compressed && opened.compressed[i] == nullptr)) continue;
        const OutputTarget& target = opened.files[i]->target();
        if (target.kind != OutputKind::kRegular) continue;
        for (const char* suffix : {".csi", ".tbi"}) {
            const std::string index = target.name + suffix;
            bool written = false;
            for (const PlannedOutput& other : plan.outputs) written = written || other.target.name == index;
            struct stat st {};
            if (written || ::lstat(index.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            if (::unlink(index.c_str()) == 0) {
                notes.push_back("the old index " + index + " was removed: it indexed the file " + target.name +
                                " that this run replaced (--index writes one for the new file)");
            } else {
                notes.push_back("the old index " + index + " could not be removed (" + std::strerror(errno) +
                                "): it indexes the file that " + target.name + " replaced, not the new one");
            }
        }
    }
}

std::optional<JobOutcome> commitOutputs(const RunPlan& plan, OpenedOutputs& opened, bool variants,
                                        std::vector<std::string>& notes) {
    std::vector<OutputFile*> committed;
    for (std::size_t i = 0; i < plan.outputs.size(); ++i) {
        if (plan.outputs[i].row == nullptr) continue;
        if (opened.compressed[i] != nullptr && !opened.compressed[i]->close()) {
            return failure(JobFailure::kWrite, opened.files[i]->target().name, opened.compressed[i]->reason());
        }
        committed.push_back(opened.files[i].get());
    }
    // Only tables with chrom and pos columns can be indexed.
    for (std::size_t i = 0; i < plan.outputs.size(); ++i) {
        if (!plan.outputs[i].indexes) continue;
        const OutputFile& table = *opened.files[*plan.outputs[i].indexes];
        if (!variants) {
            notes.push_back("no index for " + table.target().name +
                            ": its sites have no chromosome and position (VCF and PLINK inputs have)");
            continue;
        }
        // The annotated VCF is indexed as bcftools index does, by htslib
        // reading it back.
        if (plan.outputs[*plan.outputs[i].indexes].row == &kAnnotatedOutput) {
            if (bcf_index_build3(table.target().kind == OutputKind::kRegular ? table.temporaryPath().c_str() : "",
                                 opened.files[i]->temporaryPath().c_str(), 14,
                                 static_cast<int>(std::min<std::size_t>(plan.threads, 8))) != 0) {
                return failure(JobFailure::kWrite, table.target().name,
                               "cannot build its index (are its records sorted by chromosome and position, each "
                               "chromosome in one run, and its contigs in the header?)");
            }
            committed.push_back(opened.files[i].get());
            continue;
        }
        const SiteRows& rows = *opened.rows[*plan.outputs[i].indexes];
        if (const std::string reason = indexCompressedTable(table, rows, *opened.files[i]); !reason.empty()) {
            return failure(JobFailure::kWrite, table.target().name, reason);
        }
        committed.push_back(opened.files[i].get());
    }
    if (const OutputError error = commitAll(committed)) return failure(JobFailure::kWrite, error.name, error.reason);
    removeStaleIndexes(plan, opened, notes);
    return std::nullopt;
}

// What the pass over the sites takes of the plan.
AnalysisOptions analysisOptions(const RunPlan& plan, RunProgress& progress) {
    AnalysisOptions options;
    options.progress = &progress;
    options.title = plan.request.title;
    options.threads = plan.threads;
    options.exactTests = plan.exactTests;
    options.exact = plan.request.exact;
    return options;
}

JobOutcome runOpened(RunPlan& plan, std::istream& stdinStream) {
    const RunRequest& request = plan.request;
    OpenedOutputs opened;
    if (std::optional<JobOutcome> failed = openOutputs(plan, opened)) return *failed;
    std::vector<TextOutput*> texts;
    std::vector<SiteRows*> rows;
    for (std::size_t i = 0; i < plan.outputs.size(); ++i) {
        texts.push_back(opened.texts[i].get());
        rows.push_back(opened.rows[i] ? &*opened.rows[i] : nullptr);
    }
    const Sinks sinks = makeSinks(plan, texts, rows);
    const std::vector<PipelineOutput>& outputs = sinks.outputs;
    // Standard input is read on its descriptor, unless the caller gave
    // another stream for it (the tests, in memory).
    std::istream* const standardInput = &stdinStream == &std::cin ? nullptr : &stdinStream;
    // An output written to the terminal the line would be drawn on would
    // start on the line and lose its last line to the erase: no line then.
    bool outputOnTerminal = false;
    for (const auto& file : opened.files) {
        outputOnTerminal = outputOnTerminal || (file->kind() != OutputKind::kRegular && sameTerminal(file->descriptor(), 2));
    }
    RunProgress progress;
    const ProgressLine line(progress, 2,
                            drawsProgress({!request.quiet && request.progress, ::isatty(2) == 1, outputOnTerminal}));
    // The line is drawn while the first input's bytes are awaited to tell its format.
    std::optional<PopulationMap> map;
    InputSources source;
    if (std::optional<JobOutcome> failed = openPlannedInputs(plan, standardInput, progress, map, source)) return *failed;
    // The annotated VCF writes back the records read, which only a variant
    // file has.
    if (request.output(kAnnotatedOutput) != nullptr && source.format != &kVcfFormat) {
        return usageFailure("--annotate writes back the records of VCF or BCF inputs, and " +
                            fileNames(request).inputs.front() + " is read as a " + source.format->name);
    }
    const AnalysisOutcome analysed = runAnalysis(*source.source, outputs, analysisOptions(plan, progress));
    if (analysed.inputError) return inputFailure(*analysed.inputError);
    if (analysed.refusedOutput) return usageFailure(analysed.refusal);
    if (analysed.failedOutput) {
        // The sinks are the outputs' files in order: the indexes come after.
        OutputFile& file = *opened.files[*analysed.failedOutput];
        if (const std::optional<SiteRows>& rows = opened.rows[*analysed.failedOutput]; rows && !rows->outOfOrder().empty()) {
            return failure(JobFailure::kWrite, file.target().name, unsortedForIndex(rows->outOfOrder()));
        }
        if (const BgzfTextOutput* text = opened.compressed[*analysed.failedOutput]) {
            return failure(JobFailure::kWrite, file.target().name, text->reason());
        }
        const OutputError error = file.commit();  // fails again, with the reason
        return failure(JobFailure::kWrite, file.target().name, error.reason);
    }
    JobOutcome outcome;
    outcome.notes = runNotes(plan, *source.source, *source.format, analysed, outputs);
    if (std::optional<JobOutcome> failed = commitOutputs(plan, opened, source.source->describesVariants(), outcome.notes)) {
        return *failed;
    }
    return outcome;
}

// The pass over an opened source into the outputs kept in memory.
JobOutcome analyseToTexts(const RunPlan& plan, GenotypeSource& source, const InputFormat& format,
                          const std::vector<PipelineOutput>& outputs, RunProgress& progress) {
    const AnalysisOutcome analysed = runAnalysis(source, outputs, analysisOptions(plan, progress));
    if (analysed.inputError) return inputFailure(*analysed.inputError);
    if (analysed.refusedOutput) return usageFailure(analysed.refusal);
    if (analysed.failedOutput) return failure(JobFailure::kWrite, plan.outputs[*analysed.failedOutput].target.name);
    JobOutcome outcome;
    outcome.notes = runNotes(plan, source, format, analysed, outputs);
    return outcome;
}

JobOutcome runToTexts(RunPlan& plan, std::istream& stdinStream, const std::vector<TextOutput*>& texts,
                      const std::vector<BlockSink*>& own, RunProgress& progress) {
    const Sinks sinks = makeSinks(plan, texts, std::vector<SiteRows*>(plan.outputs.size(), nullptr), own);
    const std::vector<PipelineOutput>& outputs = sinks.outputs;
    std::optional<PopulationMap> map;
    InputSources source;
    if (std::optional<JobOutcome> failed = openPlannedInputs(plan, &stdinStream, progress, map, source)) return *failed;
    return analyseToTexts(plan, *source.source, *source.format, outputs, progress);
}

}  // namespace

JobOutcome runPlanToTexts(RunPlan& plan, std::istream& stdinStream, const std::vector<TextOutput*>& texts,
                          RunProgress& progress, const std::vector<BlockSink*>& own) {
    try {
        return runToTexts(plan, stdinStream, texts, own, progress);
    } catch (const std::bad_alloc&) {
        return failure(JobFailure::kOutOfMemory, plan.request.inputs.front());
    } catch (const std::length_error&) {
        return failure(JobFailure::kOutOfMemory, plan.request.inputs.front());
    }
}

JobOutcome runSourceToTexts(const RunPlan& plan, GenotypeSource& source, const InputFormat& format,
                            const std::vector<TextOutput*>& texts, RunProgress& progress, const std::vector<BlockSink*>& own) {
    try {
        const Sinks sinks = makeSinks(plan, texts, std::vector<SiteRows*>(plan.outputs.size(), nullptr), own);
        source.setProgress(&progress);
        return analyseToTexts(plan, source, format, sinks.outputs, progress);
    } catch (const std::bad_alloc&) {
        return failure(JobFailure::kOutOfMemory, format.name);
    } catch (const std::length_error&) {
        return failure(JobFailure::kOutOfMemory, format.name);
    }
}

FileNames fileNames(const RunRequest& request) {
    FileNames names{request.inputs, request.popmap.value_or(""), request.format.regionsFile.value_or("")};
    if (request.held != nullptr) {
        names.inputs = {request.held->name};
        names.held = true;
    }
    // Several inputs read as one name standard input in words.
    if (names.inputs.size() > 1) {
        for (std::string& name : names.inputs) {
            if (name == "-") name = "standard input";
        }
    }
    return names;
}

std::tm localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return std::tm{};
    return local;
}

JobOutcome runPlan(RunPlan& plan, std::istream& stdinStream) {
    try {
        return runOpened(plan, stdinStream);
    } catch (const std::bad_alloc&) {
        return failure(JobFailure::kOutOfMemory, plan.request.inputs.front());
    } catch (const std::length_error&) {  // a size past what a container can hold
        return failure(JobFailure::kOutOfMemory, plan.request.inputs.front());
    }
}

}  // namespace nuvex
