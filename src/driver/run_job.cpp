#include "driver/run_job.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iostream>
#include <memory>
#include <new>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "driver/compressed_output.h"
#include "driver/progress.h"
#include "format/text_output.h"
#include "input/input_format.h"
#include "input/population_map.h"
#include "pipeline/pipeline.h"
#include "report/counts/counts_sink.h"
#include "report/fixed/report_sink.h"
#include "report/tables/population_table.h"
#include "report/tables/site_table.h"
#include "report/tables/summary_table.h"

namespace nuvex {

namespace {

class FileTextOutput : public TextOutput {
public:
    explicit FileTextOutput(OutputFile& file) : file_(file) {}
    bool write(std::string_view text) override { return file_.write(text); }

private:
    OutputFile& file_;
};

JobOutcome failure(JobFailure kind, std::string name, std::string reason = {}) {
    JobOutcome outcome;
    outcome.failure = kind;
    outcome.name = std::move(name);
    outcome.reason = std::move(reason);
    return outcome;
}

JobOutcome inputFailure(const std::string& name, InputError error) {
    JobOutcome outcome;
    outcome.failure = JobFailure::kInput;
    outcome.name = name;
    outcome.inputError = std::move(error);
    return outcome;
}

// The outputs that sinks write, in the order of their files.
std::vector<std::string> sinkOutputNames(const Job& job) {
    std::vector<std::string> names;
    for (const auto* name : {&job.report, &job.table, &job.siteTable, &job.summary, &job.counts}) {
        if (*name) names.push_back(**name);
    }
    return names;
}

JobOutcome runOpened(const Job& job, const OutputPlan& plan, std::istream& stdinStream) {
    std::vector<std::unique_ptr<OutputFile>> files;
    std::vector<std::unique_ptr<TextOutput>> texts;
    // The compressed outputs by their file's number, and the index files
    // (after the outputs) with the number of the table each indexes.
    std::vector<BgzfTextOutput*> compressed(plan.targets.size(), nullptr);
    std::vector<std::pair<std::size_t, std::size_t>> indexes;
    const std::size_t nOutputs = sinkOutputNames(job).size();
    const std::size_t threads = threadsFor(job.threads);
    // The compression threads, started only for a run with compressed outputs.
    const auto firstCompressed =
        std::find_if(plan.targets.begin(), plan.targets.begin() + static_cast<std::ptrdiff_t>(nOutputs),
                     [&](const OutputTarget& t) { return job.compressGz && namesCompressedOutput(t.name); });
    const bool compresses = firstCompressed != plan.targets.begin() + static_cast<std::ptrdiff_t>(nOutputs);
    const CompressionThreads compression(compresses ? static_cast<unsigned>(threads) : 1);
    if (compresses && threads > 1 && compression.pool() == nullptr) {
        return failure(JobFailure::kWrite, firstCompressed->name,
                       "cannot start " + std::to_string(threads) + " compression threads");
    }
    for (OutputTarget target : plan.targets) {
        target.sync = job.sync;
        OutputOpenResult opened = OutputFile::open(target);
        if (!opened.file) return failure(JobFailure::kWrite, target.name, opened.error.reason);
        const std::size_t number = files.size();
        if (number < nOutputs && job.compressGz && namesCompressedOutput(target.name)) {
            std::string reason;
            std::unique_ptr<BgzfTextOutput> text = BgzfTextOutput::open(*opened.file, job.level, compression, reason);
            if (!text) return failure(JobFailure::kWrite, target.name, reason);
            compressed[number] = text.get();
            texts.push_back(std::move(text));
        } else if (number < nOutputs) {
            texts.push_back(std::make_unique<FileTextOutput>(*opened.file));
        }
        files.push_back(std::move(opened.file));
    }
    for (std::size_t i = nOutputs; i < files.size(); ++i) {
        const std::string& name = files[i]->target().name;
        for (std::size_t t = 0; t < nOutputs; ++t) {
            if (files[t]->target().name + kIndexSuffix == name) indexes.emplace_back(t, i);
        }
    }
    // The outputs in the order of their files.
    std::size_t next = 0;
    const std::tm time = job.reportTime ? *job.reportTime : localNow();
    std::optional<ReportSink> report;
    std::optional<PopulationTableSink> populationTable;
    std::optional<SiteTableSink> siteTable;
    std::optional<SummaryTableSink> summaryTable;
    std::optional<CountsSink> counts;
    std::vector<PipelineOutput> outputs;
    if (job.report) outputs.emplace_back(&report.emplace(*texts[next++], time));
    // Where each site's rows begin in the tables to index, by the table's number.
    std::vector<std::optional<SiteRows>> rows(nOutputs);
    for (const auto& [table, index] : indexes) rows[table].emplace();
    const auto rowsOf = [&](std::size_t number) { return rows[number] ? &*rows[number] : nullptr; };
    if (job.table) {
        const std::size_t number = next++;
        outputs.emplace_back(&populationTable.emplace(*texts[number], rowsOf(number)));
    }
    if (job.siteTable) {
        const std::size_t number = next++;
        outputs.emplace_back(&siteTable.emplace(*texts[number], rowsOf(number)));
    }
    if (job.summary) {
        SummaryOptions summary;
        summary.bootstrap = job.bootstrap;
        summary.block = job.block;
        summary.seed = job.seed;
        summary.exactTests = job.exactTests;
        outputs.emplace_back(&summaryTable.emplace(*texts[next++], summary));
    }
    if (job.counts) outputs.emplace_back(&counts.emplace(*texts[next++]));

    std::optional<PopulationMap> map;
    if (job.popmap) {
        struct stat st {};
        if (::stat(job.popmap->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            return failure(JobFailure::kInputUnreadable, *job.popmap, std::strerror(EISDIR));
        }
        std::ifstream in(*job.popmap, std::ios::binary);
        if (!in.is_open()) return failure(JobFailure::kInputUnreadable, *job.popmap, std::strerror(errno));
        PopulationMapResult read = readPopulationMap(in, *job.popmap);
        if (read.error) return inputFailure(*job.popmap, {InputErrorKind::kMalformed, read.error->message, "population map"});
        map = std::move(read.map);
        map->subset = job.popmapSubset;
    }
    // Standard input is read on its descriptor, unless the caller gave
    // another stream for it (the tests, in memory).
    std::istream* const standardInput = &stdinStream == &std::cin ? nullptr : &stdinStream;
    // Decompression gets threads of its own only where the run has more than
    // one: on one, handing each block to another thread costs more than it saves.
    const unsigned decompression = threads > 1 ? static_cast<unsigned>(threads) : 0;
    // An output written to the terminal the line would be drawn on would
    // start on the line and lose its last line to the erase: no line then.
    bool outputOnTerminal = false;
    for (const auto& file : files) {
        outputOnTerminal = outputOnTerminal || (file->kind() != OutputKind::kRegular && sameTerminal(file->descriptor(), 2));
    }
    RunProgress progress;
    const ProgressLine line(progress, 2, drawsProgress({!job.quiet && job.progress, ::isatty(2) == 1, outputOnTerminal}));
    const InputSources opened =
        openInputSources(job.inputs(), standardInput, map ? &*map : nullptr, job.format, decompression, &progress);
    if (opened.unopened) return failure(JobFailure::kInputUnreadable, opened.failed, *opened.unopened);
    if (opened.error) return inputFailure(opened.failed, *opened.error);
    GenotypeSource* const source = opened.source.get();
    AnalysisOptions options;
    options.progress = &progress;
    options.title = job.title;
    options.threads = job.threads;
    options.exactTests = job.exactTests && (job.table || job.siteTable || job.summary);
    options.exact.exactLimit = job.exactLimit;
    options.exact.mcSteps = job.mcSteps;
    options.exact.seed = job.seed;
    const AnalysisOutcome analysed = runAnalysis(*source, outputs, options);
    if (analysed.inputError) return inputFailure(job.input, *analysed.inputError);
    if (analysed.failedOutput) {
        OutputFile& file = *files[*analysed.failedOutput];
        if (const BgzfTextOutput* text = compressed[*analysed.failedOutput]) {
            return failure(JobFailure::kWrite, file.target().name, text->reason());
        }
        const OutputError error = file.commit();  // fails again, with the reason
        return failure(JobFailure::kWrite, file.target().name, error.reason);
    }
    JobOutcome outcome;
    outcome.notes = source->notes();
    if (opened.format->ownPopulations != nullptr && job.popmap) {
        outcome.notes.push_back(std::string("the population map is not used: ") + opened.format->ownPopulations);
    }
    // Empty tables and a report without sites are right for such an input,
    // but a reader should not take them for a run that found nothing.
    if (analysed.nSites == 0) {
        outcome.notes.push_back("no site was analysed: the input holds no site that could be read (no record in range, "
                                "or none left by the filters)");
    } else if (!analysed.genotyped) {
        outcome.notes.push_back("no site was analysed: no individual has a genotype at the sites read (" +
                                std::to_string(analysed.nSites) + ")");
    }
    for (std::size_t i = 0; i < nOutputs; ++i) {
        if (compressed[i] != nullptr && !compressed[i]->close()) {
            return failure(JobFailure::kWrite, files[i]->target().name, compressed[i]->reason());
        }
    }
    std::vector<OutputFile*> committed;
    for (std::size_t i = 0; i < nOutputs; ++i) committed.push_back(files[i].get());
    // Only tables with chrom and pos columns can be indexed; an index not
    // built leaves any old one as it was.
    for (const auto& [table, index] : indexes) {
        if (!source->describesVariants()) {
            outcome.notes.push_back("no index for " + files[table]->target().name +
                                    ": its sites have no chromosome and position (VCF and PLINK inputs have)");
            continue;
        }
        if (const std::string reason = indexCompressedTable(*files[table], *rows[table], *files[index]); !reason.empty()) {
            return failure(JobFailure::kWrite, files[table]->target().name, reason);
        }
        committed.push_back(files[index].get());
    }
    if (const OutputError error = commitAll(committed)) return failure(JobFailure::kWrite, error.name, error.reason);
    return outcome;
}

}  // namespace

std::tm localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    if (localtime_r(&now, &local) == nullptr) return std::tm{};
    return local;
}

JobOutcome checkInput(const std::string& name) {
    if (name == "-" || formatNamedBy(name) != nullptr) return {};
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return failure(JobFailure::kInputNotFound, name);
        return failure(JobFailure::kInputUnreadable, name, std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) return failure(JobFailure::kInputUnreadable, name, std::strerror(EISDIR));
    // A FIFO or a pipe (<(zcat ...)) is only asked: opening it here would
    // take the writer's first bytes, or leave the writer without a reader.
    if (!S_ISREG(st.st_mode)) {
        if (::access(name.c_str(), R_OK) != 0) return failure(JobFailure::kInputUnreadable, name, std::strerror(errno));
        return {};
    }
    const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failure(JobFailure::kInputUnreadable, name, std::strerror(errno));
    ::close(fd);
    return {};
}

OutputPlan planJobOutputs(const Job& job) {
    const std::vector<std::string> outputs = outputNames(job);
    // Each file read is checked as planOutputs checks an input; its refusal
    // then says what the file is to the run.
    const auto planBeside = [&outputs](const FileBeside& file) {
        OutputPlan plan = planOutputs(file.name, outputs);
        if (plan.error && plan.error.reason == "it is the input file") plan.error.reason = "it is " + file.role;
        return plan;
    };
    const std::string inputRole = job.moreInputs.empty() ? "the input file" : "an input file";
    OutputPlan plan = planBeside({job.input, inputRole});
    if (plan.error) return plan;
    std::vector<FileBeside> files = filesReadBeside(job.input, job.format);
    for (const std::string& more : job.moreInputs) {
        files.push_back({more, inputRole});
        for (FileBeside& file : filesReadBeside(more, job.format)) files.push_back(std::move(file));
    }
    if (job.popmap) files.push_back({*job.popmap, "the population map"});
    for (const FileBeside& file : files) {
        if (OutputPlan other = planBeside(file); other.error) return other;
    }
    return plan;
}

std::vector<std::string> outputNames(const Job& job) {
    std::vector<std::string> names = sinkOutputNames(job);
    // The indexes after the outputs they index, in the same order.
    for (const auto* name : {&job.table, &job.siteTable}) {
        if (job.compressGz && job.index && *name && namesCompressedOutput(**name)) names.push_back(**name + kIndexSuffix);
    }
    return names;
}

JobOutcome runPlannedJob(const Job& job, const OutputPlan& plan, std::istream& stdinStream) {
    try {
        return runOpened(job, plan, stdinStream);
    } catch (const std::bad_alloc&) {
        return failure(JobFailure::kOutOfMemory, job.input);
    } catch (const std::length_error&) {  // a size past what a container can hold
        return failure(JobFailure::kOutOfMemory, job.input);
    }
}

}  // namespace nuvex
