#include "driver/dialog.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/version.h"
#include "driver/messages.h"
#include "format/text_output.h"
#include "input/text/sample_file_source.h"
#include "report/fixed/report_sink.h"
#include "stats/analysis.h"

namespace nuvex {

namespace fs = std::filesystem;

namespace {

std::string banner() {
    return std::string("Braxtel-Nuvex ") + kProgramVersion +
           " (beta)\n"
           "Written by the Nuvex developers\n"
           "No web address yet: see the README that comes with the program\n";
}

std::string systemReason() {
    const int error = errno;
    return error != 0 ? std::generic_category().message(error) : "the system gave no reason";
}

void terminating(std::ostream& out) { out << "->TERMINATING PROGRAM!!\n"; }

// The report file named at the second prompt. It is created empty when it did
// not exist, but an existing file is opened without emptying it, and emptied
// only once the sample has been read and found well formed.
struct ReportFile {
    std::string name;
    std::fstream stream;
    bool created = false;  // this run made the file
    bool emptied = false;  // its old contents are gone: created, or emptied for this run's report
    fs::path path;         // the file itself, links resolved

    // Closes the report after a failure. A file this run created or emptied
    // holds nothing of the user's and at most a partial report, which could
    // pass for a finished one, so it is removed (a device such as /dev/full
    // is not a plain file and stays). Otherwise the user's file is untouched.
    void discard() {
        if (stream.is_open()) stream.close();
        if (!emptied) return;
        std::error_code ec;
        if (fs::is_regular_file(path, ec)) fs::remove(path, ec);
    }
};

// Opens the report without losing anything the user had. Returns the reason
// when it cannot be used, or an empty string.
std::string openReport(const std::string& inputName, ReportFile& report) {
    std::error_code ec;
    const fs::file_status status = fs::status(report.name, ec);
    if (fs::exists(status)) {
        if (fs::equivalent(inputName, report.name, ec) && !ec) return "it is the input file";
        if (fs::is_directory(status)) return "it is a directory";
        report.stream.open(report.name, std::ios::in | std::ios::out | std::ios::binary);
        if (!report.stream.is_open()) return systemReason();
    } else {
        report.stream.open(report.name, std::ios::in | std::ios::out | std::ios::trunc | std::ios::binary);
        if (!report.stream.is_open()) return systemReason();
        report.created = true;
        report.emptied = true;
    }
    report.path = fs::canonical(report.name, ec);
    if (ec) report.path = report.name;
    return {};
}

std::tm localNow() {
    const std::time_t now = std::time(nullptr);
    const std::tm* local = std::localtime(&now);
    return local != nullptr ? *local : std::tm{};
}

int writeFailed(std::ostream& out, ReportFile& report) {
    out << "->" << writeFailedText("report file", report.name, systemReason()) << "\n";
    terminating(out);
    report.discard();
    return 1;
}

int outOfMemory(std::ostream& out, const std::string& inputName, ReportFile& report) {
    report.discard();
    out << "->" << outOfMemoryText(inputName) << "\n";
    terminating(out);
    return 1;
}

// The report's stream, emptied on the first write: only a sound sample has
// been read by then.
class ReportOutput : public TextOutput {
public:
    explicit ReportOutput(ReportFile& report) : report_(report) {}
    bool write(std::string_view text) override {
        if (!report_.emptied) {
            report_.stream.close();
            report_.stream.open(report_.name, std::ios::out | std::ios::trunc | std::ios::binary);
            report_.emptied = true;
            if (!report_.stream.is_open()) return false;
        }
        report_.stream.write(text.data(), static_cast<std::streamsize>(text.size()));
        return static_cast<bool>(report_.stream);
    }

private:
    ReportFile& report_;
};

int analyse(std::istream& input, const std::string& inputName, ReportFile& report, std::ostream& out,
            const RunOptions& options) {
    errno = 0;  // so that a failed write names its own reason
    SampleFileSource source(input);
    ReportOutput reportOutput(report);
    ReportSink reportSink(reportOutput, options.reportTime ? *options.reportTime : localNow());
    const AnalysisOutcome outcome = runAnalysis(source, {&reportSink});
    if (outcome.inputError) {
        report.discard();
        out << "->" << inputErrorText(inputName, *outcome.inputError) << "\n";
        terminating(out);
        return 1;
    }
    if (outcome.failedOutput) return writeFailed(out, report);
    if (!report.emptied) reportOutput.write({});
    report.stream.flush();
    if (!report.stream) return writeFailed(out, report);
    report.stream.close();
    if (report.stream.fail()) return writeFailed(out, report);
    return 0;
}

}  // namespace

int runNuvex(std::istream& console, std::ostream& out, const RunOptions& options) {
    out << banner();

    std::string inputName;
    out << "Enter the input file name (max 11 chars):\n" << std::flush;
    if (!(console >> inputName)) {
        out << "->No input file name was given\n";
        terminating(out);
        return 1;
    }
    std::ifstream input;
    std::error_code ec;
    if (!fs::is_directory(inputName, ec)) input.open(inputName, std::ios::in | std::ios::binary);
    if (!input.is_open()) {
        out << "->The file " << inputName << " was not found\n";
        terminating(out);
        return 1;
    }
    out << "->THE FILE " << inputName << " WAS OPENED\n\n";

    ReportFile report;
    out << "Enter the output file name (max 11 chars):\n" << std::flush;
    if (!(console >> report.name)) {
        out << "->No output file name was given\n";
        terminating(out);
        return 1;
    }
    if (const std::string reason = openReport(inputName, report); !reason.empty()) {
        out << "The file " << report.name << " could not be created\n";
        out << "(" << reason << ")\n";
        out << "TERMINATING PROGRAM!!\n";
        return 1;
    }
    out << "->THE FILE " << report.name << " WAS OPENED\n\n" << std::flush;

    try {
        return analyse(input, inputName, report, out, options);
    } catch (const std::bad_alloc&) {
        return outOfMemory(out, inputName, report);
    } catch (const std::length_error&) {  // a size past what a container can hold
        return outOfMemory(out, inputName, report);
    }
}

}  // namespace nuvex
