// The VCF/BCF reader: the calls of every kind in text, bgzip and BCF alike,
// the records it leaves out, the malformed records and headers it refuses,
// truncated and corrupt bgzip, and the records of regions read through an
// index.

#include "input/vcf/variant_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <functional>
#include <span>
#include <thread>

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/tbx.h>
#include <htslib/vcf.h>
#include <zlib.h>

#include "core/genotype_code.h"
#include "test_support.h"
#include "vcf_fixtures.h"

namespace nuvex {
namespace {

using testing::PrintTo;

using testing::bgzipFile;
using testing::Container;
using testing::containerName;
using testing::expectSameRecords;
using testing::kContainers;
using testing::kHeaderLines;
using testing::manyRecords;
using testing::readAll;
using testing::readFile;
using testing::ReadOutcome;
using testing::startsWith;
using testing::symbolOf;
using testing::tabbed;
using testing::TempDir;
using testing::vcfText;
using testing::writeFile;
using testing::writeVariantFile;

// ---------------------------------------------------------------------------
// Genotype calls

struct CallCase {
    // Becomes the end of the test's name, so it must be unique within its suite and hold nothing
    // but letters, digits and underscores, as gtest requires.
    const char* name;
    const char* chrom;
    const char* ref;
    const char* alt;
    const char* format;
    const char* field;  // both samples carry it
    char symbol;        // expected genotype symbol, 0 for missing
};

class VariantCalls : public ::testing::TestWithParam<CallCase> {};

// Reads both samples' call `c` from each container; the BCF container only
// where htslib can write the call.
void expectCallInContainers(const CallCase& c, std::span<const Container> containers) {
    // Both samples carry the same field, so a reader that loses its place after the first sample
    // shows up in the second. The case may be on X, ahead of the record on 1; no index is built
    // here, so the order of chromosomes does not matter.
    const std::string record =
        std::string(c.chrom) + " 100 rs1 " + c.ref + " " + c.alt + " . PASS . " + c.format + " " + c.field + " " + c.field;
    const std::string text = vcfText({"s1", "s2"}, {record, "1 200 rs2 A C . PASS . GT 0/1 1/1"});
    for (const Container container : containers) {
        SCOPED_TRACE(containerName(container));
        TempDir dir;
        const ReadOutcome read = readAll(writeVariantFile(dir, "calls", text, container));
        // What is streamed after a gtest assertion is evaluated only when it fails, so the empty
        // optional is not dereferenced on success. The same form is used throughout these tests.
        ASSERT_FALSE(read.error) << *read.error;
        ASSERT_EQ(read.records.size(), 2u);
        const VariantRecord& r = read.records[0];
        EXPECT_FALSE(r.skipped);
        EXPECT_EQ(r.symbols, (std::vector<std::uint8_t>{symbolOf(c.symbol), symbolOf(c.symbol)}));
        // Either both calls are missing or neither is, since the samples share one field.
        EXPECT_EQ(r.missingCalls, c.symbol == 0 ? 2u : 0u);
        // The next record is read whole after it.
        EXPECT_EQ(read.records[1].symbols, (std::vector<std::uint8_t>{symbolOf('M'), symbolOf('C')}));
    }
}

TEST_P(VariantCalls, GiveTheSymbolInEveryContainer) { expectCallInContainers(GetParam(), kContainers); }

// Where the alleles are single bases or "*", the symbol is the IUPAC code of the two bases, or a
// code for a base and a gap. Otherwise alleles are read by index, in the order A, C, G, T: AT with
// A,ATT and GT 2/1 is G and C, hence S. <*> and <NON_REF> stand for no allele and take no place in
// that order: in AT with <NON_REF>,A, allele 2 is the second real one, so 2/0 is A and C, hence M.
// Their presence alone does not switch a SNP to reading by index: A with G,<*> still gives R.
INSTANTIATE_TEST_SUITE_P(Cases, VariantCalls,
                         ::testing::Values(CallCase{"HeterozygoteAG", "1", "A", "G", "GT", "0/1", 'R'},
                                           CallCase{"OrderOfAllelesIgnored", "1", "A", "G", "GT", "1/0", 'R'},
                                           CallCase{"PhasedLowercase", "1", "a", "g", "GT", "0|1", 'R'},
                                           CallCase{"HomozygoteRef", "1", "T", "G", "GT", "0/0", 'T'},
                                           CallCase{"HomozygoteAltPhased", "1", "T", "G", "GT", "1|1", 'G'},
                                           CallCase{"MultiAllelic", "1", "A", "C,G,T", "GT", "2/3", 'K'},
                                           CallCase{"MultiAllelicRefAndLast", "1", "A", "C,G,T", "GT", "0|3", 'W'},
                                           CallCase{"OverlappingDeletionHet", "1", "C", "*", "GT", "0/1", '2'},
                                           CallCase{"OverlappingDeletionHom", "1", "C", "*", "GT", "1/1", '-'},
                                           CallCase{"BaseAndGapOfMultiAllelic", "1", "G", "T,*", "GT", "1/2", '4'},
                                           CallCase{"AltDotRefOnly", "1", "C", ".", "GT", "0/0", 'C'},
                                           CallCase{"UnusedSymbolicAltIgnored", "1", "A", "G,<*>", "GT", "0/1", 'R'},
                                           CallCase{"UnusedNonRefOfRefOnlySite", "1", "C", "<NON_REF>", "GT", "0/0", 'C'},
                                           CallCase{"SymbolicAltReadByIndex", "1", "A", "<DEL>,T", "GT", "2/2", 'G'},
                                           CallCase{"CalledSymbolicAltByIndex", "1", "A", "<DEL>", "GT", "0/1", 'M'},
                                           CallCase{"IndelByIndex", "1", "AT", "A,ATT", "GT", "2/1", 'S'},
                                           CallCase{"StarOfIndelByIndex", "1", "AT", "*,A", "GT", "1/1", 'C'},
                                           CallCase{"NonRefOfIndelMissing", "1", "AT", "A,<NON_REF>", "GT", "0/2", 0},
                                           CallCase{"NonRefBeforeIndel", "1", "AT", "<NON_REF>,A", "GT", "2/0", 'M'},
                                           CallCase{"CalledSymbolicAltMissing", "1", "A", "<NON_REF>", "GT", "0/1", 0},
                                           CallCase{"CalledSymbolicAltOfMultiAllelic", "1", "A", "G,<*>", "GT:DP", "2|1:5", 0},
                                           CallCase{"BothMissing", "1", "A", "G", "GT", "./.", 0},
                                           CallCase{"OneAlleleMissing", "1", "A", "G", "GT", "0/.", 0},
                                           CallCase{"MissingPhased", "1", "A", "G", "GT", ".|1", 0},
                                           CallCase{"LoneDot", "1", "A", "G", "GT", ".", 0},
                                           CallCase{"Haploid", "X", "A", "G", "GT", "1", 0},
                                           CallCase{"Triploid", "1", "A", "G", "GT", "0/1/1", 0},
                                           CallCase{"GtNotFirst", "1", "A", "G", "DP:GT", "12:0/1", 'R'},
                                           CallCase{"GtFirstOfTwo", "1", "A", "T", "GT:DP", "1/1:7", 'T'},
                                           CallCase{"GtAbsentFromFormat", "1", "A", "G", "DP", "12", 0},
                                           CallCase{"TrailingFieldsDropped", "1", "A", "G", "DP:GT", "12", 0}),
                         [](const ::testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });

// VCF 4.4 may write a phase before the first allele too. The htslib of this
// system cannot encode such a call in BCF, so only the text containers hold it.
class VariantCallsLeadingPhase : public ::testing::TestWithParam<CallCase> {};

// The array converts to the span the helper takes, which leaves BCF out of the loop without a
// second copy of the checks.
TEST_P(VariantCallsLeadingPhase, GiveTheDiploidCall) {
    const Container text[] = {Container::kText, Container::kBgzip};
    expectCallInContainers(GetParam(), text);
}

// The mark before the first allele must be taken as a phase and not as the separator after an
// empty allele. It adds no allele either: "/0|1" is diploid and gives R, while "|1" is still
// haploid and so missing.
INSTANTIATE_TEST_SUITE_P(Cases, VariantCallsLeadingPhase,
                         ::testing::Values(CallCase{"Unphased", "1", "A", "G", "GT", "/0|1", 'R'},
                                           CallCase{"Phased", "1", "A", "G", "GT", "|0/1", 'R'},
                                           CallCase{"HomozygoteWithDepth", "1", "A", "G", "GT:DP", "|1|1:4", 'G'},
                                           CallCase{"Missing", "1", "A", "G", "GT", "/.|1", 0},
                                           CallCase{"HaploidStaysMissing", "X", "A", "G", "GT", "|1", 0}),
                         [](const ::testing::TestParamInfo<CallCase>& info) { return std::string(info.param.name); });

// With REF G and ALT A,C,T,*, the calls give G/A = R, C/T = Y and T/G = K, and 4/4 is a gap on
// both sides. The no-call, the haploid, the triploid and the lone dot are the four missing ones.
// In BCF the triploid call makes the field three values wide for each sample, so the diploid calls
// are padded too. Five alleles are still within the limit for a record to be kept.
TEST(VariantCallsMixed, EachSampleOfALineKeepsItsOwnKind) {
    // Calls of every width on one line: the quick path for "x/y" must hand
    // over to the full reading and back, sample by sample.
    const std::vector<std::string> samples = {"a", "b", "c", "d", "e", "f", "g", "h"};
    const std::string record = "2 10 . G A,C,T,* . . . GT 0/1 ./. 1 4/4 2|3 0/1/2 3/0 .";
    const std::vector<std::uint8_t> expected = {symbolOf('R'), 0, 0, symbolOf('-'), symbolOf('Y'), 0, symbolOf('K'), 0};
    for (const Container container : kContainers) {
        SCOPED_TRACE(containerName(container));
        TempDir dir;
        const ReadOutcome read = readAll(writeVariantFile(dir, "mixed", vcfText(samples, {record}), container));
        ASSERT_FALSE(read.error) << *read.error;
        ASSERT_EQ(read.records.size(), 1u);
        EXPECT_EQ(read.records[0].symbols, expected);
        EXPECT_EQ(read.records[0].missingCalls, 4u);
    }
}

// A haploid call counts as missing even though its allele is known, so samples b and e join the
// no-calls c and g to make four. Each kind of missing call has an ordinary call after it, which
// would come out wrong if the reading advanced by the wrong number of values.
TEST(VariantCallsMixed, HaploidAmongDiploidCalls) {
    // Two values a sample in BCF, the haploid ones ended early: the table
    // for ordinary calls hands over and takes up again.
    const std::vector<std::string> samples = {"a", "b", "c", "d", "e", "f", "g", "h"};
    const std::string record = "X 20 . A G . . . GT 0/1 1 ./. 1|1 0 0/0 . 1/0";
    const std::vector<std::uint8_t> expected = {symbolOf('R'), 0, 0, symbolOf('G'), 0, symbolOf('A'), 0, symbolOf('R')};
    for (const Container container : kContainers) {
        SCOPED_TRACE(containerName(container));
        TempDir dir;
        const ReadOutcome read = readAll(writeVariantFile(dir, "ploidy", vcfText(samples, {record}), container));
        ASSERT_FALSE(read.error) << *read.error;
        ASSERT_EQ(read.records.size(), 1u);
        EXPECT_EQ(read.records[0].symbols, expected);
        EXPECT_EQ(read.records[0].missingCalls, 4u);
    }
}

// Counting REF as 0, the ALT "*" is allele 11 and the last <*> is allele 10. So 11/0 is a gap and
// A, symbol 1, and 3/10 is missing although its first allele is T. If one digit were read alone,
// 11 would pass for allele 1. The seven placeholders do not count towards the limit on alleles,
// and their repeats are not refused as repeated alleles, so the record is kept with five real
// ones.
TEST(VariantCallsMixed, AlleleIndexOfTwoDigits) {
    // Twelve alleles, most of them standing for no allele; GT 11 is the
    // last one, 10 one of those.
    const std::string record = "1 5 . A C,G,T,<*>,<NON_REF>,<*>,<NON_REF>,<*>,<NON_REF>,<*>,* . . . GT 11/0 3/10 0/0";
    const ReadOutcome read = [&] {
        TempDir dir;
        return readAll(writeVariantFile(dir, "wide", vcfText({"x", "y", "z"}, {record}), Container::kText));
    }();
    ASSERT_FALSE(read.error) << *read.error;
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0].symbols, (std::vector<std::uint8_t>{symbolOf('1'), 0, symbolOf('A')}));
    EXPECT_EQ(read.records[0].missingCalls, 1u);
}

