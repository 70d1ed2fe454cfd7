#include "driver/command_line_run.h"

#include "driver/command_line.h"
#include "driver/messages.h"
#include "driver/run_job.h"
#include "pipeline/pipeline.h"

namespace nuvex {

int runCommandLine(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    const CommandLine parsed = parseCommandLine(args);
    if (!parsed.job) {
        out << parsed.out << std::flush;
        err << parsed.err << std::flush;
        return parsed.exitStatus;
    }
    Job job = *parsed.job;
    job.progress = true;
    job.format.refuseUnclaimed = true;
    // Threads past the cores only cost memory (a stack and buffers each) and
    // time: they are capped there.
    if (const std::size_t cores = usableCores(); job.threads > cores) {
        if (!job.quiet) {
            err << "nuvex: --threads " << job.threads << " is more than the " << cores
                << (cores == 1 ? " core" : " cores") << " this process may use: " << cores
                << (cores == 1 ? " thread is" : " threads are") << " used\n";
        }
        job.threads = static_cast<unsigned>(cores);
    }
    if (!job.report && !job.table && !job.siteTable && !job.summary && !job.counts) job.report = "-";

    const OutputPlan plan = planJobOutputs(job);
    if (plan.error.kind == OutputErrorKind::kSameStandardStream) {
        err << "nuvex: two outputs cannot both go to one standard stream (" << plan.error.name << " is "
            << plan.error.reason << "); see 'nuvex --help'\n";
        return 2;
    }
    if (plan.error) {
        err << "nuvex: The file " << plan.error.name << " could not be created (" << plan.error.reason << ")\n";
        return 1;
    }
    // A fileset's .bim or .fam read as a sample file would be told wrong as
    // one; the user meant the fileset. (The dialog reads any name as given.)
    for (const std::string& name : job.inputs()) {
        for (const char* member : {".bim", ".fam"}) {
            if (name.size() <= 4 || !name.ends_with(member)) continue;
            const std::string prefix = name.substr(0, name.size() - 4);
            err << "nuvex: The file " << name << " is a PLINK " << member
                << ", read only with its fileset: give the .bed file or the fileset's prefix (" << prefix << ".bed or "
                << prefix << ")\n";
            return 1;
        }
        if (parsed.check) continue;  // the inputs may not be there yet (a workflow's later steps)
        if (const JobOutcome input = checkInput(name); !input.ok()) {
            if (input.failure == JobFailure::kInputNotFound) {
                err << "nuvex: The file " << input.name << " was not found\n";
            } else {
                err << "nuvex: " << unopenableText(input.name, input.reason) << "\n";
            }
            return 1;
        }
    }
    if (parsed.check) return 0;
    out.flush();  // outputs on standard output are written on its descriptor
    const JobOutcome outcome = runPlannedJob(job, plan, in);
    if (!job.quiet) {
        for (const std::string& note : outcome.notes) err << "nuvex: " << note << "\n";
    }
    switch (outcome.failure) {
        case JobFailure::kNone: return 0;
        case JobFailure::kInput:
            if (outcome.inputError->usage) {
                err << "nuvex: " << outcome.inputError->message << "; see 'nuvex --help'\n";
                return 2;
            }
            err << "nuvex: " << inputErrorText(outcome.name, *outcome.inputError) << "\n";
            break;
        case JobFailure::kWrite: err << "nuvex: " << writeFailedText("file", outcome.name, outcome.reason) << "\n"; break;
        case JobFailure::kOutOfMemory:
            err << "nuvex: " << outOfMemoryText(outcome.name);
            // Each thread holds blocks of its own: fewer need less memory.
            if (threadsFor(job.threads) > 1) err << " with " << threadsFor(job.threads) << " threads; fewer threads (--threads N) need less memory";
            err << "\n";
            break;
        case JobFailure::kInputUnreadable:
            err << "nuvex: " << unopenableText(outcome.name, outcome.reason) << "\n";
            break;
        default: err << "nuvex: " << outcome.name << ": " << outcome.reason << "\n"; break;
    }
    return 1;
}

}  // namespace nuvex
