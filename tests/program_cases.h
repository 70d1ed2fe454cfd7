#pragma once
// The real program run on a careless user's command lines: each case its
// words, the exit status it must end with and the words standard error must
// (and must not) hold. A usage error is one line and status 2.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run_program.h"
#include "test_support.h"

namespace nuvex::testing {

// Runs the program in `dir` with `args` (shell words), after `wrap` (a
// command it runs under), its standard error written to err.txt there (which
// a case may name as an output).
inline ProgramRun run(const TempDir& dir, const std::string& args, const std::string& wrap) {
    return runProgram({.args = args, .dir = dir.path(), .before = wrap, .errFile = dir.file("err.txt")});
}

struct Case {
    const char* name;
    std::string args;
    int status;
    std::vector<std::string> words;        // each somewhere in standard error
    std::vector<std::string> absent = {};  // none of these anywhere in it
    std::string wrap = {};
};

inline void expectCases(const TempDir& dir, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const ProgramRun said = run(dir, c.args, c.wrap);
        EXPECT_EQ(said.status, c.status) << c.name << ": " << said.err;
        for (const std::string& word : c.words) {
            EXPECT_NE(said.err.find(word), std::string::npos) << c.name << ": wants '" << word << "' in: " << said.err;
        }
        for (const std::string& word : c.absent) {
            EXPECT_EQ(said.err.find(word), std::string::npos) << c.name << ": not '" << word << "' in: " << said.err;
        }
        if (c.status == 2) {
            EXPECT_EQ(std::count(said.err.begin(), said.err.end(), '\n'), 1) << c.name << ": one line: " << said.err;
        }
    }
}

}  // namespace nuvex::testing