// BCF holds positions counted from 0, and the alleles as separate strings, so POS must come back
// counted from 1 and "T,*" must be joined again. The second record has neither ID nor ALT: both
// must read as "." in each container and not as empty text, and a site with REF alone is kept.
TEST(VariantRecords, FixedColumnsAsInTheFile) {
    const std::string text = vcfText({"s"}, {"3 12345 rs77 C T,* 50 q10 DP=4 GT 0/2", "3 12346 . G . . . . GT 0/0"});
    for (const Container container : kContainers) {
        SCOPED_TRACE(containerName(container));
        TempDir dir;
        const ReadOutcome read = readAll(writeVariantFile(dir, "fixed", text, container));
        ASSERT_FALSE(read.error) << *read.error;
        ASSERT_EQ(read.records.size(), 2u);
        EXPECT_EQ(read.samples, (std::vector<std::string>{"s"}));
        EXPECT_EQ(read.records[0].chrom, "3");
        EXPECT_EQ(read.records[0].pos, 12345);
        EXPECT_EQ(read.records[0].id, "rs77");
        EXPECT_EQ(read.records[0].ref, "C");
        EXPECT_EQ(read.records[0].alt, "T,*");
        EXPECT_EQ(read.records[1].id, ".");
        EXPECT_EQ(read.records[1].alt, ".");
        EXPECT_FALSE(read.records[1].skipped);
    }
}

// With no samples the text has no FORMAT column, and a kept record has an empty list of symbols.
// Whether a record is read by index follows from its alleles alone, so it is set even here: true
// for A to AT, false for A to G.
TEST(VariantRecords, WithoutSamplesRecordsHaveNoCalls) {
    const std::string text = vcfText({}, {"1 10 . A G . . .", "1 11 . A AT . . ."});
    for (const Container container : kContainers) {
        SCOPED_TRACE(containerName(container));
        TempDir dir;
        const ReadOutcome read = readAll(writeVariantFile(dir, "sites", text, container));
        ASSERT_FALSE(read.error) << *read.error;
        ASSERT_EQ(read.records.size(), 2u);
        EXPECT_TRUE(read.samples.empty());
        EXPECT_FALSE(read.records[0].skipped);
        EXPECT_TRUE(read.records[0].symbols.empty());
        EXPECT_FALSE(read.records[1].skipped);
        EXPECT_TRUE(read.records[1].byIndex);
        EXPECT_FALSE(read.records[0].byIndex);
    }
}

// ---------------------------------------------------------------------------
// Records left out

struct SkipCase {
    // Describes one record and the options it is read with. The test derives from the reason
    // whether the record is skipped and how many symbols it should hold.
    const char* name;
    const char* ref;
    const char* alt;
    const char* filter;
    bool passOnly;
    SkipReason reason;  // kNone: kept
};

class VariantSkips : public ::testing::TestWithParam<SkipCase> {};

TEST_P(VariantSkips, SkippedOrKept) {
    const SkipCase& c = GetParam();
    // Both calls are within the alleles of each case, so a missing call can come neither from a
    // kept record nor from a skipped one, whose count must stay 0.
    const std::string record = std::string("1 100 . ") + c.ref + " " + c.alt + " . " + c.filter + " . GT 0/1 1/1";
    VariantReaderOptions options;
    options.passOnly = c.passOnly;
    for (const Container container : kContainers) {
        SCOPED_TRACE(containerName(container));
        TempDir dir;
        const ReadOutcome read = readAll(writeVariantFile(dir, "skip", vcfText({"s1", "s2"}, {record}), container), options);
        ASSERT_FALSE(read.error) << *read.error;
        ASSERT_EQ(read.records.size(), 1u);
        const VariantRecord& r = read.records[0];
        // The flag and the reason must agree; a record marked as skipped without a reason, or the
        // reverse, fails here.
        EXPECT_EQ(r.skipped, c.reason != SkipReason::kNone);
        EXPECT_EQ(r.skipReason, c.reason);
        // A skipped record gives no symbols, so code that uses the records must look at the flag
        // before it indexes by sample.
        EXPECT_EQ(r.symbols.size(), r.skipped ? 0u : 2u);
        EXPECT_EQ(r.missingCalls, 0u);
        // The fixed columns are filled in for skipped records too, so that they can still be
        // named.
        EXPECT_EQ(r.pos, 100);
        EXPECT_EQ(r.alt, c.alt);
    }
}

