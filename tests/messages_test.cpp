// What the real program says to a careless user: for each mistake the exit
// status and the words that tell what is wrong. A usage error is one line and
// status 2; any other failure status 1; a note leaves the run's status 0.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "test_support.h"

namespace nuvex {
namespace {

using testing::readFile;
using testing::TempDir;
using testing::writeFile;

int shell(const std::string& command) {
    const int raw = std::system(command.c_str());
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

struct Said {
    int status;
    std::string err;
};

// Runs the program in `dir` with `args` (shell words), after `wrap` (a
// command it runs under), standard output thrown away.
Said run(const TempDir& dir, const std::string& args, const std::string& wrap) {
    const std::string err = dir.file("err.txt");
    const int status = shell("cd '" + dir.path().string() + "' && " + wrap + " '" + std::string(NUVEX_BINARY) + "' " + args +
                             " >/dev/null 2>'" + err + "'");
    return {status, readFile(err)};
}

struct Case {
    const char* name;
    std::string args;
    int status;
    std::vector<std::string> words;  // each somewhere in standard error
    std::vector<std::string> absent = {};  // none of these anywhere in it
    std::string wrap = {};
};

void expectCases(const TempDir& dir, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        const Said said = run(dir, c.args, c.wrap);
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

// A directory holding the inputs the cases name: a sample file, a VCF and,
// where bgzip and tabix are found, the VCF compressed and indexed.
struct Inputs {
    TempDir dir;
    bool indexed = false;

    Inputs() {
        writeFile(dir.file("in.txt"), readFile(std::string(NUVEX_SOURCE_DIR) + "/tests/data/golden.txt"));
        writeFile(dir.file("x.vcf"), readFile(std::string(NUVEX_SOURCE_DIR) + "/examples/hapmap-chr10-100.vcf"));
        writeFile(dir.file("map.txt"), readFile(std::string(NUVEX_SOURCE_DIR) + "/examples/hapmap-chr10.popmap"));
        indexed = shell("cd '" + dir.path().string() +
                        "' && bgzip -c x.vcf > x.vcf.gz 2>/dev/null && tabix -p vcf x.vcf.gz 2>/dev/null") == 0;
    }
};

TEST(Messages, NumbersAndNamesGivenToOptions) {
    const Inputs in;
    expectCases(in.dir, {
        {"no threads", "in.txt --threads 0", 2, {"--threads must be at least 1"}, {"not in range", "000000"}},
        {"negative threads", "in.txt --threads -3", 2, {"--threads must be at least 1"}},
        {"threads not a number", "in.txt --threads abc", 2, {"--threads takes a whole number", "'abc'"}},
        {"threads in exponent form", "in.txt --threads 1e3", 2, {"--threads takes a whole number", "'1e3'"}},
        {"a negative seed", "in.txt --seed -5", 2, {"--seed must be 0 or more"}},
        {"a seed past 64 bits", "in.txt --seed 18446744073709551616", 2, {"--seed must be at most 18446744073709551615"}},
        {"the largest seed", "in.txt --seed 18446744073709551615", 0, {}},
        {"no Markov chain steps", "in.txt --mc-steps 0", 2, {"--mc-steps must be at least 1"}},
        {"an empty report name", "in.txt -o ''", 2, {"-o needs a file name"}},
        {"an empty table name", "in.txt -t ''", 2, {"-t needs a file name"}},
        {"an empty input name", "''", 2, {"INPUT needs a file name"}},
        {"more threads than cores", "in.txt --threads 100000", 0, {"--threads 100000 is more than the", "used"}},
        {"more threads than cores, quiet", "in.txt --threads 100000 -q", 0, {}, {"nuvex"}},
        {"one core allowed", "in.txt --threads 4", 0, {"more than the 1 core this process may use: 1 thread is used"}, {},
         "taskset -c 0"},
    });
}

TEST(Messages, RegionsTakeOneArgumentEach) {
    const Inputs in;
    if (!in.indexed) GTEST_SKIP() << "no bgzip and tabix to make an indexed VCF";
    expectCases(in.dir, {
        {"-r before the input", "-r 10:1-200000 x.vcf.gz --popmap map.txt", 0, {}, {"INPUT is required"}},
        {"a list in one argument", "-r 10:1-100000,10:150000-200000 x.vcf.gz --popmap map.txt", 0, {}},
        {"-r twice", "-r 10:1-100000 -r 10:150000-200000 x.vcf.gz --popmap map.txt", 0, {}},
        {"an empty region", "-r '' x.vcf.gz --popmap map.txt", 2, {"-r has an empty region"}},
    });
}

}  // namespace
}  // namespace nuvex
