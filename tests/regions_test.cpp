// The regions of -r and -R read from their words, in memory: what each text
// or line selects, and what a wrong one is told.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "input/vcf/regions.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::PrintTo;

// The regions as "chrom:beg-end" (1-based, inclusive), or the error's
// message with marks saying whether it is a usage error and whether it is
// about the regions file.
std::string described(const std::optional<InputError>& error, const std::vector<WantedRegion>& wanted) {
    // An error takes the place of the regions: once there is one, `wanted` is not looked at, so a
    // case that expects a message says nothing of what was stored before the fault was met.
    if (error) {
        return std::string(error->usage ? "usage: " : "error: ") +
               (error->about.kind == FileRole::Kind::kRegions ? "[regions file] " : "") + error->message;
    }
    std::string text;
    // Regions are joined by single blanks in the order in which the parser stored them, so an
    // expected text checks the order too. The name is printed without braces: {HLA-A*01:01}:1-60
    // comes out as HLA-A*01:01:1-60.
    for (const WantedRegion& w : wanted) {
        if (!text.empty()) text += ' ';
        text += w.region.chrom + ":" + std::to_string(w.region.beg) + "-" + std::to_string(w.region.end);
    }
    return text;
}

constexpr std::int64_t kWhole = std::numeric_limits<std::int32_t>::max();
const std::string kToEnd = "-" + std::to_string(kWhole);

// One call of parseRegionTexts. All of `texts` go in together, as the words of several regions
// would, and share one result.
struct RegionTextCase {
    // Becomes the last part of the test's name in GoogleTest, so it must be unique within the
    // suite and made of letters and digits.
    const char* name;
    std::vector<std::string> texts;
    const char* expected;  // described(): the regions, or the start of the message
};

class RegionTexts : public ::testing::TestWithParam<RegionTextCase> {};

TEST_P(RegionTexts, ReadAsExpected) {
    const RegionTextCase& c = GetParam();
    // The file knows chromosomes 1, 2 and one whose name holds colons.
    const std::set<std::string> contigs = {"1", "2", "HLA-A*01:01"};
    std::vector<WantedRegion> wanted;
    // The parser asks the callback whether a name is known, because a colon may belong to the name
    // or come before a position. HLA-A*01:01 is in the set, so the whole word is taken as a
    // chromosome and runs to 2147483647, with no position read from its last "01".
    const std::optional<InputError> error = parseRegionTexts(
        c.texts, [&](const std::string& name) { return contigs.contains(name); }, wanted);
    const std::string got = described(error, wanted);
    // Only the start is compared, which lets a case give the first words of a message without its
    // full wording. The whole text is printed on failure.
    EXPECT_TRUE(got.starts_with(c.expected)) << got;
}

// Positions are 1-based and both ends are included, so 1:137 becomes 137-137 and a 0 is refused. A
// missing end becomes 2147483647, the largest 32-bit signed value. A chromosome the file lacks is
// no error here: 7 is still returned as a region. With an unknown name the last colon divides name
// from range, as in HLA-B*07:02:1-60. Braces settle where a name ends, so they must be closed,
// hold something, and be followed by nothing or by a colon.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegionTexts,
    ::testing::Values(RegionTextCase{"Chromosome", {"2"}, "2:1-2147483647"}, RegionTextCase{"Position", {"1:137"}, "1:137-137"},
                      RegionTextCase{"Range", {"1:300-700"}, "1:300-700"},
                      RegionTextCase{"OpenEnd", {"1:300-"}, "1:300-2147483647"},
                      RegionTextCase{"UnknownChromosome", {"7"}, "7:1-2147483647"},
                      RegionTextCase{"UnknownChromosomeRange", {"7:5-9"}, "7:5-9"},
                      RegionTextCase{"KnownNameWithColons", {"HLA-A*01:01"}, "HLA-A*01:01:1-2147483647"},
                      RegionTextCase{"SeveralInTurn", {"2:5", "1:1-9"}, "2:5-5 1:1-9"},
                      RegionTextCase{"UnknownNameWithColonsAndRange", {"HLA-B*07:02:1-60"}, "HLA-B*07:02:1-60"},
                      RegionTextCase{"BracedNameWithColons", {"{HLA-A*01:01}:1-60"}, "HLA-A*01:01:1-60"},
                      RegionTextCase{"BracedNameAlone", {"{HLA-A*01:01}"}, "HLA-A*01:01:1-2147483647"},
                      RegionTextCase{"BracedNamePosition", {"{1}:5"}, "1:5-5"},
                      RegionTextCase{"BracedNameOpenEnd", {"{1}:5-"}, "1:5-2147483647"},
                      RegionTextCase{"BraceNotClosed", {"{HLA-A*01:01:1-60"}, "usage: region '{HLA-A*01:01:1-60' is not"},
                      RegionTextCase{"EmptyBraces", {"{}:1-60"}, "usage: region '{}:1-60' is not"},
                      RegionTextCase{"TextAfterBraces", {"{1}x:1-60"}, "usage: region '{1}x:1-60' is not"},
                      RegionTextCase{"EndBeforeBeginning", {"1:500-100"}, "usage: region '1:500-100' is not chr, chr:pos"},
                      RegionTextCase{"NotANumber", {"1:abc"}, "usage: region '1:abc' is not chr, chr:pos"},
                      RegionTextCase{"ZeroPosition", {"1:0-5"}, "usage: region '1:0-5' is not"},
                      RegionTextCase{"NoName", {":5-9"}, "usage: region ':5-9' is not"}),
    [](const ::testing::TestParamInfo<RegionTextCase>& info) { return std::string(info.param.name); });

