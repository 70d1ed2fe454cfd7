/*
 * Builds BCF records byte by byte and checks what parseBcfRecord makes of them: the fields, one
 * genotype symbol a sample, the count of missing calls, or the text of the error. RecordBytes
 * encodes the values, the block helpers join them into the shared and per-sample halves of a
 * record, and parse runs the parser over both. The counting tests parse the same bytes twice, once
 * with a CallCounting that receives the counts and once without, then tally the symbols of the
 * second parse and require equal results. Broken records are made by cutting, extending or
 * overwriting good ones.
 */
#include "input/vcf/bcf_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <htslib/vcf.h>

#include "core/genotype_code.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::PrintTo;

// Writes BCF record bytes value by value, as a file holds them.
class RecordBytes {
public:
    template <typename T>
    RecordBytes& fixed(T value) {
        // The bytes go in as the host holds them. BCF is little-endian, so the records come out
        // right on a little-endian host.
        bytes_.append(reinterpret_cast<const char*>(&value), sizeof value);
        return *this;
    }
    // A BCF type byte holds the count in its high four bits and the type in its low four. A count
    // of 15 there means that the real count follows as a typed integer, so 20 characters give a
    // byte with 15 and the type, then an int8 of 20. That integer is an int8 here, which limits a
    // count to 127.
    RecordBytes& descriptor(int type, std::size_t count) {
        if (count < 15) return fixed(static_cast<std::uint8_t>(count << 4 | static_cast<unsigned>(type)));
        fixed(static_cast<std::uint8_t>(15 << 4 | type));
        return integer(static_cast<std::int8_t>(count));
    }
    // One typed value: its descriptor byte, then the value. The dictionary ids of FORMAT fields
    // are written this way.
    RecordBytes& integer(std::int8_t value) { return descriptor(BCF_BT_INT8, 1).fixed(value); }
    RecordBytes& string(const std::string& text) {
        descriptor(BCF_BT_CHAR, text.size());
        bytes_ += text;
        return *this;
    }
    // Appends bytes without a descriptor, for values whose type and length have already been
    // written.
    RecordBytes& raw(const std::string& text) {
        bytes_ += text;
        return *this;
    }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

const std::vector<std::string> kSamples = {"s1", "s2"};
const std::vector<std::string> kContigs = {"chr1", "chr2"};
// Ids in the header's dictionary, by which a record names its filters and FORMAT fields. The
// parser is told which ones are PASS and GT through the context; the depth id is deliberately not
// among them. They are written as int8, so they must stay within that range.
constexpr int kPassId = 0;
constexpr int kGtId = 3;
constexpr int kDpId = 4;

// The shared block of a record at chr2:100 with REF A and ALT G, passing.
std::string sharedBlock(std::uint32_t samples, std::uint32_t formats) {
    RecordBytes b;
    // CHROM is an index into kContigs, so 1 is chr2, and POS is stored from 0, so 99 is read as
    // 100. The reference length and QUAL follow.
    b.fixed<std::int32_t>(1).fixed<std::int32_t>(99).fixed<std::int32_t>(1).fixed<float>(0);
    // Two packed words end the 24 fixed bytes: the allele count above 16 bits of INFO count (none
    // here), then the FORMAT count in the top 8 bits above 24 bits of sample count. Both counts
    // are only declared here; the caller supplies a per-sample block that agrees with them, or
    // does not.
    b.fixed<std::uint32_t>(2u << 16).fixed<std::uint32_t>(formats << 24 | samples);
    b.string("rs5").string("A").string("G");
    b.descriptor(BCF_BT_INT8, 1).fixed<std::int8_t>(kPassId);
    return b.bytes();
}

// GT as int8, two values a sample: 0/1 and 1/1.
std::string int8Gt() {
    // A GT value is (allele + 1) * 2, plus 1 if phased, and 0 or 1 is a missing allele. So 2 is
    // allele 0 and 4 is allele 1.
    RecordBytes b;
    b.integer(kGtId)
        .descriptor(BCF_BT_INT8, 2)
        .fixed<std::int8_t>(2)
        .fixed<std::int8_t>(4)
        .fixed<std::int8_t>(4)
        .fixed<std::int8_t>(4);
    return b.bytes();
}

struct Parsed {
    std::optional<std::string> error;
    VariantRecord record;
};

// The number is the record's place as error messages give it, hence "record 7" in the expected
// texts.
Parsed parse(const std::string& shared, const std::string& indiv, std::int64_t number = 7) {
    const BcfRecordContext context{kSamples, kContigs, kGtId, kPassId, number, false};
    Parsed out;
    if (auto error = parseBcfRecord({shared, indiv}, context, out.record)) out.error = error->message;
    return out;
}

// The cast keeps the table index from going negative where char is signed.
std::uint8_t symbolOf(char symbol) { return kSymbolIndexByByte[static_cast<unsigned char>(symbol)]; }

TEST(BcfRecord, FieldsAndGenotypesFromTheBytes) {
    // A depth before GT is stepped over by its type and length.
    RecordBytes dp;
    // Two samples with one int16 each, so the parser must step over 4 bytes of values to reach GT.
    // Both fields are declared by the 2 passed to sharedBlock.
    dp.integer(kDpId).descriptor(BCF_BT_INT16, 1).fixed<std::int16_t>(30).fixed<std::int16_t>(12);
    const Parsed p = parse(sharedBlock(2, 2), dp.bytes() + int8Gt());
    ASSERT_FALSE(p.error) << *p.error;
    EXPECT_EQ(p.record.chrom, "chr2");
    EXPECT_EQ(p.record.pos, 100);
    EXPECT_EQ(p.record.id, "rs5");
    EXPECT_EQ(p.record.ref, "A");
    EXPECT_EQ(p.record.alt, "G");
    // The calls are A/G, whose symbol is R, and G/G, whose symbol is G.
    EXPECT_EQ(p.record.symbols, (std::vector<std::uint8_t>{symbolOf('R'), symbolOf('G')}));
    EXPECT_EQ(p.record.missingCalls, 0u);
}

TEST(BcfRecord, WiderGtValuesReadAlike) {
    RecordBytes gt;
    gt.integer(kGtId).descriptor(BCF_BT_INT32, 2).fixed<std::int32_t>(2).fixed<std::int32_t>(4);
    // The second sample has a missing allele and then the end-of-vector mark, a haploid call
    // without a value. It gives symbol 0 and counts as one missing call.
    gt.fixed<std::int32_t>(bcf_int32_missing).fixed<std::int32_t>(bcf_int32_vector_end);
    const Parsed p = parse(sharedBlock(2, 1), gt.bytes());
    ASSERT_FALSE(p.error) << *p.error;
    EXPECT_EQ(p.record.symbols, (std::vector<std::uint8_t>{symbolOf('R'), 0}));
    EXPECT_EQ(p.record.missingCalls, 1u);
}

struct RejectCase {
    const char* name;
    std::string shared;
    std::string indiv;
    const char* message;  // after "record 7 (chr2:100): "
};

// The expected prefix names chr2:100, so each case must leave the fixed fields whole. Records too
// broken to be placed are tested apart, in BcfRecordRejectsFixed.
class BcfRecordRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(BcfRecordRejects, NamesTheRecordAndTheFault) {
    const RejectCase& c = GetParam();
    const Parsed p = parse(c.shared, c.indiv);
    ASSERT_TRUE(p.error);
    EXPECT_EQ(*p.error, std::string("record 7 (chr2:100): ") + c.message);
}

std::string floatGt() {
    RecordBytes b;
    b.integer(kGtId).descriptor(BCF_BT_FLOAT, 2).fixed<float>(2).fixed<float>(4).fixed<float>(4).fixed<float>(4);
    return b.bytes();
}

std::string charGt() {
    RecordBytes b;
    // Three characters a sample, "0/1" and "1/1": readable as text, but still refused for its
    // type.
    b.integer(kGtId).descriptor(BCF_BT_CHAR, 3).raw("0/11/1");
    return b.bytes();
}

// The cuts are counted in bytes. AlleleCutShort keeps the 24 fixed bytes, 4 of the ID, 2 of REF
// and the descriptor of ALT, which promises a character that never comes. FormatKeyCutShort adds
// "\x11", the descriptor of one int8, without the key itself. In GtAlleleBeyondAlt the last value,
// 8, is allele 8 / 2 - 1 = 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, BcfRecordRejects,
    ::testing::Values(
        RejectCase{"FloatGt", sharedBlock(2, 1), floatGt(), "the GT field is of float type, where genotypes are integers"},
        RejectCase{"CharacterGt", sharedBlock(2, 1), charGt(),
                   "the GT field is of character type, where genotypes are integers"},
        RejectCase{"GtShorterThanTheSamples", sharedBlock(2, 1), int8Gt().substr(0, int8Gt().size() - 2),
                   "the GT field holds 2 bytes, where the header's 2 samples need 4"},
        RejectCase{"MoreSamplesThanTheHeader", sharedBlock(3, 1), int8Gt(), "3 samples, but the header names 2"},
        RejectCase{"FormatKeyCutShort", sharedBlock(2, 2), int8Gt() + "\x11",
                   "the record cannot be unpacked (corrupt BCF data)"},
        RejectCase{"AlleleCutShort", sharedBlock(2, 1).substr(0, 24 + 4 + 2 + 1), int8Gt(),
                   "the record cannot be unpacked (corrupt BCF data)"},
        RejectCase{"GtAlleleBeyondAlt", sharedBlock(2, 1),
                   RecordBytes()
                       .integer(kGtId)
                       .descriptor(BCF_BT_INT8, 2)
                       .fixed<std::int8_t>(2)
                       .fixed<std::int8_t>(2)
                       .fixed<std::int8_t>(2)
                       .fixed<std::int8_t>(8)
                       .bytes(),
                   "the GT of sample 's2' (number 2) names allele 3, but the record has 2 alleles (REF and ALT)"}),
    [](const ::testing::TestParamInfo<RejectCase>& info) { return std::string(info.param.name); });

