// An old index beside a compressed output that a run replaces: removed with
// a note once the new file is in place (tabix would read it as the new
// file's and find no rows), kept when the run fails or writes that index
// itself, and never looked at beside an output that is not compressed.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::ProgramCall;
using testing::runProgram;
using testing::TempDir;
using testing::writeFile;

const std::string kExample = std::string(NUVEX_SOURCE_DIR) + "/examples/";

bool exists(const TempDir& dir, const std::string& name) { return std::filesystem::exists(dir.file(name)); }

TEST(StaleIndexes, RemovedOnlyOnceTheNewFileIsInPlace) {
    TempDir dir;
    const std::string input = "'" + kExample + "hapmap-chr10-100.vcf' --popmap '" + kExample + "hapmap-chr10.popmap' ";
    struct Case {
        const char* name;
        std::vector<const char*> before;  // files made beside the outputs first
        std::string args;
        int status;
        std::vector<const char*> kept, gone, says;
    };
    const std::vector<Case> cases = {
        {"a table written again without --index",
         {"t.tsv.gz.csi"},
         "-t t.tsv.gz",
         0,
         {"t.tsv.gz"},
         {"t.tsv.gz.csi"},
         {"the old index t.tsv.gz.csi was removed: it indexed the file t.tsv.gz that this run replaced"}},
        {"a .tbi beside a table the run indexes as .csi",
         {"s.tsv.gz.tbi"},
         "-s s.tsv.gz --index",
         0,
         {"s.tsv.gz", "s.tsv.gz.csi"},
         {"s.tsv.gz.tbi"},
         {"the old index s.tsv.gz.tbi was removed"}},
        {"the counts file and the pairwise table, both compressed",
         {"c.gz.csi", "p.tsv.gz.tbi"},
         "--counts c.gz --pairwise p.tsv.gz",
         0,
         {"c.gz", "p.tsv.gz"},
         {"c.gz.csi", "p.tsv.gz.tbi"},
         {"the old index c.gz.csi was removed", "the old index p.tsv.gz.tbi was removed"}},
        {"an index beside a plain table", {"plain.tsv.csi"}, "-t plain.tsv", 0, {"plain.tsv", "plain.tsv.csi"}, {}, {}},
        {"a run that fails",
         {"f.tsv.gz", "f.tsv.gz.csi"},
         "-t f.tsv.gz --threads abc",
         2,
         {"f.tsv.gz", "f.tsv.gz.csi"},
         {},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : c.before) writeFile(dir.file(name), "old\n");
        const testing::ProgramRun run = runProgram(ProgramCall{input + c.args, dir.path()});
        EXPECT_EQ(run.status, c.status) << run.err;
        for (const char* name : c.kept) EXPECT_TRUE(exists(dir, name)) << name;
        for (const char* name : c.gone) EXPECT_FALSE(exists(dir, name)) << name;
        for (const char* words : c.says) EXPECT_NE(run.err.find(words), std::string::npos) << run.err;
        if (c.says.empty()) {
            EXPECT_EQ(run.err.find("old index"), std::string::npos) << run.err;
        }
    }
    // The index of the first case's old file, written anew, answers tabix.
    ASSERT_EQ(runProgram(ProgramCall{input + "-t t.tsv.gz --index -q", dir.path()}).status, 0);
    EXPECT_TRUE(exists(dir, "t.tsv.gz.csi"));
}

}  // namespace
}  // namespace nuvex
