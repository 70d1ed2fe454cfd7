#include "input/vcf/variant_reader.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <htslib/hts.h>
#include <htslib/tbx.h>
#include <htslib/thread_pool.h>
#include <htslib/vcf.h>

#include "input/htslib_messages.h"
#include "input/input_error.h"
#include "input/input_file.h"
#include "input/line_blocks.h"
#include "input/vcf/bcf_record.h"
#include "input/vcf/reader_handles.h"
#include "input/vcf/vcf_line.h"

namespace nuvex {

namespace {

std::string displayName(const std::string& path) { return path == "-" ? std::string("standard input") : path; }

// Decompressed blocks (64 KB each) a decompression thread may hold ready.
constexpr int kBlocksAheadPerThread = 16;

}  // namespace

// ---------------------------------------------------------------------------
// RawVariant

RawVariant::RawVariant() = default;

RawVariant::~RawVariant() { ks_free(&line_); }

RawVariant::RawVariant(RawVariant&& other) noexcept
    : line_(other.line_), sharedLength_(other.sharedLength_), lineNumber_(other.lineNumber_) {
    other.line_ = kstring_t{0, 0, nullptr};
}

RawVariant& RawVariant::operator=(RawVariant&& other) noexcept {
    if (this != &other) {
        std::swap(line_, other.line_);
        sharedLength_ = other.sharedLength_;
        lineNumber_ = other.lineNumber_;
    }
    return *this;
}

// ---------------------------------------------------------------------------
// VariantReader

VariantReader::VariantReader() : handles_(std::make_unique<Handles>()) {}

const bcf_hdr_t* VariantReader::header() const { return handles_->header; }
VariantReader::~VariantReader() = default;

VariantReaderResult VariantReader::open(const std::string& path, const VariantReaderOptions& options) {
    hFILE* stream = hopen(path.c_str(), "r");
    if (stream == nullptr) {
        return {nullptr, variantError(std::string("cannot open: ") + std::strerror(errno))};
    }
    return open(stream, displayName(path), path == "-" ? std::string() : path, options);
}

VariantReaderResult VariantReader::open(hFILE* stream, const std::string& name, const std::string& indexPath,
                                        const VariantReaderOptions& options) {
    std::unique_ptr<VariantReader> reader(new VariantReader());
    reader->name_ = name;
    reader->indexPath_ = indexPath;
    // What htslib says while the file, its header and its index are opened
    // becomes part of the error, or notes.
    std::optional<HtslibMessages> htslib;
    if (options.catchHtslib) htslib.emplace();
    std::optional<InputError> error = reader->start(stream, options);
    const std::vector<HtslibLine> said = htslib ? htslib->finish() : std::vector<HtslibLine>{};
    if (error) {
        error->message = withHtslibErrors(std::move(error->message), said);
        return {nullptr, std::move(error)};
    }
    for (const HtslibLine& line : said) {
        // The reader tells an index older than the file itself, with how to mend it.
        if (line.text.find("The index file is older than the data file") != std::string::npos) continue;
        reader->notes_.push_back("note: " + name + ": " + htslibLineInWords(line));
    }
    return {std::move(reader), std::nullopt};
}

namespace {

// htslib refuses a header that names a sample twice, in a line of its own;
// the file (when it has a name to open again) is looked at for the #CHROM
// line, so that the message can name the sample.
std::optional<std::string> sampleNamedTwice(const std::string& path) {
    if (path.empty()) return std::nullopt;
    htsFile* file = hts_open(path.c_str(), "r");
    if (file == nullptr) return std::nullopt;
    std::optional<std::string> found;
    if (file->format.format == vcf) {
        kstring_t line{0, 0, nullptr};
        while (hts_getline(file, '\n', &line) >= 0 && line.l > 0 && line.s[0] == '#') {
            if (std::string_view(line.s, line.l).substr(0, 6) != "#CHROM") continue;
            std::unordered_map<std::string_view, std::size_t> columnOf;
            std::string_view rest(line.s, line.l);
            for (std::size_t column = 1; !rest.empty() && !found; ++column) {
                const std::size_t tab = std::min(rest.find('\t'), rest.size());
                const std::string_view field = rest.substr(0, tab);
                rest.remove_prefix(std::min(tab + 1, rest.size()));
                if (column < 10) continue;
                const auto [first, isNew] = columnOf.emplace(field, column);
                if (!isNew) {
                    found = "sample " + quoted(field) + " is named twice in the #CHROM line (columns " +
                            std::to_string(first->second) + " and " + std::to_string(column) + ")";
                }
            }
            break;
        }
        std::free(line.s);
    }
    hts_close(file);
    return found;
}

}  // namespace

std::optional<InputError> VariantReader::start(hFILE* stream, const VariantReaderOptions& options) {
    passOnly_ = options.passOnly;
    htsFormat format{};
    if (hts_detect_format2(stream, nullptr, &format) < 0) {
        hclose_abruptly(stream);
        return variantError("cannot read the start of the file");
    }
    if (format.category != variant_data || (format.format != vcf && format.format != bcf)) {
        hclose_abruptly(stream);
        return variantError("not a VCF or BCF file");
    }
    // hts_hopen takes the stream over only when it succeeds. htslib looks
    // for an index under the name it is given: the path, or "-".
    htsFile* file = hts_hopen(stream, indexPath_.empty() ? "-" : indexPath_.c_str(), "r");
    if (file == nullptr) {
        hclose_abruptly(stream);
        return variantError("cannot open as VCF or BCF");
    }
    handles_->file = file;
    bcf_ = file->format.format == bcf;
    if (options.sortedSites) order_.emplace(bcf_ ? "record" : "line", "bcftools sort");
    if (file->format.compression == bgzf && bgzf_check_EOF(file->fp.bgzf) == 0) {
        return variantError("the file is truncated: its bgzip end-of-file marker is missing");
    }
    // Decompression runs ahead of the reads by kBlocksAheadPerThread blocks
    // a thread: the records are read a chunk at a time (a few MB, dozens of
    // blocks at once) and then not for a while, and htslib's own queue (two
    // blocks a thread) would leave the fetch waiting on each chunk's blocks.
    if (file->format.compression == bgzf && options.sharedThreads != nullptr) {
        htsThreadPool pool{options.sharedThreads, kBlocksAheadPerThread * hts_tpool_size(options.sharedThreads)};
        if (hts_set_thread_pool(file, &pool) < 0) return variantError("cannot decompress on the shared threads");
    } else if (file->format.compression == bgzf && options.threads > 0) {
        handles_->pool = hts_tpool_init(options.threads);
        htsThreadPool pool{handles_->pool, kBlocksAheadPerThread * options.threads};
        if (handles_->pool == nullptr || hts_set_thread_pool(file, &pool) < 0) {
            return variantError("cannot start " + std::to_string(options.threads) + " decompression threads");
        }
    }
    if (std::optional<InputError> error = readHeader(options.longestHeader)) return error;
    if (handles_->header == nullptr) {
        if (std::optional<std::string> twice = sampleNamedTwice(indexPath_)) return variantError(*twice);
        return variantError("the " + std::string(bcf_ ? "BCF" : "VCF") +
                            " header is malformed or incomplete (it must end with the #CHROM line)");
    }
    const bcf_hdr_t* header = handles_->header;
    const int nSamples = bcf_hdr_nsamples(header);
    samples_.reserve(static_cast<std::size_t>(nSamples));
    for (int i = 0; i < nSamples; ++i) samples_.emplace_back(header->samples[i]);
    for (int i = 0; i < header->n[BCF_DT_CTG]; ++i) {
        const char* contig = header->id[BCF_DT_CTG][i].key;
        contigs_.emplace_back(contig == nullptr ? "" : contig);
    }
    gtId_ = bcf_hdr_id2int(header, BCF_DT_ID, "GT");
    passId_ = bcf_hdr_id2int(header, BCF_DT_ID, "PASS");
    if (!options.regions.empty() || !options.regionsFile.empty()) return setUpRegions(options);
    return std::nullopt;
}

namespace {

// A bound in words: "256 MB", or bytes where it is not a whole number of MB.
std::string sizeInWords(std::size_t bytes) {
    constexpr std::size_t kMb = std::size_t{1} << 20;
    return bytes % kMb == 0 && bytes != 0 ? std::to_string(bytes / kMb) + " MB" : std::to_string(bytes) + " bytes";
}

}  // namespace

// The header read as htslib's bcf_hdr_read would (then parsed by htslib),
// but within `longest` bytes: a VCF's lines up to the #CHROM line, a BCF's
// text after its magic and length. A header htslib cannot parse leaves
// handles_->header null.
std::optional<InputError> VariantReader::readHeader(std::size_t longest) {
    Handles& h = *handles_;
    std::string text;
    if (bcf_) {
        BGZF* const stream = h.file->fp.bgzf;
        std::array<unsigned char, 9> start{};  // "BCF\2\2", then the text's length
        if (bgzf_read(stream, start.data(), start.size()) != static_cast<ssize_t>(start.size()) ||
            std::memcmp(start.data(), "BCF\2\2", 5) != 0) {
            return std::nullopt;
        }
        const std::size_t length =
            std::size_t{start[5]} | std::size_t{start[6]} << 8 | std::size_t{start[7]} << 16 | std::size_t{start[8]} << 24;
        if (length > longest) {
            return variantError("the BCF header is longer than " + sizeInWords(longest) + " (" + std::to_string(length) +
                                " bytes)");
        }
        text.resize(length);
        if (bgzf_read(stream, text.data(), length) != static_cast<ssize_t>(length)) return std::nullopt;
    } else {
        if (h.file->format.compression == no_compression) {
            h.lines.emplace(h.file->fp.hfile);
        } else {
            h.lines.emplace(h.file->fp.bgzf);
        }
        h.lines->setLongestLine(longest);
        std::string_view line;
        bool ended = false;
        while (!ended && h.lines->next(line)) {
            ++h.lineNumber;
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.empty()) continue;
            if (line.front() != '#') return std::nullopt;  // a record before the #CHROM line
            if (text.size() + line.size() + 1 > longest) {
                return variantError("line " + std::to_string(h.lineNumber) + ": the header is longer than " +
                                    sizeInWords(longest));
            }
            text.append(line);
            text += '\n';
            ended = line.size() < 2 || line[1] != '#';
        }
        if (h.lines->tooLong()) {
            return variantError("line " + std::to_string(h.lineNumber + 1) + ": the header line is longer than " +
                                sizeInWords(longest));
        }
        if (!ended && (h.lines->failed() || compressedDataFailed())) {
            return variantError("line " + std::to_string(h.lineNumber + 1) +
                                ": the header cannot be read on (the compressed data is truncated or corrupt)");
        }
        if (!ended) return std::nullopt;
        h.lines->setLongestLine(std::numeric_limits<std::size_t>::max());
    }
    h.header = bcf_hdr_init("r");
    if (h.header == nullptr) return variantError("out of memory");
    if (bcf_hdr_parse(h.header, text.data()) < 0) {
        bcf_hdr_destroy(h.header);
        h.header = nullptr;
    }
    return std::nullopt;
}

