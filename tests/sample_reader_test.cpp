#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <limits>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <htslib/hfile.h>

#include "input/input_file.h"
#include "input/sample/integer_token.h"
#include "input/sample/sample_file.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::PrintTo;

SampleReadResult readText(const std::string& text, const ReaderSizes& blocks = {}, std::size_t threads = 1) {
    std::istringstream in(text);
    return readSampleFile(in, blocks, threads);
}

// `data` in a file of its own, read as a regular file opened by its name
// is: by the stream, and by pieces at their offsets on several threads.
// The reader is told the file holds `toldSize` bytes (by default as many as
// it does), as if it had changed since it was opened.
SampleReadResult readFile(const std::string& data, const ReaderSizes& blocks, std::size_t threads,
                          std::uint64_t toldSize = std::numeric_limits<std::uint64_t>::max()) {
    const int fd = memfd_create("sample", MFD_CLOEXEC);
    if (fd < 0) ADD_FAILURE() << "memfd_create failed";
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.data() + written, data.size() - written);
        if (n <= 0) {
            ADD_FAILURE() << "write failed";
            break;
        }
        written += static_cast<std::size_t>(n);
    }
    ::lseek(fd, 0, SEEK_SET);
    HFileStreamBuf buffer(hdopen(fd, "r"), nullptr, fd);
    std::istream in(&buffer);
    const FileAtOffsets file{fd, toldSize == std::numeric_limits<std::uint64_t>::max() ? data.size() : toldSize, nullptr};
    return readSampleFile(in, blocks, threads, file);
}

// The reader's default blocks, blocks of one byte, and small blocks that
// grow to hold a few short sequences: every token meets a block's end.
const ReaderSizes kBlockSizes[] = {{}, {1, 1}, {5, 48}};

// Sizes of the pieces individuals are tallied in on several threads.
ReaderSizes inPieces(std::size_t piece, std::size_t block = std::size_t{1} << 20) {
    ReaderSizes sizes;
    sizes.block = block;
    sizes.piece = piece;
    return sizes;
}

// How a file is read: on one thread, and on several in pieces of one byte
// (a piece a line), of a few bytes and of a few lines, the reader's blocks
// large or small.
// A file's pieces are read at their offsets too, its header read through
// a block larger or smaller than a piece.
struct Reading {
    ReaderSizes sizes;
    std::size_t threads;
    bool fromFile = false;
};
const Reading kReadings[] = {{{}, 1},
                             {{1, 1}, 1},
                             {{5, 48}, 1},
                             {inPieces(1), 8},
                             {inPieces(5), 8},
                             {inPieces(64, 3), 8},
                             {inPieces(13), 2},
                             {inPieces(200), 3},
                             {{}, 8},
                             {{}, 1, true},
                             {inPieces(1), 8, true},
                             {inPieces(5), 8, true},
                             {inPieces(64, 3), 8, true},
                             {inPieces(13, 7), 2, true},
                             {inPieces(200), 3, true},
                             {{}, 8, true}};

SampleReadResult read(const std::string& text, const Reading& reading) {
    return reading.fromFile ? readFile(text, reading.sizes, reading.threads) : readText(text, reading.sizes, reading.threads);
}

std::string describe(const Reading& reading) {
    return std::to_string(reading.threads) + " threads, block " + std::to_string(reading.sizes.block) + ", piece " +
           std::to_string(reading.sizes.piece) + (reading.fromFile ? ", a file" : ", a stream");
}

// Counts of one population at one site as "symbol=count" pairs, for compact
// expectations; symbols with zero counts are left out.
std::string countsAt(const PopulationTally& population, std::size_t site) {
    std::string out;
    for (int k = 1; k <= kSymbolCount; ++k) {
        const auto c = population.siteCounts(site)[static_cast<std::size_t>(k)];
        if (c == 0) continue;
        if (!out.empty()) out += ' ';
        out += std::string(1, kGenotypeCodes[static_cast<std::size_t>(k)].symbol) + "=" + std::to_string(c);
    }
    return out;
}

