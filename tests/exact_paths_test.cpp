// The exact tests' columns, bit for bit as recorded, on a sample whose sites
// take every path of the tests: two alleles on either side of the switch to
// log space in the far tail of a heterozygote deficit, three alleles by the
// ratio-linked walk (rare third alleles among them), and four or five
// alleles, and three at the larger population, on the Markov chain, whose
// fixed seed gives the same states whatever the threads.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "command_line_in_process.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::cli;
using testing::CliRun;
using testing::readFile;
using testing::TempDir;

const std::string kData = std::string(NUVEX_SOURCE_DIR) + "/tests/data/";

// The arguments scripts/regen-golden gives for tests/data/exact-paths-pops.tsv:
// a limit that sends the tables of more than three alleles (and the larger
// population's at the sites of three balanced alleles) to the chain, and a
// short chain.
const std::vector<std::string> kOptions = {"--exact-limit", "1000000", "--mc-steps", "4000"};

TEST(ExactPaths, PopulationTableAsRecordedAtEveryThreadCount) {
    const std::string recorded = readFile(kData + "exact-paths-pops.tsv");
    ASSERT_NE(recorded.find("\tmc\t"), std::string::npos) << "no row went to the chain";
    for (const char* threads : {"1", "3", "8"}) {
        SCOPED_TRACE(::testing::Message() << threads << " threads");
        TempDir dir;
        std::vector<std::string> args = {kData + "exact-paths.txt", "-q", "-t", dir.file("pops.tsv"), "--threads", threads};
        args.insert(args.end(), kOptions.begin(), kOptions.end());
        const CliRun run = cli(args);
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(readFile(dir.file("pops.tsv")), recorded);
    }
}

}  // namespace
}  // namespace nuvex