bool VariantReader::fail(std::string message) {
    error_ = variantError(std::move(message));
    return false;
}

std::uint64_t VariantReader::bytesTaken() const {
    const htsFile* file = handles_->file;
    if (handles_->lines) return handles_->lines->bytesTaken();
    return file->format.compression == no_compression ? bytesTakenBy(file->fp.hfile) : bytesTakenBy(file->fp.bgzf);
}

bool VariantReader::nextRaw(RawVariant& raw) {
    if (error_) return false;
    if (useRegions_) return nextInRegions(raw);
    Handles& h = *handles_;
    if (bcf_) return nextBcf(raw);
    std::string_view line;
    while (true) {
        // The lines before a block that fails to decompress are handed on
        // first; the part of a line read before it never is.
        if (!h.lines->next(line)) {
            if (!h.lines->failed() && !compressedDataFailed()) return false;
            return fail("line " + std::to_string(h.lineNumber + 1) +
                        ": the file cannot be read on (the compressed data is truncated or corrupt)");
        }
        ++h.lineNumber;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // a CRLF line end
        // An empty line holds nothing; a file may end with one.
        if (line.empty()) continue;
        raw.line_.l = 0;
        if (kputsn(line.data(), line.size(), &raw.line_) < 0) return fail("out of memory");
        raw.lineNumber_ = h.lineNumber;
        if (order_) {
            // A line without a valid POS is told by its parse.
            const std::string_view chrom = line.substr(0, std::min(line.find('\t'), line.size()));
            const std::optional<std::int64_t> pos = vcfLinePos(line);
            if (pos && !inOrder(chrom, *pos, h.lineNumber)) return false;
        }
        return true;
    }
}

