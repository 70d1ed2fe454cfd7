// htslib's lines caught while it is called, and told in the program's words.

#include "input/htslib_messages.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <htslib/hts_log.h>

namespace nuvex {
namespace {

// Which file standard error's descriptor is.
std::pair<dev_t, ino_t> standardErrorFile() {
    // Device and inode number together identify the open file itself, so two equal pairs mean
    // descriptor 2 points at the same file, even if it was redirected and restored in between.
    struct stat st {};
    EXPECT_EQ(::fstat(STDERR_FILENO, &st), 0);
    return {st.st_dev, st.st_ino};
}

// Writes to the descriptor directly, past any stdio buffer, so the text lands at once in whatever
// file descriptor 2 refers to at that moment. A short write fails the test.
void say(const std::string& text) {
    ASSERT_EQ(::write(STDERR_FILENO, text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// Of the seven lines given, three come back, in order of first appearance: the repeated 1BAD, the
// blank line, the one without a bracketed tag and the progress line starting with a carriage
// return are dropped. The last line counts although no newline ends it.
TEST(HtslibMessages, LinesParsedEachOnce) {
    const std::vector<HtslibLine> lines = parseHtslibLines(
        "[W::bcf_hrec_check] Invalid tag name: \"1BAD\"\n"
        "[E::bcf_hdr_parse_line] Could not parse the header line: \"##x\"\r\n"
        "[W::bcf_hrec_check] Invalid tag name: \"1BAD\"\n"
        "\n"
        "Failed to read\n"
        "\r12.0 MB of 80.0 MB (15%)\n"
        "[W::bcf_hrec_check] Invalid tag name: \"2BAD\"");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_FALSE(lines[0].error);
    EXPECT_EQ(lines[0].function, "bcf_hrec_check");
    EXPECT_EQ(lines[0].text, "Invalid tag name: \"1BAD\"");
    EXPECT_TRUE(lines[1].error);
    // This line ended in "\r\n"; the carriage return must not stay in the text.
    EXPECT_EQ(lines[1].text, "Could not parse the header line: \"##x\"");
    EXPECT_EQ(lines[2].text, "Invalid tag name: \"2BAD\"");
}

TEST(HtslibMessages, LinesInTheProgramsWords) {
    // The first four cases are messages reworded as a whole. The next three keep htslib's text and
    // take their prefix from the function name, and the last two fall back to "htslib: ". There
    // the escape byte 0x1b becomes '?', and 300 characters are cut to 200 plus "...".
    const struct {
        HtslibLine line;
        std::string words;
    } cases[] = {
        {{false, "bcf_hrec_check", "Invalid tag name: \"1BAD\""},
         "the header's tag '1BAD' has a name VCF does not allow (read as given)"},
        {{true, "bcf_hdr_parse_line", "Could not parse the header line: \"##x\""},
         "the header line '##x' cannot be parsed (left out)"},
        {{true, "bcf_hdr_add_sample_len", "Duplicated sample name 'S1'"}, "sample 'S1' is named twice in the #CHROM line"},
        {{false, "hts_idx_load3", "The index file is older than the data file: x.vcf.gz.tbi"},
         "the index x.vcf.gz.tbi is older than the file (it may not match it)"},
        {{false, "bcf_hdr_register_hrec", "Something else"}, "the header: Something else"},
        {{true, "tbx_index_load", "Odd"}, "the index: Odd"},
        {{true, "bgzf_read_block", "Failed"}, "the compressed data: Failed"},
        {{false, "", "An \x1b[31mescape"}, "htslib: An ?[31mescape"},
        {{false, "f", std::string(300, 'a')}, "htslib: " + std::string(200, 'a') + "..."},
    };
    for (const auto& c : cases) EXPECT_EQ(htslibLineInWords(c.line), c.words) << c.line.text;
}

TEST(HtslibMessages, ErrorsJoinTheMessageUnlessItTellsThemAlready) {
    const std::vector<HtslibLine> said = {{false, "bcf_hrec_check", "Invalid tag name: \"1BAD\""},
                                          {true, "bcf_hdr_add_sample_len", "Duplicated sample name 'a'"},
                                          {true, "bcf_hdr_parse_line", "Could not parse the header line: \"##x\""}};
    EXPECT_EQ(withHtslibErrors("f: bad", said),
              "f: bad; sample 'a' is named twice in the #CHROM line; the header line '##x' cannot be parsed (left out)");
    // The reworded error is already contained in the message, so it is not appended a second time.
    EXPECT_EQ(withHtslibErrors("sample 'a' is named twice in the #CHROM line (columns 10 and 11)", {said[1]}),
              "sample 'a' is named twice in the #CHROM line (columns 10 and 11)");
    // A warning alone leaves the message unchanged; only errors are joined.
    EXPECT_EQ(withHtslibErrors("f: bad", {said[0]}), "f: bad");
}

// Standard error is the same file again after the scope, however it ends,
// and htslib's level as it was; what was said meanwhile is caught.
TEST(HtslibMessages, StandardErrorPutBackHoweverTheScopeEnds) {
    const auto before = standardErrorFile();
    const htsLogLevel level = hts_get_log_level();
    {
        HtslibMessages caught;
        EXPECT_NE(standardErrorFile(), before);
        EXPECT_EQ(hts_get_log_level(), HTS_LOG_WARNING);
        say("[W::f] one\n[W::f] one\n[E::g] two\n");
        {
            // A scope within catches nothing of its own and leaves the outer one be.
            HtslibMessages inner;
            EXPECT_TRUE(inner.finish().empty());
            // The inner finish() must not restore the descriptor, or the rest of the outer scope
            // would go uncaught.
            EXPECT_NE(standardErrorFile(), before);
        }
        // Restores standard error at once, without waiting for the destructor. The three lines
        // said give two, since "one" was repeated.
        const std::vector<HtslibLine> lines = caught.finish();
        EXPECT_EQ(standardErrorFile(), before);
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0].text, "one");
        EXPECT_TRUE(lines[1].error);
        // A second finish() has nothing left to return.
        EXPECT_TRUE(caught.finish().empty());
    }
    EXPECT_EQ(hts_get_log_level(), level);
    try {
        HtslibMessages caught;
        say("[W::f] lost\n");
        throw std::runtime_error("thrown");
    } catch (const std::runtime_error&) {
        // Unwinding destroyed the object before this handler ran, so the destructor alone, with no
        // finish(), restored the descriptor.
        EXPECT_EQ(standardErrorFile(), before);
    }
    // A handler puts it back at once; the lines said before stay readable.
    HtslibMessages caught;
    say("[W::f] before\n");
    restoreStandardError();
    EXPECT_EQ(standardErrorFile(), before);
    const std::vector<HtslibLine> lines = caught.finish();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "before");
    EXPECT_EQ(standardErrorFile(), before);
    // The level is back while the object is still in scope, so this does not depend on its
    // destructor.
    EXPECT_EQ(hts_get_log_level(), level);
}

}  // namespace
}  // namespace nuvex
