/*
 * Turns short space-separated records into VCF text, writes that text as plain VCF, bgzip or BCF,
 * and reads a variant file back into one plain struct that a test can compare. The usual path is
 * vcfText or manyRecords, then writeVariantFile, then readAll, so the same records can reach the
 * reader through each container. The bgzip and BCF forms are made from a .vcf that is written
 * first and stays beside them in the directory. Helpers that return void may use gtest's fatal
 * assertions, which leave the helper but not the test that called it.
 */
#pragma once
// VCF fixtures shared by the tests of the VCF/BCF reader and of the
// detection of inputs: VCF text, the same in bgzip and BCF written by
// htslib, and every record of a file read.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include <htslib/bgzf.h>

#include "core/genotype_code.h"
#include "input/vcf/variant_reader.h"
#include "test_support.h"

namespace nuvex::testing {

inline const char* const kHeaderLines =
    "##fileformat=VCFv4.2\n"
    "##contig=<ID=1,length=1000000>\n"
    "##contig=<ID=2,length=1000000>\n"
    "##contig=<ID=3,length=1000000>\n"
    "##contig=<ID=X,length=1000000>\n"
    "##FILTER=<ID=PASS,Description=\"All filters passed\">\n"
    "##FILTER=<ID=q10,Description=\"Quality below 10\">\n"
    "##FILTER=<ID=s50,Description=\"Few samples\">\n"
    "##ALT=<ID=DEL,Description=\"Deletion\">\n"
    "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n"
    "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
    "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n";

// Spaces stand for tabs, to keep the records readable.
inline std::string tabbed(std::string line) {
    // Each space is replaced, so no field of a record passed through here can itself hold a space,
    // and two spaces in a row make an empty field.
    std::replace(line.begin(), line.end(), ' ', '\t');
    return line;
}

// Without samples the FORMAT column goes too, leaving the eight fixed columns. The records are not
// checked against the samples: a test can pass too few or too many columns on purpose.
inline std::string vcfText(const std::vector<std::string>& samples, const std::vector<std::string>& records) {
    std::string text = kHeaderLines;
    text += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO";
    if (!samples.empty()) text += "\tFORMAT";
    for (const std::string& s : samples) text += "\t" + s;
    text += "\n";
    for (const std::string& r : records) text += tabbed(r) + "\n";
    return text;
}

inline void bgzipFile(const std::string& from, const std::string& to) {
    const std::string bytes = readFile(from);
    BGZF* out = bgzf_open(to.c_str(), "w");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(bgzf_write(out, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Closing writes out the last block and the end-of-file marker, so the file is complete only
    // after this.
    ASSERT_EQ(bgzf_close(out), 0);
}

enum class Container { kText, kBgzip, kBcf };
inline constexpr Container kContainers[] = {Container::kText, Container::kBgzip, Container::kBcf};

inline std::string containerName(Container c) {
    return c == Container::kText ? "VCF" : c == Container::kBgzip ? "bgzip VCF" : "BCF";
}

// Writes `text` as `stem`.vcf and, as asked, its bgzip or BCF version; the
// path of the file asked for.
inline std::string writeVariantFile(const TempDir& dir, const std::string& stem, const std::string& text, Container container) {
    const std::string vcf = dir.file(stem + ".vcf");
    writeFile(vcf, text);
    if (container == Container::kText) return vcf;
    const std::string other = dir.file(stem + (container == Container::kBgzip ? ".vcf.gz" : ".bcf"));
    if (container == Container::kBgzip) {
        bgzipFile(vcf, other);
    } else {
        rewriteVcf(vcf, other);
    }
    return other;
}

// Holds what was read up to the end or to the first error; records read before an error are kept
// beside it.
struct ReadOutcome {
    std::vector<std::string> samples;
    std::vector<VariantRecord> records;
    std::optional<std::string> error;
};

inline ReadOutcome readAll(VariantReader& reader) {
    ReadOutcome out;
    out.samples = reader.samples();
    RawVariant raw;
    // False means either the end of the file or a failure, which is why reader.error() is asked
    // after the loop.
    while (reader.nextRaw(raw)) {
        VariantRecord record;
        if (std::optional<InputError> error = reader.parse(raw, record)) {
            out.error = error->message;
            return out;
        }
        out.records.push_back(std::move(record));
    }
    if (reader.error()) out.error = reader.error()->message;
    return out;
}

inline ReadOutcome readAll(const std::string& path, const VariantReaderOptions& options = {}) {
    VariantReaderResult opened = VariantReader::open(path, options);
    // A file that does not open looks like one that failed at once: an error, with no samples and
    // no records.
    if (opened.error) return ReadOutcome{{}, {}, opened.error->message};
    return readAll(*opened.reader);
}

// 0 stands for a missing call and passes through unchanged. The cast keeps a char above 127 from
// becoming a negative index.
inline std::uint8_t symbolOf(char symbol) { return symbol == 0 ? 0 : kSymbolIndexByByte[static_cast<unsigned char>(symbol)]; }

inline void expectSameRecords(const std::vector<VariantRecord>& a, const std::vector<VariantRecord>& b,
                              const std::string& what) {
    // Fatal, because the loop indexes b by the size of a.
    ASSERT_EQ(a.size(), b.size()) << what;
    for (std::size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(what + ", record " + std::to_string(i + 1));
        EXPECT_EQ(a[i].chrom, b[i].chrom);
        EXPECT_EQ(a[i].pos, b[i].pos);
        EXPECT_EQ(a[i].id, b[i].id);
        EXPECT_EQ(a[i].ref, b[i].ref);
        EXPECT_EQ(a[i].alt, b[i].alt);
        EXPECT_EQ(a[i].skipped, b[i].skipped);
        EXPECT_EQ(a[i].skipReason, b[i].skipReason);
        EXPECT_EQ(a[i].byIndex, b[i].byIndex);
        EXPECT_EQ(a[i].symbols, b[i].symbols);
        EXPECT_EQ(a[i].missingCalls, b[i].missingCalls);
    }
}

inline bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// A text of many records, enough for several bgzip blocks.
inline std::string manyRecords(std::size_t n, std::size_t nSamples) {
    std::vector<std::string> samples;
    for (std::size_t i = 0; i < nSamples; ++i) samples.push_back("ind" + std::to_string(i));
    std::vector<std::string> records;
    const char* const calls[] = {"0/0", "0/1", "1/1", "./.", "1|0", "0", "0/1/1", "1/2"};
    const char* const alts[] = {"G", "C,T", "*", "T,*", "GA", "."};
    // A fixed start makes the text the same on each run; the unsigned arithmetic below wraps, as
    // intended for such a generator.
    std::uint32_t state = 12345;
    for (std::size_t r = 0; r < n; ++r) {
        const char* alt = alts[r % 6];
        // Alleles are the commas plus two: "G" gives 2 and "C,T" gives 3, while "." means REF
        // alone, 1.
        const std::size_t nAlleles = std::string(alt) == "." ? 1 : std::count(alt, alt + std::strlen(alt), ',') + 2;
        // The chromosome rises with r, so the file is sorted: for n = 600, records 0-199 are on 1,
        // 200-399 on 2 and 400-599 on 3.
        std::string line = std::to_string(1 + r * 3 / n) + " " + std::to_string(100 + 10 * r) + " id" + std::to_string(r) +
                           " A " + alt + " . " + (r % 7 == 0 ? "q10" : "PASS") + " . GT";
        for (std::size_t s = 0; s < nSamples; ++s) {
            state = state * 1103515245u + 12345u;
            // The high bits are used because the low bits of such a generator repeat after a few
            // steps.
            std::string call = calls[(state >> 16) % 8];
            // Keep allele indices within the record's alleles.
            for (char& ch : call) {
                // With two alleles "1/2" becomes "1/0", and with REF alone "0/1/1" becomes
                // "0/0/0".
                if (ch >= '0' && ch <= '9' && static_cast<std::size_t>(ch - '0') >= nAlleles) ch = '0';
            }
            line += " " + call;
        }
        records.push_back(line);
    }
    return vcfText(samples, records);
}

}  // namespace nuvex::testing
