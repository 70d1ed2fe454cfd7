#pragma once
// The real program run as a user types it: through /bin/sh, so that a call
// may limit it (ulimit), pipe into it or redirect it, its standard output and
// error caught whole. The one way every whole-program test starts it.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace nuvex::testing {

// A word quoted for the shell (the tests' paths hold no quote).
inline std::string inQuotes(const std::string& word) { return "'" + word + "'"; }

// The program's binary as one shell word, for the few commands that start it
// inside another (script(1) giving it a terminal, a script that execs it).
inline std::string programWord() { return inQuotes(NUVEX_BINARY); }

struct ProgramCall {
    std::string args;                       // shell words after the program's name
    std::filesystem::path dir = {};         // where it runs; the tests' own directory when empty
    std::string before = {};                // shell words before it: a limit, a wrapper, a pipe into it
    std::string after = {};                 // shell words after its arguments: a redirection, the end of a group
    std::optional<std::string> input = {};  // its standard input's bytes; /dev/null when absent
    std::string errFile = {};               // where standard error goes, for a call that names that file too;
                                            // a scratch file when empty
};

struct ProgramRun {
    int status = -1;  // its exit status; -1 when it did not exit
    std::string out;  // standard output
    std::string err;  // standard error
};

namespace run_program_detail {
inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}  // namespace run_program_detail

// Runs `before PROGRAM args after` in `dir`, its streams caught in a scratch
// directory of its own (tests run in parallel), so that a redirection the
// call makes itself (`after = ">> log"`) still takes its place.
inline ProgramRun runProgram(const ProgramCall& call) {
    std::string scratch = (std::filesystem::temp_directory_path() / "nuvex-run-XXXXXX").string();
    if (::mkdtemp(scratch.data()) == nullptr) {
        ADD_FAILURE() << "no scratch directory for the program's streams";
        return {};
    }
    const std::filesystem::path streams(scratch);
    std::string in = "/dev/null";
    if (call.input) {
        in = (streams / "in").string();
        std::ofstream(in, std::ios::binary) << *call.input;
    }
    std::string command;
    if (!call.dir.empty()) command = "cd " + inQuotes(call.dir.string()) + " && ";
    const std::string err = call.errFile.empty() ? (streams / "err").string() : call.errFile;
    command += "{ " + call.before + " " + programWord() + " " + call.args + " " + call.after + "\n} <" + inQuotes(in) + " >" +
               inQuotes((streams / "out").string()) + " 2>" + inQuotes(err);
    const int raw = std::system(command.c_str());
    ProgramRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.out = run_program_detail::slurp(streams / "out");
    run.err = run_program_detail::slurp(err);
    std::error_code ec;
    std::filesystem::remove_all(streams, ec);
    return run;
}

// The common case: the arguments only.
inline ProgramRun runProgram(const std::string& args) { return runProgram(ProgramCall{.args = args}); }

}  // namespace nuvex::testing
