#pragma once
// Reads genotypes from VCF (plain, gzip or bgzip) and BCF through htslib.
//
// Reading runs in two steps so that parsing can be spread over threads:
// nextRaw() fetches the next record's bytes (serial: decompression, regions),
// parse() turns them into a VariantRecord and may run concurrently on
// different RawVariants. Neither VCF text nor BCF goes through htslib's
// full parser: a text line is scanned for its fixed columns and the GT
// subfield of each sample, a BCF record's bytes for its fixed fields and GT.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <htslib/kstring.h>

#include "input/site_order.h"
#include "input/vcf/regions.h"
#include "input/vcf/variant_record.h"

struct hFILE;
struct hts_tpool;
struct bcf_hdr_t;

namespace nuvex {

struct CallCounting;

// The most bytes of a header read before it is refused: any line of it, and
// all of it. A header is read whole before any record, so a file that never
// ends its header (or a line of it) must not take the machine's memory.
inline constexpr std::size_t kLongestHeader = std::size_t{256} << 20;

struct VariantReaderOptions {
    // A record is read when its POS is in a region: one that starts before
    // a region and reaches into it (a deletion) is not.
    std::vector<std::string> regions;  // "chr", "chr:pos" or "chr:beg-end", 1-based and inclusive
    // Lines "chr beg end" or "chr pos", 1-based and inclusive; in a file named
    // *.bed or *.bed.gz "chr start end", 0-based and half open; '#' comments.
    std::string regionsFile;
    int threads = 0;                     // htslib decompression threads; 0 = none
    hts_tpool* sharedThreads = nullptr;  // a pool to decompress on in place of `threads` of its own
    bool passOnly = false;               // keep only records whose FILTER is PASS or '.'
    // The records must come sorted as an index of the outputs needs them
    // (by position within each chromosome, each chromosome in one run): the
    // first that does not is an error naming it, as soon as it is read.
    // Records read through regions come in the index's order already.
    bool sortedSites = false;
    bool catchHtslib = true;                     // htslib's lines told as notes and errors (HtslibMessages), else silent
    std::size_t longestHeader = kLongestHeader;  // the tests make it small
};

// The bytes of one record, owned by the caller and reused from record to
// record. Move-only.
class RawVariant {
public:
    RawVariant();
    ~RawVariant();
    RawVariant(RawVariant&& other) noexcept;
    RawVariant& operator=(RawVariant&& other) noexcept;
    RawVariant(const RawVariant&) = delete;
    RawVariant& operator=(const RawVariant&) = delete;

    // Line of the file (VCF text read from the start), or the record's
    // number (BCF); 0 when reading regions, where lines are not counted.
    std::int64_t lineNumber() const { return lineNumber_; }

    // Bytes of the record: its VCF line, or its BCF data.
    std::size_t size() const { return line_.l; }
    // The bytes themselves, and of BCF those of its shared block.
    std::string_view bytes() const { return {line_.s != nullptr ? line_.s : "", line_.l}; }
    std::size_t sharedLength() const { return sharedLength_; }

private:
    friend class VariantReader;
    // VCF text: the line without its end. BCF: the record's shared block
    // (sharedLength_ bytes), then its individual block.
    kstring_t line_{0, 0, nullptr};
    std::size_t sharedLength_ = 0;
    std::int64_t lineNumber_ = 0;
};

// The records of a stretch of BCF read in one go: their bytes end to end in
// one buffer, each record a view into it. Reused from stretch to stretch,
// the buffer keeps its memory. Move-only.
class BcfRecords {
public:
    BcfRecords() = default;
    BcfRecords(BcfRecords&&) noexcept = default;
    BcfRecords& operator=(BcfRecords&&) noexcept = default;

    std::size_t count() const { return records_.size(); }
    // The record's number in the file, counted from 1.
    std::int64_t number(std::size_t i) const { return records_[i].number; }
    // The bytes of the buffer in use (records and what is read past them).
    std::size_t size() const { return size_; }
    // Record i's bytes (its shared block, then its individuals'), and the
    // length of its shared block.
    std::string_view bytes(std::size_t i) const {
        return {bytes_.get() + records_[i].offset, std::size_t{records_[i].shared} + records_[i].indiv};
    }
    std::uint32_t sharedLength(std::size_t i) const { return records_[i].shared; }

private:
    friend class VariantReader;
    struct Record {
        std::size_t offset;  // of the shared block, after the two lengths
        std::uint32_t shared, indiv;
        std::int64_t number;
    };
    void clear() {
        size_ = 0;
        records_.clear();
    }
    // Room for `more` bytes past those in use; false when out of memory.
    bool reserve(std::size_t more);

    std::unique_ptr<char[]> bytes_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
    std::vector<Record> records_;
};

class VariantReader;

struct VariantReaderResult {
    std::unique_ptr<VariantReader> reader;
    std::optional<InputError> error;
};

class VariantReader {
public:
    ~VariantReader();
    VariantReader(const VariantReader&) = delete;
    VariantReader& operator=(const VariantReader&) = delete;