struct ValidCase {
    const char* name;
    std::string text;
    std::vector<std::int64_t> labels;
    // per population: label, n, counts per site
    std::vector<std::tuple<std::string, double, std::vector<std::string>>> populations;
};

class ValidSamples : public ::testing::TestWithParam<ValidCase> {};

void expectTally(const ValidCase& c, const SampleReadResult& result);

TEST_P(ValidSamples, TallyAsExpected) {
    const ValidCase& c = GetParam();
    for (const Reading& reading : kReadings) {
        SCOPED_TRACE(describe(reading));
        expectTally(c, read(c.text, reading));
    }
}

void expectTally(const ValidCase& c, const SampleReadResult& result) {
    ASSERT_FALSE(result.error) << result.error->message;
    EXPECT_EQ(result.data.siteLabels, c.labels);
    ASSERT_EQ(result.data.tally.nPopulations(), c.populations.size());
    for (std::size_t p = 0; p < c.populations.size(); ++p) {
        const auto& [label, n, sites] = c.populations[p];
        const PopulationTally& pop = result.data.tally.populations[p];
        EXPECT_EQ(pop.label(), label);
        EXPECT_EQ(static_cast<double>(pop.individuals()), n);
        ASSERT_EQ(result.data.nSites(), sites.size());
        for (std::size_t s = 0; s < sites.size(); ++s) EXPECT_EQ(countsAt(pop, s), sites[s]) << "pop " << p << " site " << s;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reader, ValidSamples,
    ::testing::Values(
        ValidCase{"TwoPopulations",
                  "A title\n4 2\n12 57\nP1 AR\nP1 AA\nP2 GK\nP2 G-\n",
                  {12, 57},
                  {{"P1", 2, {"A=2", "A=1 R=1"}}, {"P2", 2, {"G=2", "K=1 -=1"}}}},
        ValidCase{"AllOnOneLineWithTabsAndCrLf",
                  "A title\r\n4\t2 12 57 P1 AR\r\nP1 AA P2 GK P2 G-",
                  {12, 57},
                  {{"P1", 2, {"A=2", "A=1 R=1"}}, {"P2", 2, {"G=2", "K=1 -=1"}}}},
        ValidCase{"ConsecutiveLabelsGroup",
                  "t\n5 1 1\nP1 A\nP1 C\nP2 G\nP2 T\nP2 A\n",
                  {1},
                  {{"P1", 2, {"A=1 C=1"}}, {"P2", 3, {"A=1 G=1 T=1"}}}},
        ValidCase{"ReturningLabelOpensNewPopulation",
                  "t\n3 1 1\nP1 A\nP2 C\nP1 G\n",
                  {1},
                  {{"P1", 1, {"A=1"}}, {"P2", 1, {"C=1"}}, {"P1", 1, {"G=1"}}}},
        ValidCase{"LabelsAreCaseSensitive", "t\n2 1 1\npop A\nPop A\n", {1}, {{"pop", 1, {"A=1"}}, {"Pop", 1, {"A=1"}}}},
        ValidCase{"NonSymbolsAndExtraCharacters", "t\n1 3 1 2 3\nP ARN-\n", {1, 2, 3}, {{"P", 1, {"A=1", "R=1", ""}}}},
        ValidCase{"LowerCaseIsNotASymbol", "t\n1 2 1 2\nP ac\n", {1, 2}, {{"P", 1, {"", ""}}}},
        ValidCase{
            "ShortSequenceTalliesOnlyItsSites", "t\n2 3 1 2 3\nP A\nP CGT\n", {1, 2, 3}, {{"P", 2, {"A=1 C=1", "G=1", "T=1"}}}},
        ValidCase{"BasePrefixesAndSigns", "t\n0x2 02 010 -0x1F\nP AC\nP GT\n", {8, -31}, {{"P", 2, {"A=1 G=1", "C=1 T=1"}}}},
        ValidCase{"WhiteSpaceAfterTheLastIndividualIsFine", "t\n1 1 5\nP A\n \t\r\n\n  ", {5}, {{"P", 1, {"A=1"}}}},
        ValidCase{"LongLabelsAndTitle",
                  std::string(500, 'x') + "\n2 1 1\n" + std::string(300, 'L') + " A\n" + std::string(300, 'L') + " G\n",
                  {1},
                  {{std::string(300, 'L'), 2, {"A=1 G=1"}}}},
        // Layouts that put a piece's cut between a label and its sequence,
        // in blank lines, or nowhere.
        ValidCase{"LabelsAndSequencesOnLinesOfTheirOwn",
                  "t\n5 2 1 2\nP1\nAC\nP1\n\n\nAG\nP2\n\tCC\r\nP2\nGG\nP1\nTT\n",
                  {1, 2},
                  {{"P1", 2, {"A=2", "C=1 G=1"}}, {"P2", 2, {"C=1 G=1", "C=1 G=1"}}, {"P1", 1, {"T=1", "T=1"}}}},
        ValidCase{"SeveralIndividualsALine",
                  "t\n6 1 9\nP A P C\nP G Q T\n\n\nQ A Q A\n",
                  {9},
                  {{"P", 3, {"A=1 C=1 G=1"}}, {"Q", 3, {"A=2 T=1"}}}},
        ValidCase{"ALabelAloneOnTheLastLine", "t\n2 1 1\nP A\nP\nC", {1}, {{"P", 2, {"A=1 C=1"}}}},
        ValidCase{"ShortAndLongSequencesMixed",
                  "t\n4 3 1 2 3\nP A\nP CGTTTTT\nP GG\nQ TTT\n",
                  {1, 2, 3},
                  {{"P", 3, {"A=1 C=1 G=1", "G=2", "T=1"}}, {"Q", 1, {"T=1", "T=1", "T=1"}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Reader, TitleKeepsItsLineEndAsRead) {
    EXPECT_EQ(readText("Some words here\n1 1 1 P A\n").data.title, "Some words here\n");
    EXPECT_EQ(readText("Windows title\r\n1 1 1 P A\n").data.title, "Windows title\r\n");
    EXPECT_EQ(readText("\n1 1 1 P A\n").data.title, "\n");
}

// The bound on a title or label is on its text: one of exactly 1 MiB is
// read, whatever ends its line.
TEST(Reader, ATitleOrLabelOfExactlyTheBoundIsRead) {
    const std::string title(kMaxTokenBytes, 't');
    for (const char* end : {"\n", "\r\n"}) {
        const SampleReadResult read = readText(title + end + "1 1 1 P A\n");
        EXPECT_FALSE(read.error) << read.error->message;
        EXPECT_EQ(read.data.title, title + end);
    }
    const std::string label(kMaxTokenBytes, 'P');
    const SampleReadResult read = readText("t\n1 1\n1\n" + label + " A\n");
    EXPECT_FALSE(read.error) << read.error->message;
    EXPECT_EQ(read.data.tally.populations.front().label(), label);
}

struct ErrorCase {
    const char* name;
    std::string text;
    std::string message;  // expected to appear in the error message
};

class MalformedSamples : public ::testing::TestWithParam<ErrorCase> {};

// The same message, naming the same line and individual, however the
// file is read: the first fault in file order, whatever the pieces.
TEST_P(MalformedSamples, AreRejectedWithWhatAndWhere) {
    const ErrorCase& c = GetParam();
    const SampleReadResult first = readText(c.text);
    ASSERT_TRUE(first.error) << "accepted: " << c.text;
    EXPECT_NE(first.error->message.find(c.message), std::string::npos) << first.error->message;
    for (const Reading& reading : kReadings) {
        const SampleReadResult result = read(c.text, reading);
        ASSERT_TRUE(result.error) << "accepted: " << describe(reading);
        EXPECT_EQ(result.error->kind, InputErrorKind::kMalformed);
        EXPECT_EQ(result.error->message, first.error->message) << describe(reading);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Reader, MalformedSamples,
    ::testing::Values(
        ErrorCase{"EmptyFile", "", "the file is empty: the title line is missing"},
        ErrorCase{"MoreThanTheDeclaredIndividuals", "t\n1 1 5\nP A\ntrailing junk 08 ???\n",
                  "line 4: more follows the last of the 1 individuals the file declares"},
        ErrorCase{"SequenceSplitByABlank", "t\n2 4 1 2 3 4\nP AC GT\nP ACGT\n", "line 4: more follows the last of the 2"},
        ErrorCase{"TitleLineOverOneMebibyte", std::string(kMaxTokenBytes + 1, 't') + "\n1 1 1\nP A\n",
                  "line 1: the title line is longer than 1048576 bytes"},
        ErrorCase{"PopulationLabelOverOneMebibyte", "t\n1 1 1\n" + std::string(kMaxTokenBytes + 1, 'P') + " A\n",
                  "line 3: the population label of individual 1 is longer than 1048576 bytes"},
        ErrorCase{"SiteLabelOverOneMebibyte", "t\n1 1\n" + std::string(kMaxTokenBytes + 1, '1') + "\nP A\n",
                  "line 3: site label 1 of 1 is longer than 1048576 bytes"},
        ErrorCase{"NoSequenceCount", "title\n", "line 2: the file ends where the number of sequences should be"},
        ErrorCase{"SequenceCountNotInteger", "title\nfour 2\n", "line 2: the number of sequences 'four' is not an integer"},
        ErrorCase{"SequenceCountZero", "title\n0 2\n", "line 2: the number of sequences is 0, but must be at least 1"},
        ErrorCase{"SequenceCountNegative", "title\n-3 2\n", "the number of sequences is -3, but must be at least 1"},
        ErrorCase{"NoSiteCount", "title\n4", "line 2: the file ends where the number of sites should be"},
        ErrorCase{"SiteCountTrailingCharacters", "title\n4\n12x\n", "line 3: the number of sites '12x' is not an integer"},
        ErrorCase{"SiteCountBadOctal", "title\n4 08\n", "the number of sites '08' is not an integer"},
        ErrorCase{"SiteCountOutOfRange", "title\n4 99999999999999999999\n",
                  "the number of sites '99999999999999999999' is out of range"},
        ErrorCase{"HexWithoutDigits", "title\n0x 1\n", "the number of sequences '0x' is not an integer"},
        ErrorCase{"SiteLabelMissing", "title\n1 3\n5 6\n", "the file ends where site label 3 of 3 should be"},
        ErrorCase{"SiteLabelNotInteger", "title\n1 3\n5\n6.5 7\n", "line 4: site label 2 of 3 '6.5' is not an integer"},
        ErrorCase{"IndividualLabelMissing", "title\n3 1 1\nP A\nP A\n",
                  "line 5: the file ends before individual 3 of 3 is complete: its population label is missing"},
        ErrorCase{"IndividualSequenceMissing", "title\n2 1 1\nP A\nP\n",
                  "individual 2 of 2 is complete: its sequence is missing"},
        ErrorCase{"HugeDeclaredCount", "title\n1000000000000000 2 1 2\nP AC\n", "individual 2 of 1000000000000000"},
        ErrorCase{"ControlBytesAreNotEchoed", "title\n\x1b[31m 1\n", "'?[31m' is not an integer"},
        // Faults among many individuals, where pieces meet or within one.
        ErrorCase{"MoreFollowsManyIndividuals", "t\n6 2 1 2\nP AC\nP AC\nP\nAC\nQ GG\nQ GG\nQ\nGG\nQ\nGG\n",
                  "line 11: more follows the last of the 6 individuals"},
        ErrorCase{"MoreFollowsAfterBlankLines", "t\n3 1 1\nP A\nP A\nP A\n\n\n\nx\n", "line 9: more follows the last of the 3"},
        ErrorCase{"LabelMissingAfterManyLines", "t\n9 1 1\nP A\nP A\nP A\nQ A\nQ A\n\n\n",
                  "line 10: the file ends before individual 6 of 9"},
        ErrorCase{"SequenceMissingAtTheEnd", "t\n4 1 1\nP A\nP A\nP C\nQ\n\n",
                  "line 8: the file ends before individual 4 of 4 is complete: its sequence is missing"},
        ErrorCase{"LabelOverOneMebibyteAmongIndividuals",
                  "t\n4 1 1\nP A\nP A\nP\nA\n" + std::string(kMaxTokenBytes + 1, 'P') + " A\n",
                  "line 7: the population label of individual 4 is longer than 1048576 bytes"},
        ErrorCase{"LabelOverOneMebibyteEndingALine",
                  "t\n4 1 1\nP A\nP A\nQ A\n" + std::string(kMaxTokenBytes + 1, 'P') + "\nA\n",
                  "line 6: the population label of individual 4 is longer than 1048576 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// Reference tally from a plain token stream, to check the block reader on
// inputs that cross its block boundaries in every way.
std::map<std::string, std::vector<std::uint32_t>> referenceTally(const std::string& text, std::size_t& nPops) {
    std::istringstream in(text);
    std::string title, token;
    std::getline(in, title);
    std::int64_t nSeq = 0;
    std::size_t nSites = 0;
    in >> nSeq >> nSites;
    for (std::size_t i = 0; i < nSites; ++i) in >> token;
    std::map<std::string, std::vector<std::uint32_t>> tally;
    std::string previous;
    nPops = 0;
    for (std::int64_t k = 0; k < nSeq; ++k) {
        std::string label, seq;
        in >> label >> seq;
        if (k == 0 || label != previous) ++nPops;
        previous = label;
        auto& counts = tally[std::to_string(nPops) + label];
        counts.resize(nSites * kSymbolSlots);
        for (std::size_t s = 0; s < nSites && s < seq.size(); ++s) {
            const int idx = kSymbolIndexByByte[static_cast<unsigned char>(seq[s])];
            if (idx != 0) ++counts[s * kSymbolSlots + static_cast<std::size_t>(idx)];
        }
    }
    return tally;
}

TEST(Reader, LargeRandomSamplesMatchAPlainTokenReader) {
    struct Shape {
        std::size_t minSites, siteRange;  // sites drawn from [minSites, minSites + siteRange)
        int nSeq;
        unsigned labelChange;  // a new label is drawn before one individual in this many
    };
    // Long sequences that cross the reader's blocks; populations of a few
    // hundred individuals, past the 255 that 8-bit counters hold.
    const Shape shapes[] = {
        {1000, 40000, 40, 8},
        {1000, 40000, 70, 8},
        {1000, 40000, 55, 8},
        {20, 60, 900, 400},
        {100, 400, 600, 100000},
        // One population whose 4-bit table is large enough to be unpacked
        // on many threads.
        {33000, 1, 20, 1000000},
    };
    std::mt19937 rng(7);
    const std::string alphabet = "ACGTRYMWSK1234-N?a";
    for (const Shape& shape : shapes) {
        const std::size_t nSites = shape.minSites + rng() % shape.siteRange;
        const int nSeq = shape.nSeq + static_cast<int>(rng() % 30);
        std::string text = "random sample\n" + std::to_string(nSeq) + "\n" + std::to_string(nSites) + "\n";
        for (std::size_t s = 0; s < nSites; ++s) text += std::to_string(s + 1) + (rng() % 20 == 0 ? "\n" : " ");
        std::string label = "P0";
        for (int k = 0; k < nSeq; ++k) {
            if (rng() % shape.labelChange == 0) label = std::string("P").append(std::to_string(rng() % 3));
            text += label + (rng() % 2 ? "\t" : "\r\n");
            // Sequences shorter, exactly as long as, and longer than nSites.
            const std::size_t length = nSites - std::min<std::size_t>(nSites - 1, 50) + rng() % 100;
            for (std::size_t s = 0; s < length; ++s) text += alphabet[rng() % alphabet.size()];
            text += "\n";
        }
        std::size_t nPops = 0;
        const auto expected = referenceTally(text, nPops);
        // Default blocks; blocks that hold a few sequences; blocks shorter
        // than a sequence, so that sequences are tallied across them. With
        // threads, batches are tallied while the reader reads on, and split
        // between threads at every tile.
        // In pieces, a few sequences each or one each, whatever the
        // number of threads.
        const ReaderSizes cuts[] = {{},
                                    {4096, nSites * 3},
                                    {64, 256},
                                    {4096, nSites * 3, 1},
                                    {64, 256, 1},
                                    inPieces(nSites * 3),
                                    inPieces(nSites / 2, 64)};
        for (const std::size_t threads : {1u, 2u, 3u, 8u}) {
            for (const ReaderSizes blocks : cuts) {
                for (const bool fromFile : {false, true}) {
                    const SampleReadResult result =
                        fromFile ? readFile(text, blocks, threads) : readText(text, blocks, threads);
                    ASSERT_FALSE(result.error) << result.error->message;
                    ASSERT_EQ(result.data.tally.nPopulations(), nPops);
                    for (std::size_t p = 0; p < nPops; ++p) {
                        const PopulationTally& pop = result.data.tally.populations[p];
                        std::vector<std::uint32_t> got(nSites * kSymbolSlots, 0);
                        for (std::size_t s = 0; s < nSites; ++s) {
                            for (int k = 1; k <= kSymbolCount; ++k)
                                got[s * kSymbolSlots + static_cast<std::size_t>(k)] =
                                    pop.siteCounts(s)[static_cast<std::size_t>(k)];
                        }
                        EXPECT_EQ(got, expected.at(std::to_string(p + 1) + pop.label()))
                            << nSites << " sites, population " << p << ", block " << blocks.block << ", " << threads
                            << " threads" << (fromFile ? ", a file" : "");
                    }
                }
            }
        }
    }
}

// Counters are 4 bits wide up to 15 individuals and widen to 8, 16 and 32
// bits as a population grows past 15, 255 and 65,535. Each population is
// read over 40 sites (two whole tiles of 16 and eight more): P with every
// counter of a symbol at the population's size or split in two, then a
// small Q whose site s holds A, C or G as s % 3 is 0, 1 or 2.
TEST(Reader, CountersWidenAsPopulationsGrow) {
    const struct {
        int size;
        int bits;
    } cases[] = {{1, 4}, {15, 4}, {16, 8}, {255, 8}, {256, 16}, {300, 16}, {65535, 16}, {65536, 32}, {70001, 32}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::string text = "widths\n" + std::to_string(c.size + 3) + " 40";
        for (int s = 1; s <= 40; ++s) text.append(" ").append(std::to_string(s));
        text += "\n";
        // Every individual is '-' at sites 0-19; at sites 20-39 the first
        // third are Y and the rest '-'.
        const int third = c.size / 3;
        for (int i = 0; i < c.size; ++i) text.append("P ").append(20, '-').append(20, i < third ? 'Y' : '-').append("\n");
        std::string varied;
        for (int s = 0; s < 40; ++s) varied += "ACG"[s % 3];
        for (int i = 0; i < 3; ++i) text.append("Q ").append(varied).append("\n");
        for (const ReaderSizes& blocks : kBlockSizes) {
            const SampleReadResult result = readText(text, blocks);
            ASSERT_FALSE(result.error) << result.error->message;
            ASSERT_EQ(result.data.tally.nPopulations(), 2u);
            const PopulationTally& p = result.data.tally.populations[0];
            const PopulationTally& q = result.data.tally.populations[1];
            EXPECT_EQ(p.counterBits(), c.bits);
            EXPECT_EQ(q.counterBits(), 4);
            EXPECT_EQ(p.individuals(), static_cast<std::uint64_t>(c.size));
            for (std::size_t s = 0; s < 40; ++s) {
                const GenotypeCounts pc = p.siteCounts(s);
                EXPECT_EQ(pc[15], s < 20 ? static_cast<std::uint32_t>(c.size) : static_cast<std::uint32_t>(c.size - third))
                    << s;
                EXPECT_EQ(pc[6], s < 20 ? 0u : static_cast<std::uint32_t>(third)) << s;
                EXPECT_EQ(genotypedOf(pc), static_cast<std::uint32_t>(c.size)) << s;
                const GenotypeCounts qc = q.siteCounts(s);
                EXPECT_EQ(qc[s % 3 + 1], 3u) << s;
                EXPECT_EQ(qc[(s + 1) % 3 + 1], 0u) << s;
            }
            if (c.size > 300) break;  // the large cases once, with the default blocks
        }
    }
}

// Read in pieces, a population takes the counters it would take read one
// individual at a time: 4 bits up to 15 individuals, 8 up to 255, 16 past.
TEST(Reader, PiecesKeepTheCountersNarrow) {
    std::string text = "widths\n";
    const int sizes[] = {3, 20, 15, 300, 2};
    int all = 0;
    for (const int size : sizes) all += size;
    text.append(std::to_string(all)).append(" 20");
    for (int s = 1; s <= 20; ++s) text.append(" ").append(std::to_string(s));
    text.append("\n");
    for (std::size_t p = 0; p < std::size(sizes); ++p) {
        const std::string label = std::string(1, 'P').append(std::to_string(p)).append(" ");
        for (int i = 0; i < sizes[p]; ++i) text.append(label).append(20, "ACGT"[i % 4]).append("\n");
    }
    for (const Reading& reading : kReadings) {
        SCOPED_TRACE(describe(reading));
        const SampleReadResult result = read(text, reading);
        ASSERT_FALSE(result.error) << result.error->message;
        ASSERT_EQ(result.data.tally.nPopulations(), std::size(sizes));
        const int bits[] = {4, 8, 4, 16, 4};
        for (std::size_t p = 0; p < std::size(sizes); ++p) {
            const PopulationTally& population = result.data.tally.populations[p];
            EXPECT_EQ(population.counterBits(), bits[p]) << p;
            EXPECT_EQ(population.individuals(), static_cast<std::uint64_t>(sizes[p])) << p;
            const auto quarter = static_cast<std::uint32_t>((sizes[p] + 3) / 4);
            EXPECT_EQ(population.siteCounts(19)[kSymbolIndexByByte['A']], quarter) << p;
        }
    }
}

// Integers at the edges of 64 bits, in every base a site label is written
// in: the largest and smallest read, one past them out of range.
TEST(IntegerToken, ReadsTo64BitsAndNoFurther) {
    struct Case {
        const char* text;
        std::optional<IntegerTokenError> error;
        std::int64_t value;
    };
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    const Case cases[] = {
        {"9223372036854775807", std::nullopt, kMax},
        {"9223372036854775808", IntegerTokenError::kOutOfRange, 0},
        {"-9223372036854775808", std::nullopt, kMin},
        {"-9223372036854775809", IntegerTokenError::kOutOfRange, 0},
        {"18446744073709551616", IntegerTokenError::kOutOfRange, 0},
        {"0x7fffffffffffffff", std::nullopt, kMax},
        {"0x8000000000000000", IntegerTokenError::kOutOfRange, 0},
        {"-0x8000000000000000", std::nullopt, kMin},
        {"0777777777777777777777", std::nullopt, kMax},
        {"01000000000000000000000", IntegerTokenError::kOutOfRange, 0},
        {"+42", std::nullopt, 42},
        {"-0", std::nullopt, 0},
        {"0777", std::nullopt, 511},
        {"099999999999999999999", IntegerTokenError::kNotAnInteger, 0},
    };
    for (const Case& c : cases) {
        const IntegerToken parsed = parseIntegerToken(c.text);
        EXPECT_EQ(parsed.error, c.error) << c.text;
        if (!c.error) {
            EXPECT_EQ(parsed.value, c.value) << c.text;
        }
    }
}

// What a reading gave: its message, or every population's label, size and
// counts at each site.
std::string outcome(const SampleReadResult& result) {
    if (result.error) return "error: " + result.error->message;
    std::string out;
    for (const PopulationTally& population : result.data.tally.populations) {
        out += population.label() + " " + std::to_string(population.individuals()) + ":";
        for (std::size_t s = 0; s < result.data.nSites(); ++s) out += " [" + countsAt(population, s) + "]";
        out += "\n";
    }
    return out;
}

// A file that changes while its pieces are read at their offsets is read
// as the stream then finds it. Cut short below the size it had when
// opened: the bytes it still holds, with the message the shorter file
// gives at the same line and individual. Grown past it: the bytes past
// that size are read on the stream. Never a count from bytes it lacks.
TEST(Reader, AFileThatChangesWhileReadIsReadAsItIs) {
    std::string text = "changing\n9 6 1 2 3 4 5 6\n";
    for (int i = 0; i < 9; ++i) {
        text += std::string(i < 4 ? "P" : "Q") + (i % 3 == 0 ? "\n" : " ");
        for (int s = 0; s < 6; ++s) text += "ACGTKM"[(i * 5 + s * 3) % 6];
        text += i % 4 == 1 ? "  \n\n" : "\n";
    }
    const std::size_t header = text.find('P');
    const Reading readings[] = {
        {inPieces(5), 8, true}, {inPieces(13, 7), 2, true}, {inPieces(64, 3), 3, true}, {inPieces(1), 2, true}};
    for (std::size_t size = header; size <= text.size(); ++size) {
        const std::string shorter = text.substr(0, size);
        const std::string asShorter = outcome(readText(shorter));
        const std::string asWhole = outcome(readText(text));
        for (const Reading& reading : readings) {
            SCOPED_TRACE(describe(reading) + ", " + std::to_string(size) + " bytes");
            EXPECT_EQ(outcome(readFile(shorter, reading.sizes, reading.threads, text.size())), asShorter);
            EXPECT_EQ(outcome(readFile(text, reading.sizes, reading.threads, size)), asWhole);
        }
    }
}

// Sources that arrive site by site set each site's counts; the counters
// widen to the largest count set and the earlier sites keep theirs.
TEST(Tally, SitesSetOneByOneWidenTheCounters) {
    PopulationTally tally("P");
    const std::uint32_t sizes[] = {3, 15, 16, 300, 70000, 12};
    for (std::size_t s = 0; s < std::size(sizes); ++s) {
        GenotypeCounts c{};
        c[1] = sizes[s];
        c[5] = static_cast<std::uint32_t>(s);
        tally.setSite(s * 7, c);  // gaps between the sites set are left at 0
    }
    EXPECT_EQ(tally.counterBits(), 32);
    tally.shrinkTo(std::size(sizes) * 7);
    for (std::size_t s = 0; s < std::size(sizes) * 7; ++s) {
        const GenotypeCounts c = tally.siteCounts(s);
        EXPECT_EQ(c[1], s % 7 == 0 ? sizes[s / 7] : 0u) << s;
        EXPECT_EQ(c[5], s % 7 == 0 ? s / 7 : 0u) << s;
    }
}

TEST(Reader, AStreamThatFailsIsReportedAsUnreadable) {
    struct FailingBuffer : std::streambuf {
        int_type underflow() override { throw std::ios_base::failure("disk error"); }
    } buffer;
    std::istream in(&buffer);
    const SampleReadResult result = readSampleFile(in);
    ASSERT_TRUE(result.error);
    EXPECT_EQ(result.error->kind, InputErrorKind::kUnreadable);
}

}  // namespace
}  // namespace nuvex
