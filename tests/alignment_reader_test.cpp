/*
 * Feeds FASTA and PHYLIP text to AlignmentReader and checks either the records, format and site
 * count it yields or the error it stops with. readText and readPath open a reader on a string or a
 * file, and drain collects what comes out into one ReadAll for the tests to judge. Two tables, one
 * of valid inputs and one of faulty ones, drive the parameterized tests. The single tests after
 * them cover the order of calls, file failures and the symbol table.
 */
#include <gtest/gtest.h>

#include <htslib/bgzf.h>

#include <string>
#include <vector>

#include "input/alignment/alignment_reader.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::PrintTo;

using nuvex::testing::readFile;
using nuvex::testing::TempDir;
using nuvex::testing::writeFile;

// What one whole read left behind. With error set, records still holds those handed out before it.
struct ReadAll {
    std::vector<AlignmentRecord> records;
    std::optional<InputError> error;
    std::optional<std::size_t> sites;
    // Keeps this default when opening fails, so it says something about the input only after drain
    // has run.
    AlignmentFormat format = AlignmentFormat::kFasta;
};

// Needs a reader opened with success. The loop ends alike at the end of the input and at an error,
// so only result.error tells a complete read from a broken one.
ReadAll drain(AlignmentReader& reader, ReadAll result) {
    result.format = reader.format();
    AlignmentRecord record;
    while (reader.next(record, result.error)) result.records.push_back(record);
    // Asked after the loop because a FASTA input has no site count until its first record is read.
    result.sites = reader.siteCount();
    return result;
}

ReadAll readText(const std::string& text) {
    AlignmentReader reader;
    ReadAll result;
    // A failed open returns with the error set, no records and an empty site count.
    if (!reader.openText(text, result.error)) return result;
    return drain(reader, std::move(result));
}

// Passes the path with no hint of compression, which lets the same call serve the plain, BGZF and
// gzip files.
ReadAll readPath(const std::string& path) {
    AlignmentReader reader;
    ReadAll result;
    if (!reader.open(path, result.error)) return result;
    return drain(reader, std::move(result));
}