// The limit is five alleles, REF included: A with AT,AC,AG,ATT,ACC has six and is skipped, while
// <NON_REF> in place of the last leaves five that count. Too many alleles comes before the filter
// as the reason when both apply. With passOnly set, a FILTER of "." is kept like PASS, because no
// filter has failed. Insertions, deletions, breakends and an unknown REF base are kept; they are
// no reason to skip.
INSTANTIATE_TEST_SUITE_P(
    Cases, VariantSkips,
    ::testing::Values(SkipCase{"Snp", "A", "G", "PASS", false, SkipReason::kNone},
                      SkipCase{"Insertion", "A", "AT", "PASS", false, SkipReason::kNone},
                      SkipCase{"Deletion", "AT", "A", "PASS", false, SkipReason::kNone},
                      SkipCase{"Mnp", "AC", "GT", "PASS", false, SkipReason::kNone},
                      SkipCase{"SnpAndIndelAlleles", "A", "G,AT", "PASS", false, SkipReason::kNone},
                      SkipCase{"Breakend", "G", "G]2:500]", "PASS", false, SkipReason::kNone},
                      SkipCase{"UnknownBase", "N", "A", "PASS", false, SkipReason::kNone},
                      SkipCase{"FilterIgnoredByDefault", "A", "G", "q10", false, SkipReason::kNone},
                      SkipCase{"PassOnlyKeepsPass", "A", "G", "PASS", true, SkipReason::kNone},
                      SkipCase{"PassOnlyKeepsDot", "A", "G", ".", true, SkipReason::kNone},
                      SkipCase{"PassOnlyDropsFailed", "A", "G", "q10", true, SkipReason::kFiltered},
                      SkipCase{"PassOnlyDropsTwoFilters", "A", "G", "q10;s50", true, SkipReason::kFiltered},
                      SkipCase{"IndelFiltered", "A", "AT", "q10", true, SkipReason::kFiltered},
                      SkipCase{"SixAlleles", "A", "AT,AC,AG,ATT,ACC", "PASS", false, SkipReason::kTooManyAlleles},
                      SkipCase{"SixAllelesFiltered", "A", "AT,AC,AG,ATT,ACC", "q10", true, SkipReason::kTooManyAlleles},
                      SkipCase{"FiveAndNonRef", "A", "AT,AC,AG,ATT,<NON_REF>", "PASS", false, SkipReason::kNone}),
    [](const ::testing::TestParamInfo<SkipCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Malformed records

struct BadRecordCase {
    // The record stands third in the file, after two good ones. The expected message is split in
    // two: its start, which says where, and a part of the rest, which says what.
    const char* name;
    const char* record;  // the third record of a file of two samples; line 16
    const char* where;   // expected start of the message after the file name
    const char* what;    // expected part of the message
};

class VariantRejects : public ::testing::TestWithParam<BadRecordCase> {};

TEST_P(VariantRejects, NamesFileRecordAndProblem) {
    const BadRecordCase& c = GetParam();
    TempDir dir;
    // The two good records show that the reader delivers what comes before the bad line, and they
    // put that line at 16: twelve header lines, the #CHROM line and two records before it.
    const std::string text = vcfText({"s1", "s2"}, {"1 10 . A G . . . GT 0/1 1/1", "1 20 . A G . . . GT 0/0 0/0", c.record});
    const std::string path = writeVariantFile(dir, "bad", text, Container::kText);
    const ReadOutcome read = readAll(path);
    ASSERT_TRUE(read.error);
    // Reading stops at the bad record: it is not delivered, and the two before it are not
    // withdrawn.
    EXPECT_EQ(read.records.size(), 2u);
    EXPECT_TRUE(startsWith(*read.error, c.where)) << *read.error;
    EXPECT_NE(read.error->find(c.what), std::string::npos) << *read.error;
}

// The locus follows the line number where it could be read; with too few columns or a POS that is
// not a number, the line stands alone. An allele index is checked even in a haploid call, which
// would otherwise just be missing. Columns are counted for a record with an insertion as for a
// SNP. A control byte in CHROM is printed as "?", so that the message cannot drive a terminal. A
// sample is named with its number counted from 1, and "column" is singular for one.
INSTANTIATE_TEST_SUITE_P(
    Cases, VariantRejects,
    ::testing::Values(
        BadRecordCase{"AlleleIndexPastAlt", "1 30 . A G . . . GT 0/1 0/2", "line 16 (1:30): ",
                      "the GT '0/2' of sample 's2' (number 2) names allele 2, but the record has 2 alleles"},
        BadRecordCase{"AlleleIndexPastAltInSlowPath", "1 30 . A G . . . DP:GT 3:0/1 3:5|0",
                      "line 16 (1:30): ", "sample 's2' (number 2) names allele 5"},
        BadRecordCase{"AlleleIndexPastRefOnly", "1 30 . A . . . . GT 0/0 1/1",
                      "line 16 (1:30): ", "names allele 1, but the record has only its REF allele"},
        BadRecordCase{"GtTwice", "1 30 . A G . . . GT:GT 0/1:0/1 0/0:1/1", "line 16 (1:30): ", "FORMAT 'GT:GT' holds GT twice"},
        BadRecordCase{"GtTwiceApart", "1 30 . A G . . . GT:DP:GT 0/1:3:0/1 0/0:3:1/1",
                      "line 16 (1:30): ", "FORMAT 'GT:DP:GT' holds GT twice"},
        BadRecordCase{"HaploidIndexPastAlt", "X 30 . A G . . . GT 0 2", "line 16 (X:30): ", "names allele 2"},
        BadRecordCase{"NotAGenotype", "1 30 . A G . . . GT 0/1 0/x", "line 16 (1:30): ", "the GT '0/x' of sample 's2'"},
        BadRecordCase{"EmptyAllele", "1 30 . A G . . . GT 0//1 0/1", "line 16 (1:30): ", "the GT '0//1' of sample 's1'"},
        BadRecordCase{"TooFewColumns", "1 30 A", "line 16: ", "3 columns, but a record has 8 fixed columns"},
        BadRecordCase{"NoFormatColumn", "1 30 . A G . . .", "line 16 (1:30): ", "0 sample columns, but the header names 2"},
        BadRecordCase{"SampleMissing", "1 30 . A G . . . GT 0/1",
                      "line 16 (1:30): ", "1 sample column, but the header names 2"},
        BadRecordCase{"SampleTooMany", "1 30 . A G . . . GT 0/1 0/1 1/1 0/0", "line 16 (1:30): ", "4 sample columns"},
        BadRecordCase{"SampleTooManySkippedRecord", "1 30 . A AT . . . GT 0/1 0/1 1/1", "line 16 (1:30): ", "3 sample columns"},
        BadRecordCase{"PosNotANumber", "1 3O . A G . . . GT 0/1 0/1", "line 16: ", "POS '3O' is not a number"},
        BadRecordCase{"PosNegative", "1 -5 . A G . . . GT 0/1 0/1", "line 16: ", "POS '-5' is not a number"},
        BadRecordCase{"HostileChromIsPrintable", "\x1b[31m 30 . A G . . . GT 0/1 0/3",
                      "line 16 (?[31m:30): ", "names allele 3"}),
    [](const ::testing::TestParamInfo<BadRecordCase>& info) { return std::string(info.param.name); });

struct RepeatedAlleleCase {
    // Suffix of the test's name, as in the other tables of cases.
    const char* name;
    const char* ref;
    const char* alt;
    const char* repeated;  // the ALT the message names
};

class VariantRepeatedAlleles : public ::testing::TestWithParam<RepeatedAlleleCase> {};

// An allele written twice would count a heterozygote as a homozygote.
TEST_P(VariantRepeatedAlleles, RejectTheRecordInEveryContainer) {
    const RepeatedAlleleCase& c = GetParam();
    // The calls 0/1 and 0/0 are valid for each case, so the repeated allele is what stops the
    // record.
    const std::string record = std::string("2 30 . ") + c.ref + " " + c.alt + " . . . GT 0/1 0/0";
    const std::string text = vcfText({"s1", "s2"}, {"1 10 . A G . . . GT 0/1 1/1", record});
    for (const Container container : kContainers) {
        SCOPED_TRACE(containerName(container));
        TempDir dir;
        const std::string path = writeVariantFile(dir, "repeat", text, container);
        const ReadOutcome read = readAll(path);
        ASSERT_TRUE(read.error);
        EXPECT_EQ(read.records.size(), 1u);
        const std::string where = container == Container::kBcf ? "record 2 (2:30)" : "line 15 (2:30)";
        // The whole message is compared, so wording and locus must be the same in each container
        // apart from how the record is counted.
        EXPECT_EQ(*read.error, where + ": ALT '" + c.repeated + "' repeats an allele of the record");
    }
}

// Alleles are compared without regard to case, but the message quotes the ALT as the file writes
// it: REF g with C,G names "G", and AT,at names "at". The one named is the later of the two equal
// alleles. The rule covers "*" and a symbolic allele such as <DEL>, and it applies whether the
// alleles are read by base or by index.
INSTANTIATE_TEST_SUITE_P(Cases, VariantRepeatedAlleles,
                         ::testing::Values(RepeatedAlleleCase{"RefAsAlt", "A", "A", "A"},
                                           RepeatedAlleleCase{"RefAsAltOtherCase", "A", "a", "a"},
                                           RepeatedAlleleCase{"LowercaseRefAsAlt", "g", "C,G", "G"},
                                           RepeatedAlleleCase{"TwoEqualAlts", "A", "C,T,C", "C"},
                                           RepeatedAlleleCase{"TwoOverlappingDeletions", "A", "*,*", "*"},
                                           RepeatedAlleleCase{"RepeatBesideIndel", "A", "AT,A", "A"},
                                           RepeatedAlleleCase{"TwoEqualInsertions", "A", "AT,ATT,AT", "AT"},
                                           RepeatedAlleleCase{"InsertionOtherCase", "A", "AT,at", "at"},
                                           RepeatedAlleleCase{"RefAsMultiBaseAlt", "ACG", "A,ACG", "ACG"},
                                           RepeatedAlleleCase{"TwoEqualSymbolicAlts", "A", "<DEL>,C,<DEL>", "<DEL>"}),
                         [](const ::testing::TestParamInfo<RepeatedAlleleCase>& info) { return std::string(info.param.name); });

// A BCF holds numbers where the text holds "0/2", so the message leaves the call out and otherwise
// says what the text reader says. The record is counted from 1 over the whole file, hence record
// 2.
TEST(VariantRejectsBcf, AlleleIndexPastAltNamesRecordAndSample) {
    TempDir dir;
    const std::string text = vcfText({"s1", "s2"}, {"1 10 . A G . . . GT 0/1 1/1", "2 30 . A G . . . GT 0/1 0/2"});
    const std::string path = writeVariantFile(dir, "bad", text, Container::kBcf);
    const ReadOutcome read = readAll(path);
    ASSERT_TRUE(read.error);
    EXPECT_EQ(read.records.size(), 1u);
    EXPECT_EQ(*read.error,
              "record 2 (2:30): the GT of sample 's2' (number 2) names allele 2, but the record has 2 alleles (REF and ALT)");
}

// A record with REF alone has its own wording, since "has 1 alleles (REF and ALT)" would be wrong.
// Allele 0 is valid in such a record, so the first sample passes and the second, with allele 1, is
// the one named.
TEST(VariantRejectsBcf, AlleleIndexPastRefOnlySaysSo) {
    TempDir dir;
    const std::string text = vcfText({"s1", "s2"}, {"2 30 . A . . . . GT 0/0 0/1"});
    const std::string path = writeVariantFile(dir, "refonly", text, Container::kBcf);
    const ReadOutcome read = readAll(path);
    ASSERT_TRUE(read.error);
    EXPECT_EQ(*read.error,
              "record 1 (2:30): the GT of sample 's2' (number 2) names allele 1, but the record has only its REF allele");
}

TEST(VariantRejectsBcf, GtTwiceNamesTheRecord) {
    // htslib encodes the second GT as a string field of the same key; read as
    // either one the two inputs would disagree, so neither is taken.
    TempDir dir;
    // The two GT fields differ for the second sample, 0/0 against 1/1, so taking either one would
    // give a definite but arbitrary call.
    const std::string text = vcfText({"s1", "s2"}, {"1 10 . A G . . . GT 0/1 1/1", "2 30 . A G . . . GT:GT 0/1:0/1 0/0:1/1"});
    const std::string path = writeVariantFile(dir, "twice", text, Container::kBcf);
    const ReadOutcome read = readAll(path);
    ASSERT_TRUE(read.error);
    EXPECT_EQ(read.records.size(), 1u);
    // The FORMAT text is not quoted here, unlike in the message for a text file, and no sample is
    // named because the fault is in the record as a whole.
    EXPECT_EQ(*read.error, "record 2 (2:30): FORMAT holds GT twice");
}

TEST(VariantRejectsBcf, GtNotOfAnIntegerTypeNamesTheRecord) {
    // htslib writes GT values of whatever type it is given; a float GT is
    // not a genotype.
    TempDir dir;
    // The file is built through htslib's own calls, because a GT that comes from VCF text is
    // encoded as integers.
    const std::string path = dir.file("float-gt.bcf");
    htsFile* out = hts_open(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    bcf_hdr_t* header = bcf_hdr_init("w");
    for (const char* line : {"##contig=<ID=1>", "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">"}) {
        ASSERT_EQ(bcf_hdr_append(header, line), 0);
    }
    ASSERT_EQ(bcf_hdr_add_sample(header, "s1"), 0);
    // Adding a null sample ends the list of samples and brings the header's internal tables up to
    // date, which the later calls depend on.
    ASSERT_EQ(bcf_hdr_add_sample(header, nullptr), 0);
    ASSERT_EQ(bcf_hdr_write(out, header), 0);
    bcf1_t* record = bcf_init();
    // The first contig of the header. The position below counts from 0, so 41 is the 42 of the
    // expected message.
    record->rid = 0;
    record->pos = 41;
    ASSERT_EQ(bcf_update_alleles_str(header, record, "A,G"), 0);
    // These are the numbers BCF uses for an unphased 0/1: (allele + 1) * 2 gives 2 and 4. Read
    // without a look at the type they would pass for a real call.
    const float calls[2] = {2, 4};
    // The count is of values over all samples, so two values for one sample make a field two wide.
    ASSERT_EQ(bcf_update_format_float(header, record, "GT", calls, 2), 0);
    ASSERT_EQ(bcf_write(out, header, record), 0);
    bcf_destroy(record);
    bcf_hdr_destroy(header);
    // Closing writes out what is still buffered, so it has to come before the file is read.
    ASSERT_EQ(hts_close(out), 0);
    const ReadOutcome read = readAll(path);
    ASSERT_TRUE(read.error);
    EXPECT_EQ(*read.error, "record 1 (1:42): the GT field is of float type, where genotypes are integers");
}

TEST(VariantRejectsHeader, MissingChromLine) {
    TempDir dir;
    const std::string path = dir.file("noheader.vcf");
    writeFile(path, "##fileformat=VCFv4.2\n##contig=<ID=1>\n");
    const VariantReaderResult opened = VariantReader::open(path);
    ASSERT_TRUE(opened.error);
    // On an error there is no reader, so a caller must look at the error before it uses the
    // pointer.
    EXPECT_FALSE(opened.reader);
    EXPECT_TRUE(startsWith(opened.error->message, "the VCF header is malformed")) << opened.error->message;
}

// The header is read within a bound before htslib parses it: a line of it
// longer than the bound, or all of it, is an error naming the file and the
// line, and nothing past the bound is held. A header of the bound exactly is
// read. The bound is made small here; the program's is 256 MB.
TEST(VariantRejectsHeader, LongerThanItsBound) {
    TempDir dir;
    const std::string text = vcfText({"s1", "s2"}, {"1 10 . A G . . . GT 0/1 1/1"});
    // The offset of the first record, which is also the length of the header with its last
    // newline: the largest header that a bound of this size lets through.
    const std::size_t headerBytes = text.find("\n1\t10") + 1;
    const std::size_t headerLines =
        static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(headerBytes), '\n'));
    // 5007 bytes without the newline, more than the bound of 4096 used below.
    const std::string longLine = "##note=" + std::string(5000, 'x');
    // The long line goes in second, because ##fileformat has to stay first.
    const std::string withLongLine = "##fileformat=VCFv4.2\n" + longLine + "\n" + text.substr(text.find('\n') + 1);
    const std::string unended = "##fileformat=VCFv4.2\n" + longLine;  // the file ends in the line
    const struct {
        const char* name;
        std::string text;
        std::size_t bound;
        std::string error;  // after "PATH: "; empty: read
    } cases[] = {
        {"the bound exactly", text, headerBytes, ""},
        {"a byte past it", text, headerBytes - 1,
         "line " + std::to_string(headerLines) + ": the header is longer than " + std::to_string(headerBytes - 1) + " bytes"},
        {"a line past it", withLongLine, 4096, "line 2: the header line is longer than 4096 bytes"},
        {"a line past it that never ends", unended, 4096, "line 2: the header line is longer than 4096 bytes"},
        {"a line of the bound in a header past it", withLongLine, longLine.size(),
         "line 2: the header is longer than " + std::to_string(longLine.size()) + " bytes"},
        {"a bound in MB", withLongLine, std::size_t{1} << 20, ""},
    };
    for (const Container container : {Container::kText, Container::kBgzip}) {
        for (const auto& c : cases) {
            // For plain text this is the very file written on the next line; for bgzip it is a
            // second file compressed from it. Both are replaced in each round.
            const std::string path = dir.file(std::string("h.vcf") + (container == Container::kBgzip ? ".gz" : ""));
            writeFile(dir.file("h.vcf"), c.text);
            if (container == Container::kBgzip) bgzipFile(dir.file("h.vcf"), path);
            VariantReaderOptions options;
            options.longestHeader = c.bound;
            const ReadOutcome read = readAll(path, options);
            const std::string what = std::string(c.name) + ", " + containerName(container);
            if (c.error.empty()) {
                EXPECT_FALSE(read.error) << what << ": " << *read.error;
                EXPECT_EQ(read.samples, (std::vector<std::string>{"s1", "s2"})) << what;
                EXPECT_EQ(read.records.size(), 1u) << what;
            } else {
                // An absent error becomes empty text, so a header wrongly accepted shows as a
                // mismatch and not as a read of an empty optional.
                EXPECT_EQ(read.error.value_or(""), c.error) << what;
            }
        }
    }
}

// A BCF's header is as long as its first bytes say: a length past the bound
// is refused before anything of that length is held.
TEST(VariantRejectsHeader, BcfLongerThanItsBound) {
    TempDir dir;
    const std::string path = writeVariantFile(dir, "h", vcfText({"s1"}, {"1 10 . A G . . . GT 0/1"}), Container::kBcf);
    // Opened as bgzip to get at the uncompressed bytes, since a BCF is a compressed stream and its
    // length field cannot be read from the raw file.
    BGZF* in = bgzf_open(path.c_str(), "r");
    ASSERT_NE(in, nullptr);
    // Five bytes of magic and version, then four of header length.
    std::array<unsigned char, 9> start{};
    ASSERT_EQ(bgzf_read(in, start.data(), start.size()), 9);
    ASSERT_EQ(bgzf_close(in), 0);
    // The length is little-endian. The top byte is widened before the shift, because as an int a
    // value of 128 or more shifted by 24 would not fit. Shifts bind tighter than "|", so no
    // brackets are needed.
    const std::size_t length = start[5] | start[6] << 8 | start[7] << 16 | std::size_t{start[8]} << 24;
    VariantReaderOptions options;
    // The bound is compared with the length field itself, without the nine bytes before it: a
    // bound equal to it is enough, and one less is refused.
    options.longestHeader = length;
    const ReadOutcome fits = readAll(path, options);
    EXPECT_FALSE(fits.error) << *fits.error;
    EXPECT_EQ(fits.records.size(), 1u);
    options.longestHeader = length - 1;
    EXPECT_EQ(readAll(path, options).error.value_or(""),
              "the BCF header is longer than " + std::to_string(length - 1) + " bytes (" + std::to_string(length) + " bytes)");
    // A length that claims 4 GB, in a file far shorter.
    std::string bytes = "BCF\2\2";
    // Four bytes of 255 read as 4294967295. Nothing follows them, so a reader that trusted the
    // number would set aside 4 GB for a file of nine bytes. The expected message also shows the
    // default bound, written in MB.
    bytes += std::string(4, '\xff');
    writeFile(dir.file("claims.raw"), bytes);
    bgzipFile(dir.file("claims.raw"), dir.file("claims.bcf"));
    EXPECT_EQ(readAll(dir.file("claims.bcf")).error.value_or(""), "the BCF header is longer than 256 MB (4294967295 bytes)");
}

// Header lines read as htslib reads them: Windows line ends and empty lines
// aside, a record before the #CHROM line refused.
TEST(VariantRejectsHeader, ReadAsHtslibReadsIt) {
    TempDir dir;
    std::string crlf = vcfText({"s1", "s2"}, {"1 10 . A G . . . GT 0/1 1/1"});
    // Each newline becomes two bytes, and the step of 2 moves past both. The first newline is at
    // 20, so the search goes on from 22; from 21 it would find the same newline again and never
    // end.
    for (std::size_t at = 0; (at = crlf.find('\n', at)) != std::string::npos; at += 2) crlf.replace(at, 1, "\r\n");
    writeFile(dir.file("crlf.vcf"), crlf);
    const ReadOutcome read = readAll(dir.file("crlf.vcf"));
    EXPECT_FALSE(read.error) << *read.error;
    // The last name would be "s2" with a carriage return if the line end were not stripped from
    // the #CHROM line.
    EXPECT_EQ(read.samples, (std::vector<std::string>{"s1", "s2"}));
    ASSERT_EQ(read.records.size(), 1u);
    const std::string text = vcfText({"s1"}, {"1 10 . A G . . . GT 0/1"});
    // The empty line stands between the first header line and the rest, where a reader might take
    // it for the end of the header.
    writeFile(dir.file("empty-line.vcf"), "##fileformat=VCFv4.2\n\n" + text.substr(text.find('\n') + 1));
    EXPECT_FALSE(readAll(dir.file("empty-line.vcf")).error);
    // The file goes from the first header line straight to a record, so the names of the samples
    // are never given.
    writeFile(dir.file("record-first.vcf"), "##fileformat=VCFv4.2\n" + tabbed("1 10 . A G . . . GT 0/1\n"));
    EXPECT_TRUE(startsWith(readAll(dir.file("record-first.vcf")).error.value_or(""), "the VCF header is malformed"));
}

TEST(VariantRejectsHeader, MissingFile) {
    TempDir dir;
    // An absent file is reported by open itself, and readAll is not needed to find it out.
    const VariantReaderResult opened = VariantReader::open(dir.file("absent.vcf"));
    ASSERT_TRUE(opened.error);
    EXPECT_TRUE(startsWith(opened.error->message, "cannot open")) << opened.error->message;
}

TEST(VariantRejectsHeader, OpenRefusesOtherFiles) {
    TempDir dir;
    // The file exists and can be read, so the refusal is about its format and has a message
    // different from that of a file that cannot be opened.
    writeFile(dir.file("sample.txt"), "title\n1 1\n5\npop A\n");
    const VariantReaderResult opened = VariantReader::open(dir.file("sample.txt"));
    ASSERT_TRUE(opened.error);
    EXPECT_EQ(opened.error->message, "not a VCF or BCF file");
}

TEST(VariantContainers, TextBgzipAndBcfGiveTheSameRecords) {
    TempDir dir;
    // Large enough for several bgzip blocks, so records also cross from one block to the next. The
    // text mixes haploid, triploid, phased and missing calls.
    const std::string text = manyRecords(600, 40);
    const ReadOutcome vcf = readAll(writeVariantFile(dir, "all", text, Container::kText));
    ASSERT_FALSE(vcf.error) << *vcf.error;
    ASSERT_EQ(vcf.records.size(), 600u);
    std::size_t byIndex = 0;
    // Counts the records read by index, each flag adding 0 or 1.
    for (const VariantRecord& r : vcf.records) byIndex += r.byIndex;
    // Of the six ALTs that manyRecords takes in turn, GA alone is neither a single base nor "*"
    // nor absent: one in six of 600 records.
    EXPECT_EQ(byIndex, 100u);  // the GA records
    for (const Container container : {Container::kBgzip, Container::kBcf}) {
        const ReadOutcome other = readAll(writeVariantFile(dir, "all", text, container));
        ASSERT_FALSE(other.error) << *other.error;
        EXPECT_EQ(other.samples, vcf.samples);
        expectSameRecords(vcf.records, other.records, containerName(container));
        VariantReaderOptions threaded;
        // Extra threads may change only the speed: the records must be equal and in the same order
        // as those of the plain text read without them.
        threaded.threads = 3;
        const ReadOutcome withThreads = readAll(writeVariantFile(dir, "all", text, container), threaded);
        ASSERT_FALSE(withThreads.error) << *withThreads.error;
        expectSameRecords(vcf.records, withThreads.records, containerName(container) + " with threads");
    }
}

// Reading is split in two: nextRaw takes records from the file one after another, and parse turns
// a raw record into its fields. The test holds that parse may run from several threads on one
// reader, as long as each call has its own raw and its own output record.
TEST(VariantContainers, ParseRunsOnSeveralRecordsAtOnce) {
    TempDir dir;
    const std::string text = manyRecords(300, 30);
    for (const Container container : {Container::kText, Container::kBcf}) {
        SCOPED_TRACE(containerName(container));
        const std::string path = writeVariantFile(dir, "par", text, container);
        const ReadOutcome serial = readAll(path);
        ASSERT_FALSE(serial.error);
        VariantReaderResult opened = VariantReader::open(path);
        ASSERT_FALSE(opened.error);
        std::vector<RawVariant> raws;
        RawVariant raw;
        while (opened.reader->nextRaw(raw)) raws.push_back(std::move(raw));
        // Sized before the threads start, so that no thread makes the vector grow. Each element is
        // written by one thread only.
        std::vector<VariantRecord> records(raws.size());
        std::vector<std::thread> threads;
        for (std::size_t t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                // Thread t takes records t, t + 4, t + 8 and so on, 75 of the 300 each.
                // Neighbouring records are thus parsed by different threads, and the result still
                // lands at its place in the file.
                for (std::size_t i = t; i < raws.size(); i += 4) EXPECT_FALSE(opened.reader->parse(raws[i], records[i]));
            });
        }
        // All threads must have ended before the records are compared, and before raws and records
        // go out of scope.
        for (std::thread& thread : threads) thread.join();
        expectSameRecords(serial.records, records, "parsed in parallel");
    }
}

