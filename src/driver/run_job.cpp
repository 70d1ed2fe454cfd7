#include "driver/run_job.h"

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

#include "driver/progress.h"
#include "format/text_output.h"
#include "input/alignment/alignment_source.h"
#include "input/plink/plink_source.h"
#include "input/population_map.h"
#include "input/sample/sample_file_source.h"
#include "input/vcf/vcf_source.h"
#include "pipeline/pipeline.h"
#include "report/fixed/report_sink.h"
#include "report/tables/population_table.h"
#include "report/tables/site_table.h"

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

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// A PLINK fileset named by its .bed or by the prefix alone.
bool isPlinkInput(const std::string& name) {
    if (name.size() > 4 && name.ends_with(".bed")) return exists(name);
    return !exists(name) && exists(name + ".bed");
}

// The first bytes of a file, to tell an alignment from a sample file.
JobOutcome inputFailure(const std::string& name, InputError error) {
    JobOutcome outcome;
    outcome.failure = JobFailure::kInput;
    outcome.name = name;
    outcome.inputError = std::move(error);
    return outcome;
}

// The source for the job's input, told from its content: a PLINK fileset by
// its name, then VCF or BCF by htslib's look at the bytes, an alignment by its
// first line, and anything else a sample file.
struct OpenedSource {
    std::unique_ptr<GenotypeSource> source;
    bool sampleFile = false;
    // A sample file read through the handle that looked at it.
    std::unique_ptr<std::streambuf> bytes;
    std::unique_ptr<std::istream> stream;
    std::optional<JobOutcome> failure;
};

OpenedSource openSource(const Job& job, const PopulationMap* map, std::istream& stdinStream) {
    OpenedSource opened;
    if (isPlinkInput(job.input)) {
        opened.source = std::make_unique<PlinkSource>(plinkPathsFor(job.input), map);
        return opened;
    }
    VariantReaderOptions options;
    options.regions = job.regions;
    if (job.regionsFile) options.regionsFile = *job.regionsFile;
    options.threads = static_cast<int>(job.threads);
    options.passOnly = job.passOnly;
    // Standard input is looked at on its descriptor, unless the caller gave
    // another stream for it (the tests, in memory).
    const bool ownStdin = job.input == "-" && &stdinStream != &std::cin;
    VariantInput variant = ownStdin ? VariantInput{} : openVariantInput(job.input, options);
    if (variant.error) {
        opened.failure = inputFailure(job.input, {InputErrorKind::kMalformed, variant.error->message, "VCF file"});
    } else if (variant.reader) {
        opened.source = std::make_unique<VcfSource>(std::move(variant.reader), map);
    } else if (job.input != "-" && variant.otherBytes && looksLikeAlignment(variant.head)) {
        // The alignment reads on from the handle that looked at it: a pipe
        // or a FIFO opened again would lose what was read.
        hFILE* stream = static_cast<HFileStreamBuf&>(*variant.otherBytes).release();
        opened.source = std::make_unique<AlignmentSource>(job.input, stream, map, job.segregating);
    } else if (!job.regions.empty() || job.regionsFile) {
        opened.failure =
            inputFailure(job.input, {InputErrorKind::kMalformed, "regions (-r, -R) need a VCF or BCF input", "VCF file"});
    } else {
        std::istream* in = &stdinStream;
        if (variant.otherBytes) {
            opened.bytes = std::move(variant.otherBytes);
            opened.stream = std::make_unique<std::istream>(opened.bytes.get());
            in = opened.stream.get();
        }
        opened.source = std::make_unique<SampleFileSource>(*in);
        opened.sampleFile = true;
    }
    return opened;
}

JobOutcome runOpened(const Job& job, const OutputPlan& plan, std::istream& stdinStream) {
    std::vector<std::unique_ptr<OutputFile>> files;
    std::vector<std::unique_ptr<TextOutput>> texts;
    for (OutputTarget target : plan.targets) {
        target.sync = job.sync;
        OutputOpenResult opened = OutputFile::open(target);
        if (!opened.file) return failure(JobFailure::kWrite, target.name, opened.error.reason);
        texts.push_back(std::make_unique<FileTextOutput>(*opened.file));
        files.push_back(std::move(opened.file));
    }
    std::vector<std::unique_ptr<OutputSink>> sinks;
    std::size_t next = 0;
    const std::tm time = job.reportTime ? *job.reportTime : localNow();
    if (job.report) sinks.push_back(std::make_unique<ReportSink>(*texts[next++], time));
    if (job.table) sinks.push_back(std::make_unique<PopulationTableSink>(*texts[next++]));
    if (job.siteTable) sinks.push_back(std::make_unique<SiteTableSink>(*texts[next++]));
    std::vector<OutputSink*> outputs;
    for (const auto& sink : sinks) outputs.push_back(sink.get());

    std::optional<PopulationMap> map;
    if (job.popmap) {
        std::ifstream in(*job.popmap, std::ios::binary);
        if (!in.is_open()) return failure(JobFailure::kInputUnreadable, *job.popmap, std::strerror(errno));
        PopulationMapResult read = readPopulationMap(in, *job.popmap);
        if (read.error) return inputFailure(*job.popmap, {InputErrorKind::kMalformed, read.error->message, "population map"});
        map = std::move(read.map);
    }
    OpenedSource opened = openSource(job, map ? &*map : nullptr, stdinStream);
    if (opened.failure) return *opened.failure;
    GenotypeSource* const source = opened.source.get();
    Progress progress(job.input, !job.quiet && job.progress);
    AnalysisOptions options;
    options.opened = [&progress] { progress.setPhase("analysing"); };
    options.title = job.title;
    options.threads = job.threads;
    options.exactTests = job.exactTests && (job.table || job.siteTable);
    options.exact.exactLimit = job.exactLimit;
    options.exact.mcSteps = job.mcSteps;
    options.exact.seed = job.seed;
    const AnalysisOutcome analysed = runAnalysis(*source, outputs, options);
    if (analysed.inputError) return inputFailure(job.input, *analysed.inputError);
    if (analysed.failedOutput) {
        OutputFile& file = *files[*analysed.failedOutput];
        const OutputError error = file.commit();  // fails again, with the reason
        return failure(JobFailure::kWrite, file.target().name, error.reason);
    }
    JobOutcome outcome;
    outcome.notes = source->notes();
    if (opened.sampleFile && job.popmap) {
        outcome.notes.push_back("the population map is not used: a sample file's populations come from its labels");
    }
    std::vector<OutputFile*> committed;
    for (const auto& file : files) committed.push_back(file.get());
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
    if (name == "-" || isPlinkInput(name)) return {};
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return failure(JobFailure::kInputNotFound, name);
        return failure(JobFailure::kInputUnreadable, name, std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) return failure(JobFailure::kInputNotFound, name);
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
    OutputPlan plan = planOutputs(job.input, outputs);
    if (plan.error) return plan;
    std::vector<std::string> inputs;
    if (isPlinkInput(job.input)) {
        const PlinkPaths paths = plinkPathsFor(job.input);
        inputs = {paths.bed, paths.bim, paths.fam};
    }
    if (job.popmap) inputs.push_back(*job.popmap);
    if (job.regionsFile) inputs.push_back(*job.regionsFile);
    for (const std::string& input : inputs) {
        OutputPlan other = planOutputs(input, outputs);
        if (other.error) return other;
    }
    return plan;
}

std::vector<std::string> outputNames(const Job& job) {
    std::vector<std::string> names;
    for (const auto* name : {&job.report, &job.table, &job.siteTable}) {
        if (*name) names.push_back(**name);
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