struct RegionsFileCase {
    const char* name;
    const char* text;
    // Chooses how the numbers are read: false for 1-based positions with the end included, true
    // for BED, whose start is 0-based and whose end is excluded.
    bool bed;
    const char* expected;  // described(): the regions, or the start of the message
};

class RegionsFileText : public ::testing::TestWithParam<RegionsFileCase> {};

TEST_P(RegionsFileText, ReadAsExpected) {
    const RegionsFileCase& c = GetParam();
    std::vector<WantedRegion> wanted;
    // The format is passed in from the case, so these tests do not depend on a file name's ending;
    // namesBed is tested separately below.
    const std::optional<InputError> error = parseRegionsText(c.text, "r", c.bed, wanted);
    const std::string got = described(error, wanted);
    EXPECT_TRUE(got.starts_with(c.expected)) << got;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RegionsFileText,
    ::testing::Values(
        RegionsFileCase{"BegEnd", "1 100 200\n2\t5\t9\n", false, "1:100-200 2:5-9"},
        RegionsFileCase{"Position", "1 137\n", false, "1:137-137"},
        RegionsFileCase{"CommentsBlanksCrlf", "# chrom beg end\n\n1 5 9\r\n", false, "1:5-9"},
        RegionsFileCase{"BedIsZeroBased", "track name=x\nbrowser position 1\n1\t0\t5\n1\t9\t10\n", true, "1:1-5 1:10-10"},
        RegionsFileCase{"BedEmptyInterval", "1\t5\t5\n", true, ""},
        RegionsFileCase{"ByteOrderMark",
                        "\xEF\xBB\xBF"
                        "1 5 9\n2 7\n",
                        false, "1:5-9 2:7-7"},
        RegionsFileCase{"ByteOrderMarkBed",
                        "\xEF\xBB\xBF"
                        "1\t4\t9\n",
                        true, "1:5-9"},
        // Later in the file the bytes are a name's (one the file lacks).
        RegionsFileCase{"ByteOrderMarkOnlyAtTheStart",
                        "1 5 9\n\xEF\xBB\xBF"
                        "2 7\n",
                        false,
                        "1:5-9 \xEF\xBB\xBF"
                        "2:7-7"},
        RegionsFileCase{"LineNotANumber", "1 100 200\n1 x 300\n", false, "usage: [regions file] line 2: a region is"},
        RegionsFileCase{"OneField", "# c\n1\n", false, "usage: [regions file] line 2: a region is"},
        RegionsFileCase{"BedTwoFields", "1\t0\t5\n1\t5\n", true, "usage: [regions file] line 2: a BED line is"},
        RegionsFileCase{"BedNegative", "1\t-1\t5\n", true, "usage: [regions file] line 1: a BED line is"},
        RegionsFileCase{"BedCommas", "1\t1,000\t2000\n", true, "usage: [regions file] line 1: a BED line is"},
        RegionsFileCase{"BedStartPastEnd", "# h\n\n1\t10\t5\n", true, "usage: [regions file] line 3: a BED line is"}),
    [](const ::testing::TestParamInfo<RegionsFileCase>& info) { return std::string(info.param.name); });

// A file is BED by its name's ending, in any case, as htslib takes it.
TEST(RegionsFileKind, BedByItsNameInAnyCase) {
    // The ending is sought at the end of the whole path, so the ".txt" of a directory does not
    // matter, and one ".gz" may follow ".bed".
    for (const char* name : {"r.bed", "r.BED", "r.Bed", "r.bed.gz", "r.BED.GZ", "dir.txt/r.bed"})
        EXPECT_TRUE(namesBed(name)) << name;
    // The dot is part of the ending, so a file called just "bed" does not count, and neither does
    // a ".bed" followed by anything but ".gz".
    for (const char* name : {"r.txt", "r.bed.txt", "bed", "r.gz", "r.bedgz", "r.bed.bz2"}) EXPECT_FALSE(namesBed(name)) << name;
}