// ---------------------------------------------------------------------------
// Truncated and corrupt bgzip

TEST(VariantTruncated, MissingEndOfFileMarker) {
    TempDir dir;
    const std::string path = writeVariantFile(dir, "cut", manyRecords(2000, 20), Container::kBgzip);
    std::string bytes = readFile(path);
    // The marker is a small empty block at the very end, so half the file lacks it wherever the
    // cut falls among the blocks.
    writeFile(path, bytes.substr(0, bytes.size() / 2));
    const ReadOutcome read = readAll(path);
    ASSERT_TRUE(read.error);
    // The message names no line: what is wrong is the end of the file, not a record.
    EXPECT_EQ(*read.error, "the file is truncated: its bgzip end-of-file marker is missing");
}

// The offset of the bgzip block after the one at `offset`.
std::size_t nextBlock(const std::string& bytes, std::size_t offset) {
    // The cast to unsigned char comes first, so that a byte of 128 or more does not turn into a
    // huge number.
    const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(bytes[offset + i])); };
    // Bytes 16 and 17 of a bgzip block hold its whole size less one, little-endian. In the
    // end-of-file marker they are 27 and 0, giving a block of 28 bytes. `offset` must be the start
    // of a block.
    return offset + (byte(16) | byte(17) << 8) + 1;
}

