/*
 * Holds a console conversation that asks for one input file and one report file, then runs the job
 * on them. The input is checked before the report name is asked for, and the report is planned
 * before the job starts, so a name that fails either step ends the dialog early. Failures are
 * worded on the same stream as the prompts and give status 1; only a complete run gives 0.
 */
#include "driver/dialog.h"

#include <string>

#include "core/version.h"
#include "driver/messages.h"
#include "driver/run_job.h"

namespace nuvex {

namespace {

std::string banner() {
    return std::string("Braxtel-Nuvex ") + kProgramVersion +
           " (beta)\n"
           "Written by the Nuvex developers\n"
           "No web address yet: see the README that comes with the program\n";
}

void terminating(std::ostream& out) { out << "->TERMINATING PROGRAM!!\n"; }

}  // namespace

int runDialog(std::istream& console, std::ostream& out, const DialogOptions& options) {
    out << banner();

    RunRequest request;
    request.reportTime = options.reportTime;
    out << "Enter the input file name (max 11 chars):\n" << std::flush;
    std::string inputName;
    // Extraction stops at white space, so the answer "my data.txt" makes "my" the input name and
    // leaves "data.txt" to answer the output question below. It fails when the console ends before
    // any word.
    if (!(console >> inputName)) {
        out << "->No input file name was given\n";
        terminating(out);
        return 1;
    }
    // "-" is a file name here, as the user typed it.
    request.inputs = {inputName == "-" ? "./-" : inputName};
    // The request is moved into the plan here, so later settings, such as the outputs, must go
    // through plan.request.
    RunPlan plan = planInputs(std::move(request));
    if (checkInputs(plan)) {
        out << "->The file " << inputName << " was not found\n";
        terminating(out);
        return 1;
    }
    out << "->THE FILE " << inputName << " WAS OPENED\n\n";

    std::string reportName;
    out << "Enter the output file name (max 11 chars):\n" << std::flush;
    if (!(console >> reportName)) {
        out << "->No output file name was given\n";
        terminating(out);
        return 1;
    }
    plan.request.outputs = {{&kReportOutput, reportName == "-" ? "./-" : reportName}};
    // The report may replace no file the run reads: the input, nor the files
    // read beside it (a fileset's .bim and .fam, a VCF's index).
    if (const PlanError error = planOutputs(plan)) {
        out << "The file " << reportName << " could not be created\n";
        out << "(" << error.reason << ")\n";
        out << "TERMINATING PROGRAM!!\n";
        return 1;
    }
    out << "->THE FILE " << reportName << " WAS OPENED\n\n" << std::flush;

    const JobOutcome outcome = runPlan(plan, console);
    // Only kNone returns from inside the switch; the other cases break to the shared closing line
    // and status 1.
    switch (outcome.failure) {
        case JobFailure::kNone: return 0;
        case JobFailure::kInput:
            out << "->" << inputErrorText(FileNames{{inputName}, {}, {}}, *outcome.inputError) << "\n";
            break;
        case JobFailure::kOutOfMemory: out << "->" << outOfMemoryText(FileNames{{inputName}, {}, {}}) << "\n"; break;
        case JobFailure::kWrite:
            out << "->" << writeFailedText(kReportOutput.called, reportName, outcome.reason) << "\n";
            break;
        default: out << "->The file " << inputName << " could not be read: " << outcome.reason << "\n"; break;
    }
    terminating(out);
    return 1;
}

}  // namespace nuvex