// The calls counted straight from their bytes, against the same record
// read into symbols and tallied, for nine samples: three of population 0,
// two left out, four of population 1.
const std::vector<std::string> kNineSamples = {"a1", "a2", "a3", "x1", "x2", "b1", "b2", "b3", "b4"};
// The samples left out lie between the two populations, so values 6 to 9 of a record must not
// reach either population's counts.
const std::vector<int> kPopulationOf = {0, 0, 0, -1, -1, 1, 1, 1, 1};

std::string sharedWithAlleles(const std::vector<std::string>& alleles) {
    RecordBytes b;
    b.fixed<std::int32_t>(1).fixed<std::int32_t>(99).fixed<std::int32_t>(1).fixed<float>(0);
    b.fixed<std::uint32_t>(static_cast<std::uint32_t>(alleles.size()) << 16);
    b.fixed<std::uint32_t>(1u << 24 | static_cast<std::uint32_t>(kNineSamples.size()));
    b.string("rs5");
    for (const std::string& allele : alleles) b.string(allele);
    b.descriptor(BCF_BT_INT8, 1).fixed<std::int8_t>(kPassId);
    return b.bytes();
}

// Nothing checks the length: nine samples need 18 values.
std::string int8GtOf(const std::vector<std::int8_t>& values) {
    RecordBytes b;
    b.integer(kGtId).descriptor(BCF_BT_INT8, 2);
    for (const std::int8_t v : values) b.fixed(v);
    return b.bytes();
}