TEST(VariantTruncated, CorruptBlockInTheMiddle) {
    TempDir dir;
    const std::string path = writeVariantFile(dir, "bad", manyRecords(2000, 20), Container::kBgzip);
    std::string bytes = readFile(path);
    // The first two blocks stay intact. They hold the header and the first records, which the test
    // expects to be delivered.
    const std::size_t second = nextBlock(bytes, 0);
    const std::size_t third = nextBlock(bytes, second);
    ASSERT_LT(third + 100, bytes.size());
    // Forty bytes in is past the block's 18-byte header, so its size still reads correctly and the
    // damage is in the compressed data. The marker at the end is untouched, so this cannot be
    // taken for a file without it.
    for (std::size_t i = third + 40; i < third + 60; ++i) bytes[i] = static_cast<char>(~bytes[i]);
    writeFile(path, bytes);
    const ReadOutcome read = readAll(path);
    ASSERT_TRUE(read.error);
    // Records from the blocks before the damage are delivered, and then the reader fails. A caller
    // that ignored the error would take them for the whole file.
    EXPECT_GT(read.records.size(), 0u);
    EXPECT_TRUE(startsWith(*read.error, "line ")) << *read.error;
    EXPECT_NE(read.error->find("truncated or corrupt"), std::string::npos) << *read.error;
}