struct RegionListCase {
    const char* name;
    std::vector<std::string> parts;  // as the command line splits -r at its commas
    const char* expected;            // start of the message; "" when the list is right
    // The empty default suits cases without advice: searching for an empty string succeeds at
    // position 0, so the last check of the test then holds for any message.
    const char* advice = "";         // also in the message
};

class RegionLists : public ::testing::TestWithParam<RegionListCase> {};

TEST_P(RegionLists, ToldHowToWriteThem) {
    const RegionListCase& c = GetParam();
    const std::optional<std::string> fault = regionListFault(c.parts);
    // The string_view makes this a comparison of text; comparing the two pointers would not tell
    // whether the string is empty. Right lists need this branch of their own, since every message
    // starts with "".
    if (std::string_view(c.expected).empty()) {
        EXPECT_FALSE(fault) << *fault;
        return;
    }
    // Stops the test when there is no message, because the lines below dereference it.
    ASSERT_TRUE(fault);
    EXPECT_TRUE(fault->starts_with(c.expected)) << *fault;
    EXPECT_NE(fault->find(c.advice), std::string::npos) << *fault;
}

// A thousands comma splits one region into several parts: 10:1,000-200,000 arrives as "10:1",
// "000-200" and "000". The message joins them again with commas, and the advice joins them
// without, giving 10:1000-200000. Good regions before the split one, such as "9", stay out of the
// quotation. A part continues a number only if it begins with exactly three digits and follows a
// position: 1000 after 10:1-5 is a chromosome, and so is 100 after a bare 10.
INSTANTIATE_TEST_SUITE_P(
    Cases, RegionLists,
    ::testing::Values(
        RegionListCase{"Ranges", {"10:1-5", "10:8", "11", "{HLA-A*01:01}:1-60"}, ""},
        RegionListCase{"ThreeDigitChromosomeAfterAName", {"10", "100"}, ""},
        RegionListCase{"FourDigitsAfterARange", {"10:1-5", "1000"}, ""},
        RegionListCase{"ThousandsInARange",
                       {"10:1", "000-200", "000"},
                       "-r separates regions by commas: '10:1,000-200,000' reads as the regions '10:1', '000-200' and '000'",
                       "as -r 10:1000-200000"},
        RegionListCase{"ThousandsInAPosition",
                       {"10:1", "000", "000"},
                       "-r separates regions by commas: '10:1,000,000'",
                       "as -r 10:1000000"},
        RegionListCase{
            "ThousandsInTheEnd", {"10:5-1", "000"}, "-r separates regions by commas: '10:5-1,000'", "as -r 10:5-1000"},
        RegionListCase{"ThousandsAfterGoodRegions",
                       {"9", "10:1", "000-2", "000", "000"},
                       "-r separates regions by commas: '10:1,000-2,000,000'",
                       "as -r 10:1000-2000000"},
        RegionListCase{"SpaceAfterAComma",
                       {"10:1-5", " 10:8-9"},
                       "-r separates regions by commas alone: region ' 10:8-9' starts with a blank",
                       "as -r 10:1-5,10:8-9"},
        RegionListCase{"SpaceBeforeAComma",
                       {"10:1-5 ", "10:8-9"},
                       "-r separates regions by commas alone: region '10:1-5 ' ends",
                       "as -r 10:1-5,10:8-9"},
        RegionListCase{"Empty", {"10:1-5", ""}, "-r has an empty region"}),
    [](const ::testing::TestParamInfo<RegionListCase>& info) { return std::string(info.param.name); });

TEST(RegionsInFileOrder, SortedAndOverlapsMerged) {
    // Each span is tid, beg, end, with a 0-based beg and an excluded end. On tid 0, 299-700 and
    // 649-900 overlap and make 299-900, which 900-950 touches, giving 299-950. The span of tid 2
    // is given first and must come out last.
    const std::vector<RegionSpan> spans =
        inFileOrder({{2, 999, 1200}, {0, 299, 700}, {0, 649, 900}, {1, 136, 137}, {1, 137, 138}, {0, 900, 950}});
    // Writing the spans into one string checks their number, order and bounds in a single
    // comparison.
    std::string got;
    for (const RegionSpan& s : spans)
        got += std::to_string(s.tid) + ":" + std::to_string(s.beg) + "-" + std::to_string(s.end) + " ";
    // Spans that touch ([136,137) and [137,138)) are merged as overlapping ones are.
    EXPECT_EQ(got, "0:299-950 1:136-138 2:999-1200 ");
}

}  // namespace
}  // namespace nuvex
