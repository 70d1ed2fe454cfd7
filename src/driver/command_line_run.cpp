#include "driver/command_line_run.h"

#include "driver/command_line.h"
#include "driver/messages.h"
#include "driver/run_job.h"

namespace nuvex {

namespace {

// The plan's failure in the command line's words: its exit status.
int toldPlanError(const PlanError& error, std::ostream& err) {
    switch (error.failure) {
        case PlanFailure::kSameStandardStream: err << "nuvex: " << error.reason << "; see 'nuvex --help'\n"; return 2;
        case PlanFailure::kOutputRefused:
            err << "nuvex: The file " << error.name << " could not be created (" << error.reason << ")\n";
            break;
        case PlanFailure::kFilesetMember: {
            const std::string prefix = error.name.substr(0, error.name.size() - 4);
            err << "nuvex: The file " << error.name << " is a PLINK " << error.reason
                << ", read only with its fileset: give the .bed file or the fileset's prefix (" << prefix << ".bed or "
                << prefix << ")\n";
            break;
        }
        case PlanFailure::kInputNotFound: err << "nuvex: The file " << error.name << " was not found\n"; break;
        case PlanFailure::kInputUnreadable: err << "nuvex: " << unopenableText(error.name, error.reason) << "\n"; break;
        case PlanFailure::kNone: return 0;
    }
    return 1;
}

}  // namespace

int runCommandLine(const std::vector<std::string>& args, std::istream& in, std::ostream& out, std::ostream& err) {
    const CommandLine parsed = parseCommandLine(args);
    if (!parsed.request) {
        out << parsed.out << std::flush;
        err << parsed.err << std::flush;
        return parsed.exitStatus;
    }
    RunPlan plan;
    // With --check the inputs may not be there yet (a workflow's later
    // steps): only their names are checked.
    const PlanError planned = planRun(*parsed.request, plan, parsed.check ? InputCheck::kNames : InputCheck::kReadable);
    const RunRequest& request = plan.request;
    if (request.threads > plan.threads && !request.quiet) {
        err << "nuvex: --threads " << request.threads << " is more than the " << plan.threads
            << (plan.threads == 1 ? " core" : " cores") << " this process may use: " << plan.threads
            << (plan.threads == 1 ? " thread is" : " threads are") << " used\n";
    }
    if (planned) return toldPlanError(planned, err);
    if (parsed.check) {
        // The options no output reads are known before the inputs; those
        // only the input's format tells are said by the run.
        if (!request.quiet) {
            for (const std::string& note : plan.notes) err << "nuvex: " << note << "\n";
        }
        return 0;
    }
    out.flush();  // outputs on standard output are written on its descriptor
    const JobOutcome outcome = runPlan(plan, in);
    if (!request.quiet) {
        for (const std::string& note : outcome.notes) err << "nuvex: " << note << "\n";
    }
    switch (outcome.failure) {
        case JobFailure::kNone: return 0;
        case JobFailure::kInput:
            if (outcome.inputError->usage) {
                err << "nuvex: " << usageErrorText(fileNames(request), *outcome.inputError) << "; see 'nuvex --help'\n";
                return 2;
            }
            err << "nuvex: " << inputErrorText(fileNames(request), *outcome.inputError) << "\n";
            break;
        case JobFailure::kWrite: err << "nuvex: " << writeFailedText("file", outcome.name, outcome.reason) << "\n"; break;
        case JobFailure::kOutOfMemory:
            err << "nuvex: " << outOfMemoryText(FileNames{{outcome.name}, {}, {}});
            // Each thread holds blocks of its own: fewer need less memory.
            if (plan.threads > 1) err << " with " << plan.threads << " threads; fewer threads (--threads N) need less memory";
            err << "\n";
            break;
        case JobFailure::kInputUnreadable: err << "nuvex: " << unopenableText(outcome.name, outcome.reason) << "\n"; break;
    }
    return 1;
}

}  // namespace nuvex