bool VariantReader::inOrder(std::string_view chrom, std::int64_t pos, std::int64_t number) {
    if (order_->take(chrom, pos, number)) return true;
    error_ = soundFileError(order_->fault());
    return false;
}

bool BcfRecords::reserve(std::size_t more) {
    if (capacity_ - size_ >= more) return true;
    // Grows by what is asked for and by doubling what is there: the bytes
    // read, never the lengths a record claims.
    const std::size_t capacity = std::max(size_ + more, 2 * capacity_);
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[capacity]);
    if (!bytes) return false;
    if (size_ != 0) std::memcpy(bytes.get(), bytes_.get(), size_);
    bytes_ = std::move(bytes);
    capacity_ = capacity;
    return true;
}

bool VariantReader::failInRecord(std::int64_t number) {
    return fail("record " + std::to_string(number) + ": the BCF data is truncated or corrupt");
}

namespace {

// The most bytes asked of the decompressed stream at once.
constexpr std::size_t kLargestRead = std::size_t{4} << 20;

}  // namespace

// Records read straight from the decompressed stream in large reads into one
// buffer, each found by its two lengths, with no unpacking (the parse checks
// them). What a read brings past the last record wanted is carried to the
// next stretch. Each read asks for the rest of the record it is in, or for
// the records still wanted at the mean size of those so far, within
// kLargestRead: a corrupt length runs into the end of the file before the
// buffer grows past the bytes that arrived.
bool VariantReader::nextBcfRecords(BcfRecords& out, std::size_t wanted) {
    out.clear();
    wanted = std::max<std::size_t>(wanted, 1);
    if (error_) return false;
    BGZF* const stream = handles_->file->fp.bgzf;
    if (!out.reserve(std::max(carry_.size(), std::size_t{1}))) return fail("out of memory");
    if (!carry_.empty()) std::memcpy(out.bytes_.get(), carry_.data(), carry_.size());
    out.size_ = carry_.size();
    carry_.clear();
    std::size_t at = 0;  // where the next record starts
    while (out.records_.size() < wanted) {
        const std::size_t have = out.size_ - at;
        std::size_t need = 8;
        if (have >= 8) {
            std::array<std::uint32_t, 2> lengths{};
            std::memcpy(lengths.data(), out.bytes_.get() + at, sizeof lengths);
            if (lengths[0] < 24) return failInRecord(records_ + 1);
            need += std::size_t{lengths[0]} + lengths[1];
            if (have >= need) {
                if (order_) {
                    // The record's CHROM and POS (0-based) lead its shared block;
                    // one naming no contig is told by its parse.
                    std::array<std::int32_t, 2> place{};
                    std::memcpy(place.data(), out.bytes_.get() + at + 8, sizeof place);
                    if (place[0] >= 0 && static_cast<std::size_t>(place[0]) < contigs_.size() &&
                        !inOrder(contigs_[static_cast<std::size_t>(place[0])], std::int64_t{place[1]} + 1, records_ + 1)) {
                        return false;
                    }
                }
                out.records_.push_back({at + 8, lengths[0], lengths[1], ++records_});
                recordBytes_ += need;
                at += need;
                continue;
            }
        }
        const std::size_t remaining = wanted - out.records_.size();
        const std::size_t mean = records_ == 0 ? need : static_cast<std::size_t>(recordBytes_ / records_);
        const std::size_t ahead = remaining > kLargestRead / std::max<std::size_t>(mean, 1) ? kLargestRead : remaining * mean;
        const std::size_t ask = std::min(kLargestRead, std::max(need - have, ahead > have ? ahead - have : 0));
        if (!out.reserve(ask)) return fail("out of memory");
        const ssize_t got = bgzf_read(stream, out.bytes_.get() + out.size_, ask);
        if (got < 0) return failInRecord(records_ + 1);
        out.size_ += static_cast<std::size_t>(got);
        if (got == 0) {
            if (have != 0) return failInRecord(records_ + 1);
            break;  // the end of the file, between records
        }
    }
    carry_.assign(out.bytes_.get() + at, out.bytes_.get() + out.size_);
    out.size_ = at;
    return !out.records_.empty();
}

