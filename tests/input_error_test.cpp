// A reader's error says what is wrong and where, and which file of the run
// it is about by its role; the front end's words name that file once.

#include "driver/messages.h"

#include <gtest/gtest.h>

#include <string>

#include "input/plink/plink_reader.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::PrintTo;

struct TextCase {
    const char* name;
    FileNames names;
    InputError error;
    const char* text;  // inputErrorText, or usageErrorText for a usage error
};

class ErrorTexts : public ::testing::TestWithParam<TextCase> {};

TEST_P(ErrorTexts, NameTheFileOnce) {
    const TextCase& c = GetParam();
    EXPECT_EQ(c.error.usage ? usageErrorText(c.names, c.error) : inputErrorText(c.names, c.error), c.text);
}

const FileNames kOne{{"x.vcf.gz"}, "map.txt", "r.txt"};
const FileNames kTwo{{"a.vcf", "standard input"}, "", ""};
const FileNames kSetByPrefix{{"data/set"}, "", ""};
const FileNames kSetByBed{{"data/set.bed"}, "", ""};
const FileNames kTwoSets{{"one", "two.bed"}, "", ""};
// An input held in memory, told by what it is; the files beside it by name.
const FileNames kArray{{"genotype array"}, "map.txt", "", true};

InputError inputError(InputErrorKind kind, const char* message, const char* format, FileRole about = {}) {
    return InputError{kind, message, format, about};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorTexts,
    ::testing::Values(
        TextCase{"Malformed", kOne, malformed("line 3: POS 'x' is not a number", "VCF file"),
                 "The file x.vcf.gz is not a valid VCF file: line 3: POS 'x' is not a number"},
        TextCase{"Unreadable", kOne, inputError(InputErrorKind::kUnreadable, "after line 9: cut short", "counts file"),
                 "The file x.vcf.gz could not be read: after line 9: cut short"},
        TextCase{"TooLarge", kOne, inputError(InputErrorKind::kTooLarge, "line 2: too many", "alignment"),
                 "The file x.vcf.gz is too large to analyse: line 2: too many"},
        TextCase{"SoundFileCompletesTheSentence", kOne, malformed("has no index (.tbi or .csi): regions need one", ""),
                 "The file x.vcf.gz has no index (.tbi or .csi): regions need one"},
        TextCase{"TheMap", kOne, malformed("line 2: 1 field", "population map", FileRole::map()),
                 "The file map.txt is not a valid population map: line 2: 1 field"},
        TextCase{"TheRegionsFile", kOne, malformed("(the regions file) cannot be read to its end", "", FileRole::regions()),
                 "The file r.txt (the regions file) cannot be read to its end"},
        TextCase{"TheSecondInput", kTwo, malformed("line 6: bad", "VCF file", FileRole::ofInput(1)),
                 "The file standard input is not a valid VCF file: line 6: bad"},
        // A message that happens to start with the file's name is the
        // reader's words, told as they are.
        TextCase{"NothingStrippedFromTheMessage", kOne, malformed("x.vcf.gz: odd", "VCF file"),
                 "The file x.vcf.gz is not a valid VCF file: x.vcf.gz: odd"},
        TextCase{"TheIndex", kOne, malformed("(its index) cannot be read", "", FileRole::indexOf(".csi")),
                 "The file x.vcf.gz.csi (its index) cannot be read"},
        // A member of a fileset: the fileset, then the member where it is not
        // the name the fileset was given by.
        TextCase{"MemberOfASetNamedByItsPrefix", kSetByPrefix, malformed("line 2: found 5", "PLINK fileset", kBimFile),
                 "The file data/set is not a valid PLINK fileset: data/set.bim: line 2: found 5"},
        TextCase{"BedOfASetNamedByItsPrefix", kSetByPrefix, malformed("the file has 4 bytes", "PLINK fileset", kBedFile),
                 "The file data/set is not a valid PLINK fileset: data/set.bed: the file has 4 bytes"},
        TextCase{"MemberOfASetNamedByItsBed", kSetByBed, malformed("line 1: found 7", "PLINK fileset", kFamFile),
                 "The file data/set.bed is not a valid PLINK fileset: data/set.fam: line 1: found 7"},
        TextCase{"TheBedASetIsNamedBy", kSetByBed, malformed("the file has 4 bytes", "PLINK fileset", kBedFile),
                 "The file data/set.bed is not a valid PLINK fileset: the file has 4 bytes"},
        TextCase{"MemberOfTheSecondSet", kTwoSets,
                 malformed("line 1: found 7", "PLINK fileset", FileRole{FileRole::Kind::kMember, 1, ".bim"}),
                 "The file two.bed is not a valid PLINK fileset: two.bim: line 1: found 7"},
        TextCase{"UsageAboutALineOfTheRegionsFile", kOne, usageFault("line 3: a region is ...", FileRole::regions()),
                 "r.txt: line 3: a region is ..."},
        TextCase{"HeldInputTooLarge", kArray, inputError(InputErrorKind::kTooLarge, "sample 3: too many", ""),
                 "The genotype array is too large to analyse: sample 3: too many"},
        TextCase{"HeldInputUnreadable", kArray, inputError(InputErrorKind::kUnreadable, "site 9: cut short", ""),
                 "The genotype array could not be read: site 9: cut short"},
        TextCase{"HeldInputMapStillAFile", kArray, malformed("line 2: 1 field", "population map", FileRole::map()),
                 "The file map.txt is not a valid population map: line 2: 1 field"},
        TextCase{"UsageAboutTheInputsIsItsOwnWords", kTwo, usageFault("the input a.vcf is given twice", FileRole::ofInput(1)),
                 "the input a.vcf is given twice"}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// Out of memory is told of the input the run was reading: a file by its
// name, an input held in memory by what it is.
TEST(OutOfMemoryText, NamesTheFileOrWhatTheInputIs) {
    const struct {
        FileNames names;
        const char* text;
    } cases[] = {
        {kOne, "Out of memory: the file x.vcf.gz is too large for this machine"},
        {kTwo, "Out of memory: the file a.vcf is too large for this machine"},
        {kArray, "Out of memory: the genotype array is too large for this machine"},
    };
    for (const auto& c : cases) EXPECT_EQ(outOfMemoryText(c.names), c.text);
}

// A fileset's members are named as the reader opens them, from the name the
// fileset was given by.
TEST(FileOfInput, MembersAndIndexBesideTheInput) {
    EXPECT_EQ(fileOfInput("set", kBimFile), "set.bim");
    EXPECT_EQ(fileOfInput("set.bed", kFamFile), "set.fam");
    EXPECT_EQ(fileOfInput("set.bed", kBedFile), "set.bed");
    EXPECT_EQ(fileOfInput("x.bed.bed", kBimFile), "x.bed.bim");
    EXPECT_EQ(fileOfInput("x.vcf.gz", FileRole::indexOf(".tbi")), "x.vcf.gz.tbi");
    EXPECT_EQ(fileOfInput("x.vcf.gz", FileRole::ofInput(0)), "x.vcf.gz");
    const PlinkPaths paths = plinkPathsFor("dir/set.bed");
    EXPECT_EQ(paths.bim, fileOfInput("dir/set.bed", kBimFile));
    EXPECT_EQ(paths.fam, fileOfInput("dir/set", kFamFile));
}

}  // namespace
}  // namespace nuvex