// ---------------------------------------------------------------------------
// Regions

struct Locus {
    std::string chrom;
    std::int64_t pos;
    // Lets gtest compare whole vectors of loci.
    bool operator==(const Locus&) const = default;
};

// gtest finds this by the type's namespace and prints a locus as 1:480 in a failure, where it
// would otherwise show raw bytes.
void PrintTo(const Locus& locus, std::ostream* out) { *out << locus.chrom << ":" << locus.pos; }

// For the tests where which records come matters and their calls do not.
std::vector<Locus> lociOf(const std::vector<VariantRecord>& records) {
    std::vector<Locus> loci;
    for (const VariantRecord& r : records) loci.push_back({r.chrom, r.pos});
    return loci;
}

class VariantRegions : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<std::string> records;
        for (int chrom = 1; chrom <= 3; ++chrom) {
            for (int k = 0; k < 60; ++k) {
                // Positions run from 100 to 2283 in steps of 37 on each of three chromosomes. 470
                // and 507 are the neighbours of the deletion added below.
                const int pos = 100 + 37 * k;
                records.push_back(std::to_string(chrom) + " " + std::to_string(pos) + " . C T . . . GT 0/1 " +
                                  (k % 2 ? "1/1" : "0/0"));
            }
        }
        // A deletion reaching from before 1:500 into it.
        records.insert(records.begin() + 11, "1 480 . CAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA C . . . GT 0/1 0/1");
        text_ = vcfText({"a", "b"}, records);
        // The reference is the plain text read whole, with no index and no regions, so the
        // expected records do not depend on the code being tested for regions.
        full_ = readAll(writeVariantFile(dir_, "full", text_, Container::kText)).records;
        // Three times 60 records and the deletion. A fatal failure here keeps the test's body from
        // running.
        ASSERT_EQ(full_.size(), 181u);
    }

    // The records of the full file for which `keep` holds.
    std::vector<VariantRecord> cut(const std::function<bool(const VariantRecord&)>& keep) const {
        std::vector<VariantRecord> out;
        // Keeps file order, which is also the order expected of the reader.
        std::copy_if(full_.begin(), full_.end(), std::back_inserter(out), keep);
        return out;
    }

    // Bgzip VCF with .tbi, bgzip VCF with .csi, BCF with .csi.
    std::vector<std::string> indexedFiles() {
        std::vector<std::string> paths;
        const std::string tbi = writeVariantFile(dir_, "tbi", text_, Container::kBgzip);
        // A shift of 0 asks htslib for a .tbi, and 14, as below, for a .csi. The checks are not
        // fatal ones because those cannot be used in a function that returns a value.
        EXPECT_EQ(tbx_index_build(tbi.c_str(), 0, &tbx_conf_vcf), 0);
        EXPECT_TRUE(std::filesystem::exists(tbi + ".tbi"));
        const std::string csi = writeVariantFile(dir_, "csi", text_, Container::kBgzip);
        EXPECT_EQ(tbx_index_build(csi.c_str(), 14, &tbx_conf_vcf), 0);
        EXPECT_TRUE(std::filesystem::exists(csi + ".csi"));
        const std::string bcf = writeVariantFile(dir_, "idx", text_, Container::kBcf);
        // A BCF is indexed by its own function and gets a .csi; the tabix call above is for text.
        EXPECT_EQ(bcf_index_build(bcf.c_str(), 14), 0);
        return {tbi, csi, bcf};
    }

    TempDir dir_;
    std::string text_;
    std::vector<VariantRecord> full_;
};