struct CountCase {
    const char* name;
    std::vector<std::string> alleles;
    std::vector<std::int8_t> values;  // two a sample
    bool counted;                     // counted from the bytes, not read the general way
};

class BcfRecordCounting : public ::testing::TestWithParam<CountCase> {};

TEST_P(BcfRecordCounting, CountsAsTheSymbolsTallied) {
    const CountCase& c = GetParam();
    const std::string shared = sharedWithAlleles(c.alleles);
    const std::string indiv = int8GtOf(c.values);
    const std::vector<PopulationRun> runs = populationRuns(kPopulationOf, 2);

    // Starts at zero, so that counts written by a parse that gave up counting would show below.
    std::vector<GenotypeCounts> direct(3, GenotypeCounts{});
    const CallCounting counting{runs, direct.data()};
    const BcfRecordContext countingContext{kNineSamples, kContigs, kGtId, kPassId, 7, false, &counting};
    VariantRecord counted;
    ASSERT_FALSE(parseBcfRecord({shared, indiv}, countingContext, counted));
    EXPECT_EQ(counted.counted, c.counted);

    const BcfRecordContext plainContext{kNineSamples, kContigs, kGtId, kPassId, 7, false};
    VariantRecord read;
    ASSERT_FALSE(parseBcfRecord({shared, indiv}, plainContext, read));
    ASSERT_EQ(read.symbols.size(), kNineSamples.size());
    std::vector<GenotypeCounts> tallied(3, GenotypeCounts{});
    tallyRecordSymbols(read.symbols.data(), runs, tallied.data());
    EXPECT_EQ(counted.missingCalls, read.missingCalls);
    if (c.counted) {
        // A counted record carries no symbols, so a caller must look at the counted flag before
        // tallying; otherwise it would read symbols that are not there.
        EXPECT_TRUE(counted.symbols.empty());
        EXPECT_EQ(direct, tallied);
    } else {
        EXPECT_EQ(counted.symbols, read.symbols);
        EXPECT_EQ(direct, std::vector<GenotypeCounts>(3, GenotypeCounts{}));  // left to the caller's tally
    }
}