// One record as a stretch of one, copied out.
bool VariantReader::nextBcf(RawVariant& raw) {
    if (!nextBcfRecords(one_, 1)) return false;
    const BcfRecords::Record& record = one_.records_.front();
    raw.line_.l = 0;
    if (kputsn(one_.bytes_.get() + record.offset, std::size_t{record.shared} + record.indiv, &raw.line_) < 0) {
        return fail("out of memory");
    }
    raw.sharedLength_ = record.shared;
    raw.lineNumber_ = record.number;
    return true;
}

bool VariantReader::compressedDataFailed() const {
    const htsFile* file = handles_->file;
    return !bcf_ && file->format.compression != no_compression && file->fp.bgzf->errcode != 0;
}

namespace {

std::string_view bytesOf(const kstring_t& text) { return {text.s == nullptr ? "" : text.s, text.l}; }

}  // namespace

std::optional<InputError> VariantReader::parse(const RawVariant& raw, VariantRecord& record) const {
    return bcf_ ? parseBcf(bytesOf(raw.line_), raw.sharedLength_, raw.lineNumber_, record, nullptr) : parseText(raw, record);
}

std::optional<InputError> VariantReader::parse(const RawVariant& raw, VariantRecord& record,
                                               const CallCounting& counting) const {
    return bcf_ ? parseBcf(bytesOf(raw.line_), raw.sharedLength_, raw.lineNumber_, record, &counting) : parseText(raw, record);
}