    // Opens `path` ("-" = standard input) and reads its header. A file that
    // is not VCF or BCF is an error, which says what is wrong where but not
    // which file: the front end names it.
    static VariantReaderResult open(const std::string& path, const VariantReaderOptions& options = {});

    // The same on an open stream, which it takes over (closed even on
    // error). `name` is the title and names the file in notes; an index is looked up by
    // `indexPath`, none when it is empty (standard input).
    static VariantReaderResult open(hFILE* stream, const std::string& name, const std::string& indexPath,
                                    const VariantReaderOptions& options = {});

    const std::vector<std::string>& samples() const { return samples_; }
    const std::string& fileName() const { return name_; }
    // The header as htslib parsed it.
    const bcf_hdr_t* header() const;
    bool isBcf() const { return bcf_; }
    // The contigs the index beside a bgzipped VCF lists, in its order, and
    // the index's name in `index`; none for a BCF (its header declares
    // every contig it uses), a file not bgzipped, standard input, or an
    // index missing or unreadable.
    std::vector<std::string> indexedContigs(std::string& index) const;
    // What the user should hear about the regions (one naming a chromosome
    // the file does not have).
    const std::vector<std::string>& notes() const { return notes_; }

    // Reads the next record (in the regions, if any) into `raw`. False at the
    // end of the input or on an error, which error() then holds.
    bool nextRaw(RawVariant& raw);
    // True for a BCF read from its start (no regions): its records may be
    // read a stretch at a time by nextBcfRecords in place of nextRaw.
    bool readsBcfRecords() const { return bcf_ && !useRegions_; }
    // Reads up to `wanted` (at least 1) records into `out`, replacing what it
    // held. False when none was read: at the end of the input or on an
    // error, which error() then holds.
    bool nextBcfRecords(BcfRecords& out, std::size_t wanted);
    const std::optional<InputError>& error() const { return error_; }
    // The bytes of the file read so far (of a compressed one, its
    // compressed bytes), on the thread that calls nextRaw.
    std::uint64_t bytesTaken() const;

    // Turns a record into genotype symbols. Thread-safe: it may run on
    // several RawVariants at once (but not twice on the same one).
    std::optional<InputError> parse(const RawVariant& raw, VariantRecord& record) const;
    // The same, the calls of a BCF record of the common kind counted
    // straight into `counting` (record.counted then true, see bcf_record.h).
    std::optional<InputError> parse(const RawVariant& raw, VariantRecord& record, const CallCounting& counting) const;
    // The same for record i of a stretch of BCF.
    std::optional<InputError> parse(const BcfRecords& records, std::size_t i, VariantRecord& record) const;
    std::optional<InputError> parse(const BcfRecords& records, std::size_t i, VariantRecord& record,
                                    const CallCounting& counting) const;

private:
    struct Handles;

    VariantReader();
    std::optional<InputError> start(hFILE* stream, const VariantReaderOptions& options);
    std::optional<InputError> readHeader(std::size_t longest);
    std::optional<InputError> setUpRegions(const VariantReaderOptions& options);
    bool nextInRegions(RawVariant& raw);
    bool nextBcf(RawVariant& raw);
    bool failInRecord(std::int64_t number);
    bool compressedDataFailed() const;
    bool fail(std::string message);
    // False, with the error, when the record at `chrom`:`pos` (its line or
    // record `number`) goes back in the genome; see sortedSites.
    bool inOrder(std::string_view chrom, std::int64_t pos, std::int64_t number);
    std::optional<InputError> parseText(const RawVariant& raw, VariantRecord& record) const;
    std::optional<InputError> parseStretch(const BcfRecords& records, std::size_t i, VariantRecord& record,
                                           const CallCounting* counting) const;
    std::optional<InputError> parseBcf(std::string_view bytes, std::size_t sharedLength, std::int64_t number,
                                       VariantRecord& record, const CallCounting* counting) const;

    std::unique_ptr<Handles> handles_;
    std::string name_;
    std::string indexPath_;  // where the index is looked up; empty for standard input
    std::vector<std::string> samples_;
    bool bcf_ = false;
    bool passOnly_ = false;
    // sortedSites: the order of the records read so far.
    std::optional<SiteOrder> order_;
    std::vector<std::string> contigs_;  // BCF: contig names by number
    int gtId_ = -1;                     // BCF: dictionary id of GT
    int passId_ = -1;                   // BCF: dictionary id of PASS
    std::int64_t records_ = 0;
    std::uint64_t recordBytes_ = 0;  // BCF: the bytes of the records read so far, lengths included
    std::vector<char> carry_;        // BCF: bytes read past the last record handed on
    BcfRecords one_;                 // BCF: nextRaw's stretch of one record
    std::vector<RegionSpan> regions_;
    std::size_t regionIndex_ = 0;
    bool regionOpen_ = false;
    bool useRegions_ = false;
    std::optional<InputError> error_;
    std::vector<std::string> notes_;
};

}  // namespace nuvex
