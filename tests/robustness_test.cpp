#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "driver/dialog.h"
#include "input/sample/sample_file.h"
#include "test_support.h"

namespace nuvex {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// A small sample with every kind of token: title, counts in three bases,
// labels, several populations, gaps, heterozygotes and missing data.
const std::string kSample =
    "Robustness sample\n"
    "6 4\n"
    "7 0x1F 010 1000\n"
    "P1 AR-N\n"
    "P1 GRC1\n"
    "P2 AAKT\n"
    "P2 MG4?\n"
    "P3 CCS-\n"
    "P3 TYS2\n";

constexpr std::string_view kReportEnd = "Histogram ranges from -1.0 to 1.0 in 0.1 intervals";

// Runs the program on `sample` as a file; checks that the outcome is one of
// the two allowed ones and returns whether it was a success.
bool runIsCompleteOrRejected(const TempDir& dir, const std::string& sample, const std::string& what) {
    const std::string input = dir.file("sample.txt");
    const std::string output = dir.file("report.txt");
    writeFile(input, sample);
    fs::remove(output);
    std::istringstream console(input + "\n" + output + "\n");
    std::ostringstream out;
    DialogOptions options;
    options.reportTime = testing::fixedReportTime();
    const int status = runDialog(console, out, options);
    const std::string text = out.str();
    if (status == 0) {
        EXPECT_TRUE(readFile(output).ends_with(kReportEnd)) << what;
        EXPECT_TRUE(text.ends_with(" WAS OPENED\n\n")) << what;
        return true;
    }
    EXPECT_EQ(status, 1) << what;
    EXPECT_NE(text.find("->The file " + input + " is not a valid sample file: "), std::string::npos) << what << "\n" << text;
    EXPECT_TRUE(text.ends_with("->TERMINATING PROGRAM!!\n")) << what;
    EXPECT_FALSE(fs::exists(output)) << what;
    return false;
}

TEST(Robustness, TheSampleCutAtEveryByteIsCompleteOrRejected) {
    TempDir dir;
    int complete = 0;
    for (std::size_t cut = 0; cut <= kSample.size(); ++cut) {
        complete += runIsCompleteOrRejected(dir, kSample.substr(0, cut), "cut at " + std::to_string(cut)) ? 1 : 0;
    }
    // Only cuts inside or after the last sequence leave a well-formed file.
    EXPECT_GE(complete, 2);
    EXPECT_LT(complete, 10);
}

TEST(Robustness, EachByteReplacedByANastyByteIsCompleteOrRejected) {
    TempDir dir;
    const char nasty[] = {'\0', '\xff', '\t', '\n', '-', '0'};
    for (std::size_t i = 0; i < kSample.size(); ++i) {
        for (char c : nasty) {
            std::string sample = kSample;
            sample[i] = c;
            runIsCompleteOrRejected(dir, sample,
                                    "byte " + std::to_string(i) + " = " + std::to_string(static_cast<unsigned char>(c)));
        }
    }
}

// Declared counts far beyond the data are an error found as soon as the data
// run out, before anything is allocated for them. Under the sanitizers an
// attempt to allocate for them would abort the test.
TEST(Robustness, HugeDeclaredCountsAreQuickClearErrors) {
    const struct {
        std::string text;
        std::string message;
    } cases[] = {
        {"t\n1000000000000000 2 1 2\nP AC\nP GT\n", "the file ends before individual 3 of 1000000000000000"},
        {"t\n4 2147483648 1 2 3\n", "the file ends where site label 4 of 2147483648 should be"},
        {"t\n4 0x7fffffffffffffff 1\n", "line 2: the number of sites is too large"},
        {"t\n9223372036854775807 1 1 P A\n", "individual 2 of 9223372036854775807"},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        const SampleReadResult result = readSampleFile(in);
        ASSERT_TRUE(result.error) << c.text;
        EXPECT_NE(result.error->message.find(c.message), std::string::npos) << result.error->message;
    }
}

}  // namespace
}  // namespace nuvex