std::optional<InputError> VariantReader::parse(const BcfRecords& records, std::size_t i, VariantRecord& record) const {
    return parseStretch(records, i, record, nullptr);
}

std::optional<InputError> VariantReader::parse(const BcfRecords& records, std::size_t i, VariantRecord& record,
                                               const CallCounting& counting) const {
    return parseStretch(records, i, record, &counting);
}

std::optional<InputError> VariantReader::parseStretch(const BcfRecords& records, std::size_t i, VariantRecord& record,
                                                      const CallCounting* counting) const {
    const BcfRecords::Record& at = records.records_[i];
    return parseBcf({records.bytes_.get() + at.offset, std::size_t{at.shared} + at.indiv}, at.shared, at.number, record,
                    counting);
}

std::optional<InputError> VariantReader::parseText(const RawVariant& raw, VariantRecord& record) const {
    const VcfLineContext context{samples_, raw.lineNumber_, passOnly_};
    return parseVcfLine(bytesOf(raw.line_), context, record);
}

std::optional<InputError> VariantReader::parseBcf(std::string_view bytes, std::size_t sharedLength, std::int64_t number,
                                                  VariantRecord& record, const CallCounting* counting) const {
    const BcfRecordContext context{samples_, contigs_, gtId_, passId_, number, passOnly_, counting};
    return parseBcfRecord({bytes.substr(0, sharedLength), bytes.substr(sharedLength)}, context, record);
}

}  // namespace nuvex