// Writes `text` compressed with htslib: mode "w" for BGZF, "wg" for plain gzip.
void writeCompressed(const std::string& path, const std::string& text, const char* mode) {
    BGZF* out = bgzf_open(path.c_str(), mode);
    // A fatal assertion leaves only this helper, not the test that called it, which goes on with
    // whatever file there is.
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(bgzf_write(out, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // Closing flushes what is still buffered, and a short text may reach the file only here, so
    // its result counts as much as the write's.
    ASSERT_EQ(bgzf_close(out), 0);
}

struct Expected {
    std::string name;
    std::string sequence;
    std::size_t line;
};

struct ValidCase {
    // Becomes the end of the test's name, so it must be unique in its table and hold only letters,
    // digits and underscores.
    const char* name;
    std::string text;
    AlignmentFormat format;
    std::size_t sites;
    std::vector<Expected> records;
};

class ValidAlignments : public ::testing::TestWithParam<ValidCase> {};

// Checks for an error first, since any record mismatch after one would only be a consequence of
// it.
void expectRecords(const ValidCase& c, const ReadAll& read) {
    ASSERT_FALSE(read.error) << read.error->message;
    EXPECT_EQ(read.format, c.format);
    // The left side is optional: an empty site count equals no number and fails here.
    EXPECT_EQ(read.sites, c.sites);
    // Fatal, because the loop below indexes both lists by the expected size.
    ASSERT_EQ(read.records.size(), c.records.size());
    for (std::size_t i = 0; i < c.records.size(); ++i) {
        EXPECT_EQ(read.records[i].name, c.records[i].name) << i;
        EXPECT_EQ(read.records[i].sequence, c.records[i].sequence) << i;
        EXPECT_EQ(read.records[i].line, c.records[i].line) << i;
        EXPECT_EQ(read.records[i].number, i + 1) << i;
    }
}

TEST_P(ValidAlignments, ReadFromMemory) { expectRecords(GetParam(), readText(GetParam().text)); }

// The three file names have no extension, so the reader can tell compression only from the
// content.
TEST_P(ValidAlignments, ReadFromPlainBgzfAndGzipFiles) {
    const ValidCase& c = GetParam();
    TempDir dir;
    writeFile(dir.file("plain"), c.text);
    writeCompressed(dir.file("bgzf"), c.text, "w");
    writeCompressed(dir.file("gzip"), c.text, "wg");
    // Makes sure the files really are compressed, or the loop would test plain text three times.
    // Both kinds start with gzip's bytes 0x1f 0x8b; the cast keeps 0x8b from comparing as a
    // negative char.
    ASSERT_EQ(static_cast<unsigned char>(readFile(dir.file("bgzf")).at(0)), 0x1f);
    ASSERT_EQ(static_cast<unsigned char>(readFile(dir.file("gzip")).at(1)), 0x8b);
    for (const char* file : {"plain", "bgzf", "gzip"}) {
        SCOPED_TRACE(file);
        expectRecords(c, readPath(dir.file(file)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValidAlignments,
    ::testing::Values(
        ValidCase{"FastaOneLineEach", ">a\nACGT\n>b\nRYKM\n", AlignmentFormat::kFasta, 4, {{"a", "ACGT", 1}, {"b", "RYKM", 3}}},
        ValidCase{"FastaMultiLine",
                  "\n>s1 first sample\nAC\nG\n\nT-\n>s2\tx\nacgtn\n>s3\nA\nC\nG\nT\nN\n",
                  AlignmentFormat::kFasta,
                  5,
                  {{"s1", "ACGT-", 2}, {"s2", "acgtn", 7}, {"s3", "ACGTN", 9}}},
        ValidCase{"FastaSpaceAfterMarkerAndInSequence",
                  "  > x\nAC GT\t\n>y\n  ACGT\n",
                  AlignmentFormat::kFasta,
                  4,
                  {{"x", "ACGT", 1}, {"y", "ACGT", 3}}},
        ValidCase{"FastaCrlf",
                  ">a\r\nAC\r\nGT\r\n\r\n>b\r\nTTTT\r\n",
                  AlignmentFormat::kFasta,
                  4,
                  {{"a", "ACGT", 1}, {"b", "TTTT", 5}}},
        ValidCase{"FastaNoFinalNewline", ">a\nAC\n>b\nGT", AlignmentFormat::kFasta, 2, {{"a", "AC", 1}, {"b", "GT", 3}}},
        ValidCase{"Phylip",
                  "3 6\nalpha ACGTAC\nbeta_long_name\tacgtac\ngamma RRYY--\n",
                  AlignmentFormat::kPhylip,
                  6,
                  {{"alpha", "ACGTAC", 2}, {"beta_long_name", "acgtac", 3}, {"gamma", "RRYY--", 4}}},
        ValidCase{"PhylipBlankLinesAndGroupedSites",
                  "\n 2   12 \n\nx ACGTACGTAC GT\n\ny   ACGTACGTAC\tGT\n\n",
                  AlignmentFormat::kPhylip,
                  12,
                  {{"x", "ACGTACGTACGT", 4}, {"y", "ACGTACGTACGT", 6}}},
        ValidCase{"PhylipCrlf", "2 3\r\na ACG\r\nb TTT\r\n", AlignmentFormat::kPhylip, 3, {{"a", "ACG", 2}, {"b", "TTT", 3}}},
        // The classic interleaved form: names in the first block, then blocks
        // of one line per sequence in the same order.
        ValidCase{"PhylipInterleaved",
                  "3 10\na ACGT\nb ACGT\nc RRRR\n\nAC GT\nTTTT\nYYYY\n\nAC\nGG\nKK\n",
                  AlignmentFormat::kPhylip,
                  10,
                  {{"a", "ACGTACGTAC", 2}, {"b", "ACGTTTTTGG", 3}, {"c", "RRRRYYYYKK", 4}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct ErrorCase {
    const char* name;
    std::string text;
    std::vector<std::string> fragments;  // each must appear in the message
    // Pins when records are released. In PhylipInterleavedEndsEarly a has all 8 sites but b has 4,
    // and the count is 0; in PhylipInterleavedLineLeftOver both are full before the extra line,
    // and it is 2.
    std::size_t recordsBefore;           // records handed out before the error
};

class AlignmentErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(AlignmentErrors, SayWhatIsWrongWhere) {
    const ErrorCase& c = GetParam();
    const ReadAll read = readText(c.text);
    // Fatal, as the checks below dereference the error.
    ASSERT_TRUE(read.error) << "no error";
    EXPECT_EQ(read.records.size(), c.recordsBefore);
    EXPECT_EQ(read.error->format, "alignment");
    for (const std::string& fragment : c.fragments) {
        EXPECT_NE(read.error->message.find(fragment), std::string::npos) << read.error->message << "\nlacks: " << fragment;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, AlignmentErrors,
    ::testing::Values(
        ErrorCase{"Empty", "", {"empty"}, 0}, ErrorCase{"OnlyBlankLines", "\n  \r\n\t\n", {"empty"}, 0},
        ErrorCase{"NeitherFormat", "hello world\n", {"line 1", "neither FASTA", "'hello world'"}, 0},
        ErrorCase{"PhylipHeaderWithThreeNumbers", "2 4 1\na ACGT\n", {"line 1", "neither FASTA"}, 0},
        ErrorCase{"PhylipNoSites", "2 0\n", {"line 1", "no sites"}, 0},
        ErrorCase{"PhylipNoSequences", "0 5\n", {"line 1", "no sequences"}, 0},
        ErrorCase{"FastaLengthMismatch",
                  ">a\nACGT\n>b\nAC\nG\n",
                  {"line 3", "'b'", "record 2", "has 3 sites", "first sequence has 4"},
                  1},
        ErrorCase{"FastaEmptyFirstSequence", ">a\n>b\nACGT\n", {"line 1", "'a'", "record 1", "empty"}, 0},
        ErrorCase{"FastaEmptyName", ">a\nACGT\n>\nACGT\n", {"line 3", "record 2", "empty name"}, 1},
        ErrorCase{"FastaBlankName", ">a\nACGT\n>  \t\nACGT\n", {"line 3", "empty name"}, 1},
        ErrorCase{"FastaDuplicateName", ">a\nACGT\n>b\nACGT\n>a x\nACGT\n", {"line 5", "duplicate", "'a'", "line 1"}, 2},
        ErrorCase{"PhylipFewerSequencesThanDeclared", "3 4\na ACGT\nb ACGT\n", {"declares 3 sequences", "ends after 2"}, 2},
        ErrorCase{"PhylipMoreSequencesThanDeclared", "1 4\na ACGT\nb ACGT\n", {"line 3", "more sequences than the 1"}, 1},
        ErrorCase{"PhylipLengthMismatch",
                  "2 4\na ACGT\nbee ACGTA\n",
                  {"line 3", "'bee'", "record 2", "has 5 sites", "declares 4"},
                  1},
        ErrorCase{"PhylipInterleavedEndsEarly", "2 8\na ACGT\nb ACGT\n\nACGT\n", {"ends before sequence 'b'", "4 of the 8"}, 0},
        ErrorCase{
            "PhylipInterleavedPartTooLong", "2 8\na ACGT\nb ACGT\nACGTA\nACGT\n", {"line 4", "'a'", "more than the 8"}, 0},
        ErrorCase{"PhylipInterleavedLineLeftOver", "2 4\na AC\nb AC\nGT\nGT\nGT\n", {"line 6", "more lines than"}, 2},
        ErrorCase{"PhylipStrictNames", "2 4\nalpha67890ACGT\nbeta567890ACGT\n", {"line 2", "strict PHYLIP", "not read"}, 0},
        ErrorCase{"PhylipNameWithoutSequence", "2 4\na ACGT\nb\n", {"line 3", "'b'", "no sequence"}, 1},
        ErrorCase{"PhylipDuplicateName", "2 4\na ACGT\na TTTT\n", {"line 3", "duplicate", "'a'", "line 2"}, 1},
        ErrorCase{"HostileNameIsQuotedPrintably", ">a\nACGT\n>\x1b[2Jx\nAC\n", {"'?[2Jx'"}, 1},
        ErrorCase{"CompressedBytesInMemory", "\x1f\x8b\x08", {"compressed"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AlignmentReader, SiteCountIsKnownAfterOpenForPhylipAndAfterTheFirstRecordForFasta) {
    std::optional<InputError> error;
    AlignmentReader phylip;
    ASSERT_TRUE(phylip.openText("1 3\na ACG\n", error));
    EXPECT_EQ(phylip.siteCount(), 3U);

    AlignmentReader fasta;
    ASSERT_TRUE(fasta.openText(">a\nACG\n>b\nTTT\n", error));
    // Tests that the count is absent, not that it is zero: FASTA declares no width, and the first
    // sequence sets it.
    EXPECT_FALSE(fasta.siteCount());
    AlignmentRecord record;
    ASSERT_TRUE(fasta.next(record, error));
    EXPECT_EQ(fasta.siteCount(), 3U);
}

TEST(AlignmentReader, ReadingStopsAtTheFirstError) {
    AlignmentReader reader;
    std::optional<InputError> error;
    // b has 1 site where a has 2, while c after it is well formed, so a reader that skipped the
    // bad record would still find one to return.
    ASSERT_TRUE(reader.openText(">a\nAC\n>b\nA\n>c\nAC\n", error));
    AlignmentRecord record;
    ASSERT_TRUE(reader.next(record, error));
    EXPECT_FALSE(reader.next(record, error));
    ASSERT_TRUE(error);
    // Called again with the error still set: it must neither go on to c nor clear the error.
    EXPECT_FALSE(reader.next(record, error));
    EXPECT_TRUE(error);
}

TEST(AlignmentReader, MissingFileAndTruncatedCompressedFile) {
    TempDir dir;
    const ReadAll missing = readPath(dir.file("none.fa"));
    ASSERT_TRUE(missing.error);
    // The message says what is wrong, the front end which file.
    EXPECT_TRUE(missing.error->message.starts_with("cannot open: ")) << missing.error->message;
    EXPECT_EQ(missing.error->message.find("none.fa"), std::string::npos) << missing.error->message;

    std::string text;
    for (int i = 0; i < 2000; ++i) text += ">s" + std::to_string(i) + "\nACGTACGTACGTACGTACGTRYKM\n";
    writeCompressed(dir.file("full.gz"), text, "w");
    const std::string bytes = readFile(dir.file("full.gz"));
    // Half of the compressed bytes keeps the start, so the file is still recognised as compressed,
    // but its data breaks off.
    writeFile(dir.file("cut.gz"), bytes.substr(0, bytes.size() / 2));
    const ReadAll cut = readPath(dir.file("cut.gz"));
    ASSERT_TRUE(cut.error);
    EXPECT_NE(cut.error->message.find("a read error occurred after line"), std::string::npos) << cut.error->message;
    EXPECT_EQ(cut.error->message.find("cut.gz"), std::string::npos) << cut.error->message;
    // Only an upper bound, since how many records come out before the break depends on how the
    // data was compressed.
    EXPECT_LT(cut.records.size(), 2000U);
}

TEST(AlignmentSymbols, CaseInsensitiveLettersDigitsAndGapEverythingElseMissing) {
    struct Case {
        char byte;
        int index;
    };
    const Case cases[] = {
        {'A', 1},  {'a', 1},  {'C', 2},  {'c', 2},  {'G', 3},  {'g', 3},  {'T', 4},  {'t', 4}, {'R', 5},
        {'r', 5},  {'Y', 6},  {'y', 6},  {'M', 7},  {'m', 7},  {'W', 8},  {'w', 8},  {'S', 9}, {'s', 9},
        {'K', 10}, {'k', 10}, {'1', 11}, {'2', 12}, {'3', 13}, {'4', 14}, {'-', 15},
    };
    // Marks the bytes the table names, so that the second loop can demand 0 for all the others, N
    // among them.
    std::array<bool, 256> listed{};
    for (const Case& c : cases) {
        EXPECT_EQ(kAlignmentSymbolIndex[static_cast<unsigned char>(c.byte)], c.index) << c.byte;
        listed[static_cast<unsigned char>(c.byte)] = true;
    }
    // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
    // not end.
    for (int b = 0; b < 256; ++b) {
        if (!listed[static_cast<std::size_t>(b)]) {
            EXPECT_EQ(kAlignmentSymbolIndex[static_cast<std::size_t>(b)], 0) << b;
        }
    }
}

}  // namespace
}  // namespace nuvex