TEST_F(VariantRegions, RecordsInRegionsEqualTheCutByHand) {
    VariantReaderOptions options;
    // Out of order and overlapping: records come once, in file order.
    options.regions = {"3:1000-1200", "1:300-700", "1:650-900", "2:137", "2:138"};
    const std::vector<VariantRecord> expected = cut([](const VariantRecord& r) {
        // The deletion at 1:480 reaches into 1:300-700 like any record there.
        return (r.chrom == "1" && r.pos >= 300 && r.pos <= 900) || (r.chrom == "2" && r.pos == 137) ||
               (r.chrom == "3" && r.pos >= 1000 && r.pos <= 1200);
    });
    // Guards against a cut that is empty by mistake, which would make the comparison pass for
    // nothing. By hand it is 17 records on chromosome 1 with the deletion, 1 on 2 and 5 on 3: 23.
    ASSERT_GT(expected.size(), 10u);
    for (const std::string& path : indexedFiles()) {
        const ReadOutcome read = readAll(path, options);
        ASSERT_FALSE(read.error) << *read.error;
        expectSameRecords(expected, read.records, path);
    }
}

// A record is in the region that holds its POS, not in one it reaches into.
TEST_F(VariantRegions, RecordStartingBeforeARegionIsNotInIt) {
    VariantReaderOptions options;
    // An index query returns records that overlap a region, so the deletion is found for 500-520
    // and must then be dropped by its POS. What remains is 433, 470 and 507.
    options.regions = {"1:400-470", "1:500-520"};  // the deletion at 480 spans 480-524
    const std::vector<VariantRecord> expected = cut([](const VariantRecord& r) {
        return r.chrom == "1" && ((r.pos >= 400 && r.pos <= 470) || (r.pos >= 500 && r.pos <= 520));
    });
    // Checks the test's own cut: the deletion must be absent from what is expected before that is
    // used to judge the reader.
    ASSERT_TRUE(std::none_of(expected.begin(), expected.end(), [](const VariantRecord& r) { return r.pos == 480; }));
    for (const std::string& path : indexedFiles()) {
        const ReadOutcome read = readAll(path, options);
        ASSERT_FALSE(read.error) << *read.error;
        EXPECT_EQ(lociOf(read.records), lociOf(expected)) << path;
    }
}

// Adjacent regions cut a file into shards that hold each record once: the
// shards read one after the other give the whole file, wherever the cut
// falls against the deletion at 1:480 (before it, on its POS, inside it,
// just past it).
TEST_F(VariantRegions, AdjacentRegionsPartitionTheRecords) {
    // In the third cut the middle shard, 491-500, lies wholly inside the deletion and holds no POS
    // at all, so it must be empty. The last cut falls right after the deletion's last base, 524.
    const std::vector<std::vector<std::string>> cuts = {
        {"1:1-479", "1:480-1000000"},
        {"1:1-480", "1:481-1000000"},
        {"1:1-490", "1:491-500", "1:501-1000000"},
        {"1:1-524", "1:525-1000000"},
    };
    for (const std::string& path : indexedFiles()) {
        for (const std::vector<std::string>& shards : cuts) {
            std::vector<VariantRecord> joined;
            std::size_t holdingTheDeletion = 0;
            for (std::string shard : shards) {
                VariantReaderOptions options;
                options.regions = {shard};
                ReadOutcome read = readAll(path, options);
                ASSERT_FALSE(read.error) << *read.error;
                holdingTheDeletion += static_cast<std::size_t>(std::count_if(
                    read.records.begin(), read.records.end(), [](const VariantRecord& r) { return r.pos == 480; }));
                for (VariantRecord& r : read.records) joined.push_back(std::move(r));
            }
            // Adds the other chromosomes in header order, so that the joined list can be compared
            // with the whole file. X has no records and must add none.
            for (const std::string chrom : {"2", "3", "X"}) {
                VariantReaderOptions options;
                options.regions = {chrom};
                ReadOutcome read = readAll(path, options);
                ASSERT_FALSE(read.error) << *read.error;
                for (VariantRecord& r : read.records) joined.push_back(std::move(r));
            }
            // Counted apart from the comparison below, so that a failure says directly whether the
            // deletion was lost or came twice.
            EXPECT_EQ(holdingTheDeletion, 1u) << path << " cut at " << shards.front();
            // Compares order as well as content, so the shards must give the records in file order
            // without sorting.
            expectSameRecords(full_, joined, path + " cut at " + shards.front());
        }
    }
}

// A regions file named *.bed or *.bed.gz is BED, 0-based and half open;
// any other is 1-based and inclusive. The positions expected are those
// `bcftools view -R FILE --regions-overlap pos` selects from the same records.
struct BedCase {
    // Suffix of the test's name. The file name is a separate field because its ending decides how
    // the text is both written here and understood by the reader.
    const char* name;
    const char* fileName;
    const char* text;
    // In file order, whatever the order of the lines in the regions file. Empty means that the
    // file is valid and selects nothing.
    std::vector<Locus> selected;
};

class VariantBedRegions : public ::testing::TestWithParam<BedCase> {};