// The last three cases must fall back to symbols: an end-of-vector mark in the second sample, a
// missing-value mark as the last byte, after all other calls have proved plain, and a record of
// eight alleles. There the value 16 is allele 7, the last one, so it is no error.
INSTANTIATE_TEST_SUITE_P(
    Cases, BcfRecordCounting,
    ::testing::Values(
        // 0/0 0/1 1/1 0|1 ./. ./1 .|. 1/0 1|1
        CountCase{"Biallelic", {"A", "G"}, {2, 2, 2, 4, 4, 4, 2, 5, 0, 0, 0, 4, 0, 1, 4, 2, 4, 5}, true},
        CountCase{"FourBasesAndTheGap",
                  {"A", "C", "G", "T", "*"},
                  {2, 4, 6, 8, 10, 10, 11, 2, 8, 11, 10, 10, 2, 6, 4, 4, 0, 10},
                  true},
        CountCase{"SymbolicAltMissing", {"A", "<*>"}, {2, 2, 2, 4, 4, 4, 2, 2, 2, 2, 2, 4, 2, 2, 2, 2, 4, 4}, true},
        CountCase{"HaploidCall", {"A", "G"}, {2, 2, 4, bcf_int8_vector_end, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 4}, false},
        CountCase{"MissingValueLast", {"A", "G"}, {2, 2, 2, 4, 4, 4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 4, bcf_int8_missing}, false},
        CountCase{"EightAlleles",
                  {"A", "C", "G", "T", "*", "<*>", "<NON_REF>", "<*>"},
                  {2, 4, 6, 8, 10, 10, 12, 2, 8, 11, 14, 16, 2, 6, 4, 4, 0, 12},
                  false}),
    [](const ::testing::TestParamInfo<CountCase>& info) { return std::string(info.param.name); });

