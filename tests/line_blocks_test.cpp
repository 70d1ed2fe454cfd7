// The line splitter that VCF text and alignments share.

#include "input/line_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include <htslib/bgzf.h>
#include <htslib/hfile.h>

#include "test_support.h"
#include "vcf_fixtures.h"

namespace nuvex {
namespace {

using testing::bgzipFile;
using testing::TempDir;
using testing::writeFile;

// The line splitter on plain bytes and on bgzip: empty lines, a CR kept
// (the readers strip it), a line of megabytes over many blocks and buffer
// growths, and a last line without its end.
TEST(LineBlocks, SplitPlainAndBgzipStreamsAlike) {
    TempDir dir;
    const std::string longLine(3 * 1024 * 1024 + 17, 'x');
    const std::vector<std::string> lines = {"", "a", "b\r", "", longLine, "tab\tseparated", "last"};
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    text.pop_back();  // the last line has no line end
    const std::string plain = dir.file("lines.txt");
    writeFile(plain, text);
    bgzipFile(plain, dir.file("lines.gz"));
    const auto split = [](LineBlocks& reader) {
        std::vector<std::string> out;
        std::string_view line;
        while (reader.next(line)) out.emplace_back(line);
        EXPECT_FALSE(reader.failed());
        return out;
    };
    hFILE* file = hopen(plain.c_str(), "r");
    ASSERT_NE(file, nullptr);
    LineBlocks fromPlain(file);
    EXPECT_TRUE(split(fromPlain) == lines);
    ASSERT_EQ(hclose(file), 0);
    BGZF* compressed = bgzf_open(dir.file("lines.gz").c_str(), "r");
    ASSERT_NE(compressed, nullptr);
    LineBlocks fromBgzip(compressed);
    EXPECT_TRUE(split(fromBgzip) == lines);
    ASSERT_EQ(bgzf_close(compressed), 0);
}

}  // namespace
}  // namespace nuvex
