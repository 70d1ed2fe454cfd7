/*
 * Builds small PLINK 1 filesets in memory, reads them with PlinkReader and checks the decoded
 * genotypes, the variant fields and the errors. bedBytes, bimText and famText write the three
 * members; readAll opens a reader on them and calls next() until it returns false, and letters()
 * turns the symbols into a string that can be compared. A false from next() means either the end
 * or a failure, and only the error tells which, so the tests check it as well. Parameterised
 * suites cover allele pairs and malformed members, and the last tests use a stream that ends early
 * and files on disk.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "input/plink/bed_decode.h"
#include "input/plink/plink_reader.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::PrintTo;

using nuvex::testing::TempDir;
using nuvex::testing::writeFile;

// Names passed along with the in-memory streams, so that they stand for a fileset called "set";
// toldOf relies on that prefix.
const PlinkPaths kNames{"set.bed", "set.bim", "set.fam"};

// A variant-major .bed written by hand: the magic bytes, then per variant
// the 2-bit codes of its individuals packed from the low-order bits up.
std::string bedBytes(const std::vector<std::vector<int>>& codes, std::size_t nIndividuals) {
    std::string out = "\x6c\x1b\x01";
    for (const auto& variant : codes) {
        // Each variant starts on a new byte, so the size rounds up: 5 individuals take 2 bytes and
        // none take 0. Bits left over stay zero.
        std::string bytes((nIndividuals + 3) / 4, '\0');
        for (std::size_t i = 0; i < variant.size(); ++i) {
            // Individual i takes bits 2 * (i % 4) and up of byte i / 4. Codes 0, 1, 2, 3 in that
            // order pack into 0b11100100, which is 0xE4.
            bytes[i / 4] = static_cast<char>(static_cast<unsigned char>(bytes[i / 4]) | (variant[i] << (2 * (i % 4))));
        }
        out += bytes;
    }
    return out;
}

// One line of six fields for each individual, F1 I1, F2 I2 and so on. Zero individuals give an
// empty text, a case the tests use.
std::string famText(std::size_t n) {
    std::string out;
    for (std::size_t i = 1; i <= n; ++i) {
        const std::string number = std::to_string(i);
        out.append("F").append(number).append(" I").append(number).append(" 0 0 1 -9\n");
    }
    return out;
}

// The first of each pair is allele 1 and the second allele 2. Ids and positions follow from the
// index, so the second variant is rs2 at 200, which the allele tests check.
std::string bimText(const std::vector<std::pair<std::string, std::string>>& alleles) {
    std::string out;
    for (std::size_t k = 0; k < alleles.size(); ++k) {
        out += "1\trs" + std::to_string(k + 1) + "\t0\t" + std::to_string(100 * (k + 1)) + "\t" + alleles[k].first + "\t" +
               alleles[k].second + "\n";
    }
    return out;
}

// Symbols as letters, '.' for missing.
std::string letters(const std::vector<std::uint8_t>& symbols) {
    std::string out;
    // Symbol 0 is handled apart so that a missing call shows as '.' whatever the code table holds
    // for it.
    for (std::uint8_t s : symbols) out += s == 0 ? '.' : kGenotypeCodes[s].symbol;
    return out;
}

// The outcome of one whole read. If open() fails, only error is set; if next() fails, the variants
// read before it are kept, so a test can tell how far the reader came.
struct ReadAll {
    std::vector<FamRecord> individuals;
    std::vector<PlinkVariant> variants;
    std::size_t skipped = 0;
    std::optional<InputError> error;
};

// The streams are local and the reader works on them until the loop ends, so everything a test
// needs is copied into the result before returning.
ReadAll readAll(const std::string& bed, const std::string& bim, const std::string& fam, const BedBlocks& blocks = {}) {
    std::istringstream bedIn(bed), bimIn(bim), famIn(fam);
    ReadAll result;
    PlinkReader reader;
    if (!reader.open(bedIn, bimIn, famIn, kNames, result.error, blocks)) return result;
    result.individuals = reader.individuals();
    // One object is reused for all calls and push_back stores a copy, so a field that next() left
    // over from the previous variant would show up in the tests.
    PlinkVariant variant;
    while (reader.next(variant, result.error)) result.variants.push_back(variant);
    result.skipped = reader.skippedCount();
    return result;
}

// Whole blocks of the default size, one variant a block, and a few.
const BedBlocks kBlockSizes[] = {{}, {1}, {5}};

TEST(PlinkDecode, EveryCodeAtEveryBitPositionForOneToNineIndividuals) {
    // Allele 1 = A, allele 2 = G: 00 -> A, 01 missing, 10 -> R, 11 -> G.
    const std::string byCode = "A.RG";
    // One to nine individuals cover every fill of the last byte and variants of one, two and three
    // bytes.
    for (std::size_t n = 1; n <= 9; ++n) {
        std::vector<std::vector<int>> codes(4);
        std::vector<std::string> expected(4);
        for (std::size_t k = 0; k < 4; ++k) {
            for (std::size_t i = 0; i < n; ++i) {
                // Each variant shifts the codes by one, so over the four variants every
                // individual, and so every bit position, meets all four codes.
                const int code = static_cast<int>((i + k) % 4);
                codes[k].push_back(code);
                expected[k] += byCode[static_cast<std::size_t>(code)];
            }
        }
        // How the bytes are cut into blocks must not affect the result, so the same input is read
        // with each size.
        for (const BedBlocks& blocks : kBlockSizes) {
            SCOPED_TRACE("n " + std::to_string(n) + ", block " + std::to_string(blocks.bytes));
            const ReadAll read =
                readAll(bedBytes(codes, n), bimText({{"A", "G"}, {"A", "G"}, {"A", "G"}, {"A", "G"}}), famText(n), blocks);
            ASSERT_FALSE(read.error) << read.error->message;
            ASSERT_EQ(read.variants.size(), 4U);
            for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(letters(read.variants[k].symbols), expected[k]) << k;
        }
    }
}

TEST(PlinkDecode, PaddingBitsOfTheLastByteAreIgnored) {
    // Two individuals, both homozygous for allele 1, with garbage in the
    // unused high bits.
    std::string bed = "\x6c\x1b\x01";
    // From the low bits up, 0xF0 is 00, 00, 11, 11. The two individuals are C and C; the upper
    // pairs would decode as T if the reader went past the sample.
    bed += static_cast<char>(0xF0);
    const ReadAll read = readAll(bed, bimText({{"C", "T"}}), famText(2));
    ASSERT_FALSE(read.error) << read.error->message;
    EXPECT_EQ(letters(read.variants.at(0).symbols), "CC");
}

TEST(PlinkDecode, TableMapsEachByteToItsFourGenotypes) {
    // The arguments are the symbols for homozygous allele 1, heterozygous and homozygous allele 2.
    // Code 01 gives 0 whatever they are, as the byte 0x55, four times 01, shows.
    const BedDecodeTable table = makeBedDecodeTable(1, 5, 3);
    // 0b11'10'01'00: individuals hom A1, missing, het, hom A2.
    EXPECT_EQ(table[0xE4], (std::array<std::uint8_t, 4>{1, 0, 5, 3}));
    EXPECT_EQ(table[0x1B], (std::array<std::uint8_t, 4>{3, 5, 0, 1}));
    EXPECT_EQ(table[0x55], (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

// One allele pair and how it must read. A skipped variant is expected to carry no symbols, so its
// string is empty.
struct AlleleCase {
    const char* a1;
    const char* a2;
    bool skipped;
    const char* expected;  // codes 00 01 10 11 00 of five individuals
    bool byIndex = false;  // read as if allele 2 were A and allele 1 C
};

// GoogleTest finds this by argument-dependent lookup and shows it for a failing case, in place of
// a dump of the struct's bytes.
void PrintTo(const AlleleCase& c, std::ostream* os) { *os << "A1 '" << c.a1 << "', A2 '" << c.a2 << "'"; }

// Holds no state of its own; it only ties the parameter type to the suite.
class PlinkAlleles : public ::testing::TestWithParam<AlleleCase> {};

TEST_P(PlinkAlleles, MapToSymbolsOrSkipTheVariant) {
    const AlleleCase& c = GetParam();
    // The case's variant sits between two plain ones, so that skipping it
    // must still step over its bytes.
    const std::vector<std::vector<int>> codes = {{0, 0, 0, 0, 0}, {0, 1, 2, 3, 0}, {3, 3, 3, 3, 3}};
    const ReadAll read = readAll(bedBytes(codes, 5), bimText({{"A", "C"}, {c.a1, c.a2}, {"A", "C"}}), famText(5));
    ASSERT_FALSE(read.error) << read.error->message;
    // A skipped variant is still returned, with its flag set, so the count is 3 even when the
    // middle one is unusable.
    ASSERT_EQ(read.variants.size(), 3U);
    const PlinkVariant& v = read.variants[1];
    EXPECT_EQ(v.skipped, c.skipped);
    EXPECT_EQ(v.byIndex, c.byIndex);
    EXPECT_EQ(read.skipped, c.skipped ? 1U : 0U);
    // Allele 1 of the .bim line becomes alt and allele 2 ref, with the spelling kept as written:
    // "a" stays "a" although its symbol is A.
    EXPECT_EQ(v.alt, c.a1);
    EXPECT_EQ(v.ref, c.a2);
    EXPECT_EQ(v.id, "rs2");
    EXPECT_EQ(v.pos, 200);
    EXPECT_EQ(v.chrom, "1");
    EXPECT_EQ(letters(v.symbols), c.expected);
    EXPECT_EQ(letters(read.variants[0].symbols), "AAAAA");
    // Had the reader not moved past the middle variant's 2 bytes, this one would decode from the
    // wrong place.
    EXPECT_EQ(letters(read.variants[2].symbols), "CCCCC");
}

// Single bases in either case map to themselves, with the ambiguity letter for a heterozygote. "0"
// names no allele, so calls that involve it read as missing, and "*" reads as a gap. Other
// spellings are read by index, giving C.MAC for codes 00 01 10 11 00; if the other allele is "0",
// the named one reads as A on either side. Two alleles that differ at most in case cannot be told
// apart and are skipped.
INSTANTIATE_TEST_SUITE_P(
    Table, PlinkAlleles,
    ::testing::Values(AlleleCase{"A", "G", false, "A.RGA"}, AlleleCase{"C", "T", false, "C.YTC"},
                      AlleleCase{"A", "C", false, "A.MCA"}, AlleleCase{"T", "A", false, "T.WAT"},
                      AlleleCase{"G", "C", false, "G.SCG"}, AlleleCase{"T", "G", false, "T.KGT"},
                      AlleleCase{"a", "g", false, "A.RGA"}, AlleleCase{"t", "C", false, "T.YCT"},
                      AlleleCase{"0", "A", false, "...A."}, AlleleCase{"g", "0", false, "G...G"},
                      AlleleCase{"0", "0", false, "....."}, AlleleCase{"*", "A", false, "-.1A-"},
                      AlleleCase{"I", "D", false, "C.MAC", true}, AlleleCase{"D", "I", false, "C.MAC", true},
                      AlleleCase{"AT", "G", false, "C.MAC", true}, AlleleCase{"A", "GC", false, "C.MAC", true},
                      AlleleCase{"-", "A", false, "C.MAC", true}, AlleleCase{"N", "A", false, "C.MAC", true},
                      AlleleCase{"1", "2", false, "C.MAC", true}, AlleleCase{"0", "AT", false, "...A.", true},
                      AlleleCase{"AT", "0", false, "A...A", true}, AlleleCase{"A", "a", true, ""},
                      AlleleCase{"AT", "at", true, "", true}, AlleleCase{"<DEL>", "<DEL>", true, "", true}),
    [](const auto& info) {
        // The index keeps names unique, as GoogleTest requires: the pairs "*", "A" and "-", "A"
        // both turn into x_A_, but come out as 11_x_A_ and 16_x_A_.
        std::string name = std::to_string(info.index) + "_";
        for (const char* allele : {info.param.a1, info.param.a2}) {
            // Test names may hold only letters, digits and underscores, so other characters become
            // 'x'. The cast matters because isalnum is undefined for negative values.
            for (const char* c = allele; *c != '\0'; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : 'x';
            name += '_';
        }
        return name;
    });

TEST(PlinkReader, KeepsIdsAndToleratesCrlfAndBlankLines) {
    // Mixes spaces, a tab, a double space, Windows line ends and a blank line. The blank line must
    // not count as an individual, or the .bed size would no longer fit.
    const std::string fam = "fa ia 0 0 1 -9\r\n\r\nfb  ib\t0 0 2 1\r\n";
    const std::string bim = "X rsA 0.5 123456789012 A G\r\n\n22 rsB 0 -5 C T\r\n";
    const ReadAll read = readAll(bedBytes({{0, 3}, {2, 1}}, 2), bim, fam);
    ASSERT_FALSE(read.error) << read.error->message;
    ASSERT_EQ(read.individuals.size(), 2U);
    EXPECT_EQ(read.individuals[0].fid, "fa");
    EXPECT_EQ(read.individuals[0].iid, "ia");
    EXPECT_EQ(read.individuals[1].fid, "fb");
    EXPECT_EQ(read.individuals[1].iid, "ib");
    ASSERT_EQ(read.variants.size(), 2U);
    EXPECT_EQ(read.variants[0].chrom, "X");
    EXPECT_EQ(read.variants[0].id, "rsA");
    // This position exceeds 32 bits, so it must be kept in a wider type; the second variant's -5
    // shows that negative positions are accepted as well.
    EXPECT_EQ(read.variants[0].pos, 123456789012);
    EXPECT_EQ(read.variants[0].ref, "G");
    EXPECT_EQ(letters(read.variants[0].symbols), "AG");
    EXPECT_EQ(read.variants[1].pos, -5);
    EXPECT_EQ(letters(read.variants[1].symbols), "Y.");
}

TEST(PlinkReader, NoVariantsOrNoIndividuals) {
    const ReadAll none = readAll("\x6c\x1b\x01", "", famText(3));
    ASSERT_FALSE(none.error) << none.error->message;
    EXPECT_TRUE(none.variants.empty());
    EXPECT_EQ(none.individuals.size(), 3U);

    // With no individuals a variant takes zero bytes, so the three leading bytes are a complete
    // .bed even for two variants. Both must still be returned, with empty symbols.
    const ReadAll nobody = readAll("\x6c\x1b\x01", bimText({{"A", "G"}, {"C", "T"}}), "");
    ASSERT_FALSE(nobody.error) << nobody.error->message;
    ASSERT_EQ(nobody.variants.size(), 2U);
    EXPECT_TRUE(nobody.variants[1].symbols.empty());
}

// A fileset with a fault in one member. The fragments are sought in the text from toldOf, so they
// can include the member's file name.
struct ErrorCase {
    const char* name;
    std::string bed;
    std::string bim;
    std::string fam;
    std::vector<std::string> fragments;  // each must appear in the message
};

class PlinkErrors : public ::testing::TestWithParam<ErrorCase> {};

// The member at fault as its role names it, then the message, which says
// what is wrong where but names no file of its own.
std::string toldOf(const InputError& error) {
    EXPECT_EQ(error.about.kind, FileRole::Kind::kMember);
    // The caller puts the file name in front, so a message that began with one would name it
    // twice.
    EXPECT_FALSE(error.message.starts_with("set")) << error.message;
    return fileOfInput("set", error.about) + ": " + error.message;
}

TEST_P(PlinkErrors, NameTheMemberAndWhere) {
    const ErrorCase& c = GetParam();
    const ReadAll read = readAll(c.bed, c.bim, c.fam);
    ASSERT_TRUE(read.error) << "no error";
    // Sizes and text lines must be checked while opening: a fault on the second .bim line is
    // reported before the first variant is given out.
    EXPECT_TRUE(read.variants.empty()) << "variants were handed out before the error";
    const std::string told = toldOf(*read.error);
    for (const std::string& fragment : c.fragments) {
        EXPECT_NE(told.find(fragment), std::string::npos) << told << "\nlacks: " << fragment;
    }
}

// A valid .bed of 5 bytes, 3 of header and 1 for each of two variants. With kBim2 and kFam3 it
// makes a sound fileset, and each case below replaces one of the three.
const std::string kTwoByThree = bedBytes({{0, 1, 2}, {3, 3, 3}}, 3);
const std::string kBim2 = bimText({{"A", "G"}, {"C", "T"}});
const std::string kFam3 = famText(3);

INSTANTIATE_TEST_SUITE_P(
    Table, PlinkErrors,
    ::testing::Values(
        ErrorCase{"BadMagic", "\x6c\x1c\x01\x00\x00", kBim2, kFam3, {"set.bed", "6c 1b"}},
        ErrorCase{"OlderFileWithoutMagic", std::string("\x00\x3f", 2), kBim2, kFam3, {"set.bed", "not a PLINK 1 binary"}},
        ErrorCase{"EmptyBed", "", kBim2, kFam3, {"set.bed", "6c 1b"}},
        ErrorCase{"MagicCutShort", "\x6c\x1b", kBim2, kFam3, {"set.bed", "magic"}},
        ErrorCase{"IndividualMajor", std::string("\x6c\x1b\x00\x00\x00", 5), kBim2, kFam3, {"set.bed", "individual-major"}},
        ErrorCase{"UnknownMode", "\x6c\x1b\x02\x00\x00", kBim2, kFam3, {"set.bed", "third byte is 2"}},
        ErrorCase{"TooShort",
                  kTwoByThree.substr(0, 4),
                  kBim2,
                  kFam3,
                  {"set.bed", "has 4 bytes", "need 5", "2 variants", "3 individuals"}},
        ErrorCase{"TooLong", kTwoByThree + '\0', kBim2, kFam3, {"set.bed", "has 6 bytes", "need 5"}},
        ErrorCase{"MoreIndividualsThanTheBedHolds", kTwoByThree, kBim2, famText(5), {"set.bed", "has 5 bytes", "need 7"}},
        ErrorCase{"BimLineWithFiveFields",
                  kTwoByThree,
                  "1 rs1 0 100 A G\n1 rs2 0 200 C\n",
                  kFam3,
                  {"set.bim", "line 2", "expected 6 fields", "found 5"}},
        ErrorCase{"BimLineWithSevenFields",
                  kTwoByThree,
                  "1 rs1 0 100 A G x\n1 rs2 0 200 C T\n",
                  kFam3,
                  {"set.bim", "line 1", "found 7"}},
        ErrorCase{"FamLineWithSevenFields",
                  kTwoByThree,
                  kBim2,
                  "F1 I1 0 0 1 -9\nF2 I2 0 0 1 -9 extra\nF3 I3 0 0 1 -9\n",
                  {"set.fam", "line 2", "expected 6 fields", "found 7"}},
        ErrorCase{"FamLineWithFiveFields", kTwoByThree, kBim2, "F1 I1 0 0 1\n", {"set.fam", "line 1", "found 5"}},
        ErrorCase{"NonNumericPosition",
                  kTwoByThree,
                  "1 rs1 0 100 A G\n\n1 rs2 0 2x0 C T\n",
                  kFam3,
                  {"set.bim", "line 3", "'2x0' is not an integer"}},
        ErrorCase{"FractionalPosition",
                  kTwoByThree,
                  "1 rs1 0 1.5 A G\n1 rs2 0 200 C T\n",
                  kFam3,
                  {"set.bim", "line 1", "'1.5' is not an integer"}},
        ErrorCase{"PositionOutOfRange",
                  kTwoByThree,
                  "1 rs1 0 99999999999999999999 A G\n1 rs2 0 200 C T\n",
                  kFam3,
                  {"set.bim", "line 1", "out of range"}},
        ErrorCase{"AlleleWithAComma",
                  kTwoByThree,
                  "1 rs1 0 100 A G\n1 rs2 0 200 C T,TT\n",
                  kFam3,
                  {"set.bim", "line 2", "allele 2 'T,TT' holds a comma"}},
        ErrorCase{"HostileTokenIsQuotedPrintably",
                  kTwoByThree,
                  "1 rs1 0 \x1b[2J A G\n1 rs2 0 200 C T\n",
                  kFam3,
                  {"set.bim", "'?[2J'"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A stream that claims to be `claimed` bytes long but holds fewer, like a
// file cut short while it is read.
class ShrinkingBuf : public std::streambuf {
public:
    // The get area covers only the bytes really held, so reading past them ends the stream. It
    // points into data_, which must not change afterwards.
    ShrinkingBuf(std::string data, std::size_t claimed) : data_(std::move(data)), claimed_(claimed) {
        setg(data_.data(), data_.data(), data_.data() + data_.size());
    }

protected:
    // Answers just what is needed to measure a stream: a seek to the end and a query of the
    // current position. Other relative seeks fail with -1.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        if (dir == std::ios_base::end) {
            // The get pointer stays where it is; the flag alone makes the next position query
            // report the claimed size.
            atClaimedEnd_ = true;
            return pos_type(static_cast<off_type>(claimed_) + off);
        }
        if (dir == std::ios_base::cur && off == 0) {
            return atClaimedEnd_ ? pos_type(static_cast<off_type>(claimed_)) : pos_type(gptr() - eback());
        }
        return pos_type(off_type(-1));
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
        atClaimedEnd_ = false;
        // A seek beyond the held bytes stops at their end but reports success, so the shortage
        // shows only when something is read.
        const auto at = std::min<std::size_t>(static_cast<std::size_t>(pos), data_.size());
        setg(data_.data(), data_.data() + at, data_.data() + data_.size());
        return pos;
    }

private:
    std::string data_;
    std::size_t claimed_;
    bool atClaimedEnd_ = false;
};

TEST(PlinkReader, BedCutShortWhileReadingIsAnError) {
    // Three variants of 5 individuals (2 bytes each); the bytes of the
    // third are gone by the time they are read.
    const std::string full = bedBytes({{0, 0, 0, 0, 0}, {3, 3, 3, 3, 3}, {2, 2, 2, 2, 2}}, 5);
    for (const BedBlocks& blocks : kBlockSizes) {
        // Claims 9 bytes but holds 8, so the third variant has one of its two bytes.
        ShrinkingBuf buf(full.substr(0, full.size() - 1), full.size());
        std::istream bed(&buf);
        std::istringstream bim(bimText({{"A", "G"}, {"A", "G"}, {"A", "G"}})), fam(famText(5));
        PlinkReader reader;
        std::optional<InputError> error;
        // Opening succeeds because the claimed size is the one the .bim and .fam call for; the
        // shortage can only come out in next().
        ASSERT_TRUE(reader.open(bed, bim, fam, kNames, error, blocks)) << error->message;
        PlinkVariant variant;
        std::size_t read = 0;
        while (reader.next(variant, error)) ++read;
        ASSERT_TRUE(error);
        EXPECT_TRUE(toldOf(*error).starts_with("set.bed: the file ends early")) << toldOf(*error);
        // A block that held the third variant fails on the first read.
        if (blocks.bytes == 1) {
            // With a block size of one byte, the first two variants are read before the shortage
            // is met, and the message can name the third.
            EXPECT_EQ(read, 2U);
            EXPECT_NE(error->message.find("variant 3"), std::string::npos) << error->message;
        }
        // A failure is final: another call must return false again and leave the error set, so a
        // caller that retries cannot take it for a normal end.
        EXPECT_FALSE(reader.next(variant, error));
        EXPECT_TRUE(error);
    }
}

TEST(PlinkPaths, BedSuffixOrPrefixAlone) {
    struct Case {
        const char* name;
        const char* prefix;
    };
    // Only one ".bed" at the end is removed, so x.bed.bed gives the prefix x.bed. Any other ending
    // belongs to the prefix: x.bim leads to x.bim.bed.
    for (const Case& c : {Case{"data/x.bed", "data/x"}, Case{"data/x", "data/x"}, Case{"x.y", "x.y"},
                          Case{"x.bed.bed", "x.bed"}, Case{"x.bim", "x.bim"}}) {
        const PlinkPaths paths = plinkPathsFor(c.name);
        EXPECT_EQ(paths.bed, std::string(c.prefix) + ".bed") << c.name;
        EXPECT_EQ(paths.bim, std::string(c.prefix) + ".bim") << c.name;
        EXPECT_EQ(paths.fam, std::string(c.prefix) + ".fam") << c.name;
    }
}

TEST(PlinkPaths, OpensFilesOnDiskByPrefixOrBedName) {
    TempDir dir;
    writeFile(dir.file("set.bed"), bedBytes({{2, 0, 3}}, 3));
    writeFile(dir.file("set.bim"), bimText({{"G", "T"}}));
    writeFile(dir.file("set.fam"), famText(3));
    for (const std::string& name : {dir.file("set"), dir.file("set.bed")}) {
        PlinkReader reader;
        std::optional<InputError> error;
        ASSERT_TRUE(reader.open(plinkPathsFor(name), error)) << error->message;
        PlinkVariant variant;
        ASSERT_TRUE(reader.next(variant, error));
        EXPECT_EQ(letters(variant.symbols), "KGT");
        EXPECT_FALSE(reader.next(variant, error));
        // next() returned false with no error, which is how a normal end differs from a failure.
        EXPECT_FALSE(error);
    }
    // The .bed and .fam stay in place, so the error must single out the .bim as the member that
    // cannot be opened.
    std::filesystem::remove(dir.file("set.bim"));
    PlinkReader reader;
    std::optional<InputError> error;
    EXPECT_FALSE(reader.open(plinkPathsFor(dir.file("set")), error));
    ASSERT_TRUE(error);
    EXPECT_TRUE(toldOf(*error).starts_with("set.bim: cannot open: ")) << toldOf(*error);
}

}  // namespace
}  // namespace nuvex