TEST(BcfRecordCounting, LongRunsCountAsTheSymbolsTallied) {
    // Runs of 25, 5 (left out) and 18 samples, so that whole vectors of
    // calls are counted as well as the ends of runs; every call of two
    // alleles, phased or not, and the missing ones.
    const std::vector<std::int8_t> calls[] = {{2, 2}, {2, 4}, {4, 2}, {4, 4}, {2, 5}, {4, 5}, {0, 0}, {0, 4}, {2, 1}, {3, 3}};
    std::vector<std::string> samples;
    std::vector<int> populationOf;
    std::vector<std::int8_t> values;
    for (std::size_t i = 0; i < 48; ++i) {
        samples.push_back(std::to_string(i));
        populationOf.push_back(i < 25 ? 0 : i < 30 ? -1 : 1);
        // The step mixes the calls instead of repeating them in order: samples 0 to 3 take calls
        // 0, 7, 4 and 2, and all ten have occurred by sample 13, inside the first run.
        const auto& call = calls[(i * 7 + i / 3) % 10];
        values.insert(values.end(), call.begin(), call.end());
    }
    RecordBytes shared;
    shared.fixed<std::int32_t>(0).fixed<std::int32_t>(99).fixed<std::int32_t>(1).fixed<float>(0);
    shared.fixed<std::uint32_t>(2u << 16).fixed<std::uint32_t>(1u << 24 | 48u);
    // A FILTER vector of length 0, a record to which no filter was applied.
    shared.string("rs5").string("C").string("T").descriptor(BCF_BT_INT8, 0);
    const std::string indiv = int8GtOf(values);
    const std::vector<PopulationRun> runs = populationRuns(populationOf, 2);
    std::vector<GenotypeCounts> direct(3, GenotypeCounts{});
    const CallCounting counting{runs, direct.data()};
    VariantRecord counted, read;
    ASSERT_FALSE(parseBcfRecord({shared.bytes(), indiv}, {samples, kContigs, kGtId, kPassId, 7, false, &counting}, counted));
    ASSERT_TRUE(counted.counted);
    ASSERT_FALSE(parseBcfRecord({shared.bytes(), indiv}, {samples, kContigs, kGtId, kPassId, 7, false}, read));
    std::vector<GenotypeCounts> tallied(3, GenotypeCounts{});
    tallyRecordSymbols(read.symbols.data(), runs, tallied.data());
    EXPECT_EQ(direct, tallied);
    EXPECT_EQ(counted.missingCalls, read.missingCalls);
    // Slot 0 holds the missing calls. Sample 1 takes call 7, a half call, so population 0 has at
    // least one.
    EXPECT_GT(direct[0][0], 0u);  // some calls are missing
}

TEST(BcfRecordCounting, AnAllelePastTheRecordsIsTheSameError) {
    // Sample b2's second allele is the third, of a record with two.
    const std::vector<PopulationRun> runs = populationRuns(kPopulationOf, 2);
    std::vector<GenotypeCounts> counts(3, GenotypeCounts{});
    const CallCounting counting{runs, counts.data()};
    const BcfRecordContext context{kNineSamples, kContigs, kGtId, kPassId, 7, false, &counting};
    VariantRecord record;
    // The 14th value, 6, is allele 6 / 2 - 1 = 2, in the second copy of the seventh sample.
    const auto error = parseBcfRecord(
        {sharedWithAlleles({"A", "G"}), int8GtOf({2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 6, 2, 2, 2, 2})}, context, record);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message,
              "record 7 (chr2:100): the GT of sample 'b2' (number 7) names allele 2, but the record has 2 "
              "alleles (REF and ALT)");
}

TEST(BcfRecordRejectsFixed, AShortRecordOrAnUnknownContig) {
    // 20 bytes are fewer than the 24 fixed ones, so the message gives the record's number without
    // a position.
    EXPECT_EQ(*parse(sharedBlock(2, 1).substr(0, 20), int8Gt()).error,
              "record 7: the record is shorter than its fixed fields (corrupt BCF data)");
    std::string shared = sharedBlock(2, 1);
    const std::int32_t contig = 9;
    // CHROM is the first four bytes of the shared block. Index 9 is past the two contigs, so there
    // is no name to put in the message.
    std::memcpy(shared.data(), &contig, 4);
    EXPECT_EQ(*parse(shared, int8Gt()).error, "record 7: CHROM is not a contig of the header");
}

}  // namespace
}  // namespace nuvex