TEST_P(VariantBedRegions, SelectAsBcftools) {
    const BedCase& c = GetParam();
    TempDir dir;
    // Records lie on both sides of the limits that the cases use, such as 100 and 101 or 101955 to
    // 101957, so an interval read one base off selects a different set. The deletion at 101998 is
    // six bases long and so covers 102000, where another record starts.
    const std::string text = vcfText(
        {"a", "b"}, {"1 1 . A G . . . GT 0/1 1/1", "1 100 . A G . . . GT 0/1 1/1", "1 101 . A G . . . GT 0/1 1/1",
                     "1 101955 . A G . . . GT 0/1 0/0", "1 101956 . C T . . . GT 0/1 1/1", "1 101957 . G T . . . GT 0/1 1/1",
                     "1 101998 . GAAAAA G . . . GT 0/1 1/1", "1 102000 . C T . . . GT 0/1 1/1", "2 5 . C T . . . GT 0/1 1/1"});
    const std::string vcf = writeVariantFile(dir, "calls", text, Container::kBgzip);
    ASSERT_EQ(tbx_index_build(vcf.c_str(), 0, &tbx_conf_vcf), 0);
    const std::string bcf = writeVariantFile(dir, "calls", text, Container::kBcf);
    ASSERT_EQ(bcf_index_build(bcf.c_str(), 14), 0);
    VariantReaderOptions options;
    options.regionsFile = dir.file(c.fileName);
    const std::string_view name(c.fileName);
    // An int, because that is what gzwrite returns and what it is compared with.
    const int length = static_cast<int>(std::strlen(c.text));
    // Tested before the ending, since gzip.bed.gz ends in .gz as well and would otherwise be
    // written as bgzip.
    if (name.starts_with("gzip")) {  // gzip's own format, not bgzip's blocks
        gzFile out = gzopen(options.regionsFile.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(gzwrite(out, c.text, static_cast<unsigned>(length)), length);
        ASSERT_EQ(gzclose(out), Z_OK);
    } else if (name.ends_with(".gz")) {
        BGZF* out = bgzf_open(options.regionsFile.c_str(), "w");
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(bgzf_write(out, c.text, static_cast<std::size_t>(length)), length);
        ASSERT_EQ(bgzf_close(out), 0);
    } else {
        writeFile(options.regionsFile, c.text);
    }
    for (const std::string& path : {vcf, bcf}) {
        const ReadOutcome read = readAll(path, options);
        ASSERT_FALSE(read.error) << *read.error;
        EXPECT_EQ(lociOf(read.records), c.selected) << path;
    }
}

// A BED interval from b to e holds positions b + 1 to e. So 101955 to 101956 is the single base
// 101956, 0 to 1 is position 1, and equal ends are an empty interval and not an error. The same
// text in r.txt or r.txt.gz is taken as it stands and selects both 101955 and 101956. In a BED
// file comments and a track line are passed over, and fields after the third are ignored.
INSTANTIATE_TEST_SUITE_P(
    Cases, VariantBedRegions,
    ::testing::Values(
        BedCase{"OneBase", "r.bed", "1\t101955\t101956\n", {{"1", 101956}}},
        BedCase{"EmptyInterval", "r.bed", "1\t101955\t101955\n", {}}, BedCase{"FromZero", "r.bed", "1\t0\t1\n", {{"1", 1}}},
        BedCase{"Range", "r.bed", "1\t100\t101956\n", {{"1", 101}, {"1", 101955}, {"1", 101956}}},
        // The deletion at 101998 reaches 102000 but starts before it.
        BedCase{"DeletionBefore", "r.bed", "1\t101999\t102000\n", {{"1", 102000}}},
        BedCase{"CommentsAndOrder", "r.bed", "# c\n2\t0\t200000\n1\t101956\t101957\n", {{"1", 101957}, {"2", 5}}},
        BedCase{"TrackLineAndMoreFields", "r.bed", "track name=x\n1\t99\t101\tname\t0\t+\n", {{"1", 100}, {"1", 101}}},
        BedCase{"Bgzip", "r.bed.gz", "1\t101955\t101956\n", {{"1", 101956}}},
        BedCase{"Gzip", "gzip.bed.gz", "1\t101955\t101956\n1\t0\t1\n", {{"1", 1}, {"1", 101956}}},
        BedCase{"NotBedIsOneBased", "r.txt", "1\t101955\t101956\n", {{"1", 101955}, {"1", 101956}}},
        BedCase{"NotBedCompressed", "r.txt.gz", "1\t101955\t101956\n", {{"1", 101955}, {"1", 101956}}}),
    [](const ::testing::TestParamInfo<BedCase>& info) { return std::string(info.param.name); });

TEST_F(VariantRegions, WholeChromosomeAndRegionsFile) {
    const std::string regionsFile = dir_.file("regions.txt");
    // One file mixes tabs and spaces, a comment and an empty line, and its last line gives a
    // position without an end, which means that position alone.
    writeFile(regionsFile, "# chrom beg end\n3\t2000\t2300\n\n1 137\n");
    VariantReaderOptions options;
    // Regions from the options and from the file are joined, not one replaced by the other. The
    // result has 69 records: 60 on chromosome 2, 8 on 3 from 2024 to 2283, and 1:137, which comes
    // first because the file's order counts.
    options.regions = {"2"};
    options.regionsFile = regionsFile;
    const std::vector<VariantRecord> expected = cut([](const VariantRecord& r) {
        return r.chrom == "2" || (r.chrom == "3" && r.pos >= 2000 && r.pos <= 2300) || (r.chrom == "1" && r.pos == 137);
    });
    for (const std::string& path : indexedFiles()) {
        const ReadOutcome read = readAll(path, options);
        ASSERT_FALSE(read.error) << *read.error;
        expectSameRecords(expected, read.records, path);
    }
}

TEST_F(VariantRegions, ChromosomeWithoutRecordsIsEmpty) {
    VariantReaderOptions options;
    // X is declared in the header but has no records, so nothing is selected and there is no
    // error. A name that the header lacks is treated differently, with a note.
    options.regions = {"X:1-1000"};
    for (const std::string& path : indexedFiles()) {
        const ReadOutcome read = readAll(path, options);
        ASSERT_FALSE(read.error) << *read.error;
        EXPECT_TRUE(read.records.empty());
    }
}

struct BadRegionCase {
    // The regions may come from the options or from a file. A case fills in one of the two and
    // leaves the other empty.
    const char* name;
    std::vector<std::string> regions;
    const char* regionsFileText;  // nullptr: none
    const char* message;          // expected part
    // A default, so that just the BED cases need to name a file; the ending is what selects the
    // BED rules.
    const char* fileName = "regions.txt";
};

// VariantRegions is already a gtest Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class VariantRegionRejects : public VariantRegions, public ::testing::WithParamInterface<BadRegionCase> {};

TEST_P(VariantRegionRejects, ClearMessage) {
    const BadRegionCase& c = GetParam();
    VariantReaderOptions options;
    options.regions = c.regions;
    // A null pointer leaves regionsFile unset, which is different from giving an empty file.
    if (c.regionsFileText != nullptr) {
        options.regionsFile = dir_.file(c.fileName);
        writeFile(options.regionsFile, c.regionsFileText);
    }
    for (const std::string& path : indexedFiles()) {
        const ReadOutcome read = readAll(path, options);
        ASSERT_TRUE(read.error) << path;
        EXPECT_NE(read.error->find(c.message), std::string::npos) << *read.error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VariantRegionRejects,
    ::testing::Values(BadRegionCase{"EndBeforeBeginning", {"1:500-100"}, nullptr, "region '1:500-100' is not chr, chr:pos"},
                      BadRegionCase{"NotANumber", {"1:abc"}, nullptr, "region '1:abc' is not chr, chr:pos"},
                      BadRegionCase{"ZeroPosition", {"1:0-5"}, nullptr, "region '1:0-5' is not"},
                      BadRegionCase{"RegionsFileLine", {}, "1 100 200\n1 x 300\n", "line 2: a region is"},
                      BadRegionCase{"RegionsFileOneField", {}, "# c\n1\n", "line 2: a region is"},
                      BadRegionCase{"BedTwoFields", {}, "1\t0\t5\n1\t5\n", "line 2: a BED line is", "r.bed"},
                      BadRegionCase{"BedNotANumber", {}, "1\tx\t5\n", "line 1: a BED line is", "r.bed"},
                      BadRegionCase{"BedNegative", {}, "1\t-1\t5\n", "line 1: a BED line is", "r.bed"},
                      BadRegionCase{"BedCommas", {}, "1\t1,000\t2000\n", "line 1: a BED line is", "r.bed"},
                      BadRegionCase{"BedStartPastEnd", {}, "# h\n\n1\t10\t5\n", "line 3: a BED line is", "r.bed"}),
    [](const ::testing::TestParamInfo<BadRegionCase>& info) { return std::string(info.param.name); });

// A region on a chromosome the file does not have is a note, as a peer
// tool's warning: the other regions are read.
TEST_F(VariantRegions, AChromosomeTheFileLacksIsANote) {
    VariantReaderOptions options;
    // The end of the second region is far past the contig's declared length of 1000000, and that
    // is accepted. The first names a chromosome that the header does not declare.
    options.regions = {"7:1-100", "1:1-1000000000"};
    for (const std::string& path : indexedFiles()) {
        // Opened by hand, because readAll for a path returns no notes. The note is there as soon
        // as the file is open, before a record is read.
        VariantReaderResult opened = VariantReader::open(path, options);
        ASSERT_FALSE(opened.error) << opened.error->message;
        ASSERT_EQ(opened.reader->notes().size(), 1u) << path;
        EXPECT_NE(opened.reader->notes().front().find("chromosome '7' is not in "), std::string::npos)
            << opened.reader->notes().front();
        // The note must not stop the reading: the records of chromosome 1 still come, from the
        // reader already opened.
        const ReadOutcome read = readAll(*opened.reader);
        ASSERT_FALSE(read.error) << *read.error;
        EXPECT_FALSE(read.records.empty()) << path;
    }
}

TEST_F(VariantRegions, WithoutIndexIsAnError) {
    VariantReaderOptions options;
    // The region itself is valid and would hold records, so the missing index is what the error is
    // about.
    options.regions = {"1:100-200"};
    // The way out fits the container: tabix cannot index a BCF.
    const std::string bgzipped = writeVariantFile(dir_, "noindex", text_, Container::kBgzip);
    const ReadOutcome text = readAll(bgzipped, options);
    ASSERT_TRUE(text.error);
    // The message holds the path, so that the command can be copied as it stands.
    EXPECT_EQ(*text.error, "needs an index (.tbi or .csi) for regions: make one with `tabix -p vcf " + bgzipped +
                               "` or `bcftools index " + bgzipped + "`");
    const std::string bcf = writeVariantFile(dir_, "noindex", text_, Container::kBcf);
    const ReadOutcome binary = readAll(bcf, options);
    ASSERT_TRUE(binary.error);
    // Neither .tbi nor tabix is named for a BCF.
    EXPECT_EQ(*binary.error, "needs an index (.csi) for regions: make one with `bcftools index " + bcf + "`");
    // A plain VCF is sound, only not readable by regions: not called invalid.
    const std::string plain = writeVariantFile(dir_, "plain", text_, Container::kText);
    const ReadOutcome read = readAll(plain, options);
    ASSERT_TRUE(read.error);
    // Plain text cannot be searched by an index at all, so the message asks for another container
    // and does not suggest making an index for this file.
    EXPECT_EQ(*read.error, "is not bgzip-compressed: regions need a bgzip-compressed VCF or a BCF with an index (.tbi or .csi)");
}

}  // namespace
}  // namespace nuvex
