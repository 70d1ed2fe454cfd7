// BCF records read a stretch at a time in large reads: records of very
// different sizes (one larger than a read), stretches of any length, the
// program at several thread counts, and files cut or corrupted inside a
// record's lengths or its body.

#include <gtest/gtest.h>

#include <htslib/bgzf.h>
#include <htslib/hts.h>
#include <htslib/vcf.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "command_line_in_process.h"
#include "core/genotype_code.h"
#include "input/vcf/variant_reader.h"
#include "test_support.h"

namespace nuvex {
namespace {

using testing::PrintTo;

using nuvex::testing::cli;
using nuvex::testing::CliRun;
using nuvex::testing::readFile;
using nuvex::testing::TempDir;
using nuvex::testing::untimed;
using nuvex::testing::writeFile;

// The tests turn a generated VCF into a BCF, read it back through VariantReader in stretches of
// several sizes and thread counts, and run the whole program on it; the text file's records and
// outputs are the reference. The fixture also keeps the BCF's inflated bytes and the offsets of
// its records. The damage cases use those offsets to cut or overwrite a copy, compress it again,
// and check which record the error names and how many records came before it. Record numbers count
// from 1 and the offsets from 0, so record r starts at index r - 1.
constexpr std::size_t kSamples = 8;
constexpr std::size_t kRecords = 5000;
constexpr std::size_t kLargeRecord = 3001;  // its NOTE is longer than one read of the stream
constexpr std::size_t kLargeNote = std::size_t{5} << 20;

// Records of a few dozen bytes, every 97th of tens of KB, one of 5 MB; two
// populations of four samples, so that the program's chunks end inside the
// file and records cross their reads.
std::string unevenVcf() {
    std::string text =
        "##fileformat=VCFv4.2\n"
        "##contig=<ID=1,length=100000000>\n"
        "##INFO=<ID=NOTE,Number=1,Type=String,Description=\"Free text\">\n"
        "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
        "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT";
    for (std::size_t s = 0; s < kSamples; ++s) {
        text += "\ts";
        text += std::to_string(s + 1);
    }
    text += "\n";
    // No call uses allele 2, so the T of the records with two alternates is declared but never
    // carried. One entry in seven is a missing genotype.
    const char* const calls[] = {"0/0", "0/1", "1|1", "./.", "0/0", "1/0", "0|1"};
    // The seed is fixed and the unsigned arithmetic wraps modulo 2^32, so each run of the tests
    // builds the same file.
    std::uint32_t state = 7;
    for (std::size_t r = 1; r <= kRecords; ++r) {
        // The large record is tested first, so it keeps its size whatever its number. Record 97
        // gets 20000 + 37 * 97 = 23589 characters; the others get 0, 9, 18, 27 or 36, and a length
        // of 0 is written below as a missing INFO.
        const std::size_t note = r == kLargeRecord ? kLargeNote : r % 97 == 0 ? 20000 + 37 * r : r % 5 * 9;
        text += "1\t" + std::to_string(100 + 3 * r) + "\tid" + std::to_string(r) + "\tA\t" + (r % 3 == 0 ? "C,T" : "G") +
                "\t.\tPASS\t" + (note == 0 ? std::string(".") : "NOTE=" + std::string(note, 'a' + r % 26)) + "\tGT";
        for (std::size_t s = 0; s < kSamples; ++s) {
            state = state * 1103515245u + 12345u;
            text += '\t';
            // The high bits are used because the low bits of such a generator repeat after a short
            // period. The first state, 3429651764, gives 52332 after the shift, a multiple of 7,
            // so sample s1 of record 1 is 0/0.
            text += calls[(state >> 16) % 7];
        }
        text += "\n";
    }
    return text;
}

// Samples s1 to s4 go to PopA and s5 to s8 to PopB; the names must match those in the header that
// unevenVcf writes.
std::string popmap() {
    std::string text;
    for (std::size_t s = 0; s < kSamples; ++s) {
        text += 's';
        text += std::to_string(s + 1);
        text += s < kSamples / 2 ? "\tPopA\n" : "\tPopB\n";
    }
    return text;
}

// The bytes inside a bgzip file, and back.
std::string inflated(const std::string& path) {
    BGZF* in = bgzf_open(path.c_str(), "r");
    EXPECT_NE(in, nullptr);
    std::string bytes;
    std::array<char, 1 << 16> buffer{};
    ssize_t got = 0;
    while ((got = bgzf_read(in, buffer.data(), buffer.size())) > 0) bytes.append(buffer.data(), static_cast<std::size_t>(got));
    // bgzf_read returns 0 at the end of the data and a negative number on failure, so this tells a
    // complete read from a broken one.
    EXPECT_EQ(got, 0);
    bgzf_close(in);
    return bytes;
}

// The bytes are compressed anew, so a file made from damaged bytes is still whole as bgzip: only
// the BCF inside it is wrong.
void writeBgzip(const std::string& path, const std::string& bytes) {
    BGZF* out = bgzf_open(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(bgzf_write(out, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Closing writes out what is still buffered, so a failed write may show only here.
    ASSERT_EQ(bgzf_close(out), 0);
}

// The copy avoids an unaligned read, since records start at any offset. BCF stores its integers
// little-endian, so the value is right on a host of that order; four bytes must remain at the
// offset.
std::uint32_t word(const std::string& bytes, std::size_t at) {
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + at, 4);
    return value;
}

void setWord(std::string& bytes, std::size_t at, std::uint32_t value) { std::memcpy(bytes.data() + at, &value, 4); }

// Where each record of a BCF's inflated bytes starts (at its two lengths),
// and the end of the last.
std::vector<std::size_t> recordStarts(const std::string& bytes) {
    std::vector<std::size_t> starts;
    // Five bytes of magic and four of length come before the header text: a text of 300 bytes puts
    // the first record at 309.
    std::size_t at = 9 + word(bytes, 5);  // the magic, the header's length and text
    while (at + 8 <= bytes.size()) {
        starts.push_back(at);
        // The two lengths do not count their own eight bytes. The sum is made in std::size_t, so
        // two 32-bit lengths cannot wrap. A record at 309 with lengths 60 and 20 is followed by
        // one at 397.
        at += 8 + std::size_t{word(bytes, at)} + word(bytes, at + 4);
    }
    starts.push_back(at);
    return starts;
}

// The two vectors run in parallel, one number for each record. Records taken before an error stay,
// so a test can count how many were delivered.
struct Read {
    std::vector<VariantRecord> records;
    std::vector<std::int64_t> numbers;
    std::optional<std::string> error;
};

// Every record, `wanted` at a time (0: one by one through nextRaw).
Read readBcf(const std::string& path, std::size_t wanted, int threads) {
    Read read;
    VariantReaderOptions options;
    options.threads = threads;
    VariantReaderResult opened = VariantReader::open(path, options);
    if (opened.error) return {{}, {}, opened.error->message};
    VariantReader& reader = *opened.reader;
    // Takes the result of one parse: an error is kept and ends the caller's loop, otherwise the
    // record is moved out. The record comes by reference, so it is seen as the parse in the same
    // call left it.
    const auto take = [&](const std::optional<InputError>& error, VariantRecord& record, std::int64_t number) {
        if (error) {
            read.error = error->message;
            return false;
        }
        read.records.push_back(std::move(record));
        read.numbers.push_back(number);
        return true;
    };
    if (wanted == 0) {
        RawVariant raw;
        VariantRecord record;
        while (reader.nextRaw(raw) && take(reader.parse(raw, record), record, raw.lineNumber())) {}
    } else {
        EXPECT_TRUE(reader.readsBcfRecords());
        BcfRecords stretch;
        bool ok = true;
        while (ok && reader.nextBcfRecords(stretch, wanted)) {
            EXPECT_LE(stretch.count(), wanted);
            for (std::size_t i = 0; ok && i < stretch.count(); ++i) {
                VariantRecord record;
                ok = take(reader.parse(stretch, i, record), record, stretch.number(i));
            }
        }
    }
    // The loops end alike at the end of the file and on a failed read, and only the reader's own
    // error tells them apart. An error from parse came first and is kept.
    if (!read.error && reader.error()) read.error = reader.error()->message;
    return read;
}

struct Outputs {
    int status = 0;
    std::string report, pops, sites, err;
};

// Each run writes to the same three names in the directory, so the contents are read into the
// result before the next run replaces them. The title is the same for each input and cannot make
// two reports differ.
Outputs runProgram(const TempDir& dir, const std::string& input, unsigned threads) {
    const std::vector<std::string> args = {input,
                                           "--popmap",
                                           dir.file("map.txt"),
                                           "--threads",
                                           std::to_string(threads),
                                           "-q",
                                           "--title",
                                           "Uneven records",
                                           "-o",
                                           dir.file("report.txt"),
                                           "-t",
                                           dir.file("pops.tsv"),
                                           "-s",
                                           dir.file("sites.tsv")};
    const CliRun run = cli(args);
    Outputs outputs;
    outputs.status = run.status;
    outputs.err = run.err;
    // After a failure the tables stay empty here, as the files on disk could be those of an
    // earlier run.
    if (outputs.status != 0) return outputs;
    outputs.report = untimed(readFile(dir.file("report.txt")));
    outputs.pops = readFile(dir.file("pops.tsv"));
    outputs.sites = readFile(dir.file("sites.tsv"));
    return outputs;
}

// GoogleTest makes a new fixture for each test, so the files are built again for each one, damage
// cases included. The leading :: is needed because plain testing means nuvex::testing here.
class BcfStretches : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(dir_.file("uneven.vcf"), unevenVcf());
        writeFile(dir_.file("map.txt"), popmap());
        testing::rewriteVcf(dir_.file("uneven.vcf"), dir_.file("uneven.bcf"));
        bytes_ = inflated(dir_.file("uneven.bcf"));
        starts_ = recordStarts(bytes_);
    }

    TempDir dir_;
    std::string bytes_;                // the BCF inflated
    std::vector<std::size_t> starts_;  // where its records start
};

TEST_F(BcfStretches, TheFixtureHasARecordLargerThanARead) {
    // This must stop the test on failure, since the lines below index the offsets up to the large
    // record.
    ASSERT_EQ(starts_.size(), kRecords + 1);
    EXPECT_EQ(starts_.back(), bytes_.size());
    EXPECT_GT(starts_[kLargeRecord] - starts_[kLargeRecord - 1], std::size_t{4} << 20);
}

TEST_F(BcfStretches, AnyStretchGivesTheRecordsOfTheText) {
    // The text read by its own scanner is the reference.
    VariantReaderResult text = VariantReader::open(dir_.file("uneven.vcf"));
    ASSERT_FALSE(text.error);
    std::vector<VariantRecord> expected;
    RawVariant raw;
    for (VariantRecord record; text.reader->nextRaw(raw);) {
        ASSERT_FALSE(text.reader->parse(raw, record));
        expected.push_back(record);
    }
    ASSERT_EQ(expected.size(), kRecords);
    // 0 stands for the path through nextRaw. 5000 is no multiple of 3, 7, 64 or 2048, so those end
    // on a short stretch, and 100000 asks for more than the file holds.
    for (const std::size_t wanted : {0, 1, 2, 3, 7, 64, 2048, 100000}) {
        for (const int threads : {0, 3}) {
            SCOPED_TRACE("stretches of " + std::to_string(wanted) + ", threads " + std::to_string(threads));
            const Read read = readBcf(dir_.file("uneven.bcf"), wanted, threads);
            ASSERT_FALSE(read.error) << *read.error;
            ASSERT_EQ(read.records.size(), expected.size());
            for (std::size_t r = 0; r < expected.size(); ++r) {
                EXPECT_EQ(read.numbers[r], static_cast<std::int64_t>(r + 1));
                EXPECT_EQ(read.records[r].pos, expected[r].pos) << "record " << r + 1;
                EXPECT_EQ(read.records[r].id, expected[r].id) << "record " << r + 1;
                EXPECT_EQ(read.records[r].alt, expected[r].alt) << "record " << r + 1;
                EXPECT_EQ(read.records[r].symbols, expected[r].symbols) << "record " << r + 1;
            }
        }
    }
}

TEST_F(BcfStretches, TheProgramGivesTheTextsOutputsAtAnyThreads) {
    const Outputs expected = runProgram(dir_, dir_.file("uneven.vcf"), 1);
    ASSERT_EQ(expected.status, 0) << expected.err;
    // Guards the comparisons below: two reports without the populations could be equal and prove
    // nothing.
    ASSERT_NE(expected.report.find("PopA"), std::string::npos);
    for (const unsigned threads : {1u, 2u, 3u, 8u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        const Outputs got = runProgram(dir_, dir_.file("uneven.bcf"), threads);
        ASSERT_EQ(got.status, 0) << got.err;
        EXPECT_EQ(got.report, expected.report);
        EXPECT_EQ(got.pops, expected.pops);
        EXPECT_EQ(got.sites, expected.sites);
    }
}

// A damage done to the inflated bytes given the records' starts, and the
// record then reported (none: the file reads as its records before the cut).
struct DamageCase {
    const char* name;
    std::function<void(std::string& bytes, const std::vector<std::size_t>& starts)> damage;
    std::optional<std::size_t> failing;
    std::size_t recordsWhole;  // records read whole before the failing one, or in all
};

void cutAt(std::string& bytes, std::size_t at) { bytes.resize(at); }

// The number after each damage counts from 1: s[9] starts record 10, with 9 whole records before
// it. A shared block has 24 bytes of fixed fields, so 23 is just too short. The large record is
// cut 4195312 bytes in, still inside its note of 5242880. The cut at s[2500] falls on a boundary
// and leaves a shorter but valid file.
const DamageCase kDamage[] = {
    {"CutInsideTheFirstLengths", [](std::string& b, const auto& s) { cutAt(b, s[0] + 5); }, 1, 0},
    {"CutInsideTheLengths", [](std::string& b, const auto& s) { cutAt(b, s[9] + 3); }, 10, 9},
    {"CutBetweenTheLengths", [](std::string& b, const auto& s) { cutAt(b, s[9] + 4); }, 10, 9},
    {"CutInsideTheBody", [](std::string& b, const auto& s) { cutAt(b, s[2099] + 8 + 20); }, 2100, 2099},
    {"CutJustBeforeTheEnd", [](std::string& b, const auto& s) { cutAt(b, s[kRecords] - 1); }, kRecords, kRecords - 1},
    {"CutInsideTheLargeRecord",
     [](std::string& b, const auto& s) { cutAt(b, s[kLargeRecord - 1] + 8 + (std::size_t{4} << 20) + 1000); }, kLargeRecord,
     kLargeRecord - 1},
    {"SharedBlockShorterThanItsFixedFields", [](std::string& b, const auto& s) { setWord(b, s[40], 23); }, 41, 40},
    {"LengthClaimingGigabytes", [](std::string& b, const auto& s) { setWord(b, s[40] + 4, 0xfffffff0u); }, 41, 40},
    {"CutBetweenRecords", [](std::string& b, const auto& s) { cutAt(b, s[2500]); }, std::nullopt, 2500},
};

class BcfDamaged : public BcfStretches, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(BcfDamaged, NamesTheRecordWhateverTheStretchOrThreads) {
    const DamageCase& c = GetParam();
    std::string bytes = bytes_;
    c.damage(bytes, starts_);
    const std::string path = dir_.file("damaged.bcf");
    writeBgzip(path, bytes);
    const std::string what = c.failing ? "record " + std::to_string(*c.failing) + ": the BCF data is truncated or corrupt" : "";
    const std::string message = what;
    for (const std::size_t wanted : {0, 1, 4, 2048}) {
        for (const int threads : {0, 3}) {
            SCOPED_TRACE("stretches of " + std::to_string(wanted) + ", threads " + std::to_string(threads));
            const Read read = readBcf(path, wanted, threads);
            // A file that reads without error gives the empty text, so this also checks that the
            // cut between records is not reported.
            EXPECT_EQ(read.error.value_or(""), message);
            // Records one by one reach the failing one; a stretch is handed
            // on whole or not at all.
            if (wanted <= 1 || !c.failing) {
                EXPECT_EQ(read.records.size(), c.recordsWhole);
            } else {
                EXPECT_LE(read.records.size(), c.recordsWhole);
                // Only full stretches may come before the failing one. With record 10 damaged and
                // stretches of 4, the count may be 0, 4 or 8 but not 9, though record 9 is whole.
                EXPECT_EQ(read.records.size() % wanted, 0u);
            }
        }
    }
    for (const unsigned threads : {1u, 2u, 8u}) {
        SCOPED_TRACE("the program, threads " + std::to_string(threads));
        const Outputs got = runProgram(dir_, path, threads);
        if (c.failing) {
            EXPECT_EQ(got.status, 1);
            EXPECT_EQ(got.err, "nuvex: The file " + path + " is not a valid VCF file: " + what + "\n");
        } else {
            EXPECT_EQ(got.status, 0) << got.err;
            // The tabs make the whole ID column match. Record 2500 is the last before the cut, so
            // finding it but not 2501 shows that nothing was lost or added at the boundary.
            EXPECT_NE(got.sites.find("\tid2500\t"), std::string::npos);
            EXPECT_EQ(got.sites.find("\tid2501\t"), std::string::npos);
        }
    }
}

// The case names become part of the test names, so each must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BcfDamaged, ::testing::ValuesIn(kDamage),
                         [](const ::testing::TestParamInfo<DamageCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nuvex
