// The VCF/BCF reader's reading through an index: the regions looked up in
// it, and the records of each region read in turn (see variant_reader.h).

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <sys/stat.h>

#include "input/input_error.h"
#include "input/vcf/reader_handles.h"
#include "input/vcf/regions.h"
#include "input/vcf/vcf_line.h"

namespace nuvex {

namespace {

bool before(const timespec& a, const timespec& b) { return a.tv_sec != b.tv_sec ? a.tv_sec < b.tv_sec : a.tv_nsec < b.tv_nsec; }

// The index htslib reads for `path` (a .csi before a .tbi, as htslib looks
// for them) when it was last written before the file was: made for an older
// version of the file, its offsets may point anywhere in this one.
std::optional<std::string> olderIndex(const std::string& path, bool bcf) {
    struct stat data {};
    if (::stat(path.c_str(), &data) != 0) return std::nullopt;
    for (const char* suffix : {".csi", ".tbi"}) {
        if (bcf && std::string_view(suffix) == ".tbi") break;
        const std::string index = path + suffix;
        struct stat st {};
        if (::stat(index.c_str(), &st) != 0) continue;
        if (!before(st.st_mtim, data.st_mtim)) return std::nullopt;
        return index;
    }
    return std::nullopt;
}

// The extension of the index beside `path` that htslib would have read (a
// .csi before a .tbi; a BCF has only a .csi), when there is one: an index
// there that htslib could not load is damaged, not missing.
const char* indexBeside(const std::string& path, bool bcf) {
    for (const char* suffix : {".csi", ".tbi"}) {
        if (bcf && std::string_view(suffix) == ".tbi") break;
        struct stat st {};
        if (::stat((path + suffix).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return suffix;
    }
    return nullptr;
}

}  // namespace

std::vector<std::string> VariantReader::indexedContigs(std::string& index) const {
    const Handles& h = *handles_;
    std::vector<std::string> names;
    if (bcf_ || indexPath_.empty() || h.file->format.compression != bgzf) return names;
    const char* suffix = indexBeside(indexPath_, false);
    if (suffix == nullptr) return names;
    // The regions' index when it is loaded already; else loaded for this alone.
    struct TabixDeleter {
        void operator()(tbx_t* tabix) const { tbx_destroy(tabix); }
    };
    std::unique_ptr<tbx_t, TabixDeleter> loaded;
    const tbx_t* tabix = h.tabix;
    if (tabix == nullptr) {
        loaded.reset(tbx_index_load3(indexPath_.c_str(), nullptr, HTS_IDX_SILENT_FAIL));
        tabix = loaded.get();
    }
    if (tabix == nullptr) return names;
    int count = 0;
    const char** listed = tbx_seqnames(const_cast<tbx_t*>(tabix), &count);
    if (listed == nullptr) return names;
    for (int i = 0; i < count; ++i) names.emplace_back(listed[i]);
    std::free(static_cast<void*>(listed));
    index = printable(indexPath_ + suffix, 200);
    return names;
}

std::optional<InputError> VariantReader::setUpRegions(const VariantReaderOptions& options) {
    Handles& h = *handles_;
    const char* const kWant = ": regions need a bgzip-compressed VCF or a BCF with an index (.tbi or .csi)";
    // A plain or gzip-compressed VCF is sound; it only cannot be read by
    // regions.
    if (h.file->format.compression != bgzf) return soundFileError(std::string("is not bgzip-compressed") + kWant);
    if (indexPath_.empty()) {
        // Standard input: nothing to look an index up by.
    } else if (bcf_) {
        h.index = bcf_index_load3(indexPath_.c_str(), nullptr, HTS_IDX_SILENT_FAIL);
    } else {
        h.tabix = tbx_index_load3(indexPath_.c_str(), nullptr, HTS_IDX_SILENT_FAIL);
    }
    if (h.index == nullptr && h.tabix == nullptr) {
        if (indexPath_.empty()) return soundFileError("has no index (.tbi or .csi): regions need one");
        if (const char* suffix = indexBeside(indexPath_, bcf_)) {
            return malformed("(the input's index) cannot be read (is it damaged?): regions need it", "",
                             FileRole::indexOf(suffix));
        }
        // tabix indexes bgzipped text only; a BCF's index is a .csi.
        if (bcf_) return soundFileError("needs an index (.csi) for regions: make one with `bcftools index " + name_ + "`");
        return soundFileError("needs an index (.tbi or .csi) for regions: make one with `tabix -p vcf " + name_ +
                              "` or `bcftools index " + name_ + "`");
    }
    if (const std::optional<std::string> index = olderIndex(indexPath_, bcf_)) {
        notes_.push_back("note: " + name_ + ": the index " + printable(*index, 200) +
                         " is older than the file, so it may not match it: make it again (" +
                         (bcf_ ? "`bcftools index -f " : "`tabix -f -p vcf ") + name_ + "`)");
    }
    // The index's number of a chromosome; -1 if it has no records, -2 if the
    // file does not know it at all.
    const auto tidOf = [&](const std::string& chrom) {
        const int inHeader = bcf_hdr_name2id(h.header, chrom.c_str());
        const int inIndex = bcf_ ? inHeader : tbx_name2id(h.tabix, chrom.c_str());
        if (inIndex >= 0) return inIndex;
        return inHeader >= 0 ? -1 : -2;
    };
    std::vector<WantedRegion> wanted;
    const auto knows = [&](const std::string& chrom) { return tidOf(chrom) != -2; };
    if (std::optional<InputError> error = parseRegionTexts(options.regions, knows, wanted)) return error;
    if (!options.regionsFile.empty()) {
        if (std::optional<InputError> error = readRegionsFile(options.regionsFile, wanted)) return error;
    }
    std::vector<RegionSpan> spans;
    for (const auto& [region, where] : wanted) {
        const int tid = tidOf(region.chrom);
        if (tid == -2) {
            // A chromosome the file has no record of: nothing to read there.
            notes_.push_back(where + ": chromosome " + quoted(region.chrom) + " is not in " + name_ +
                             " or its index: nothing read there");
            continue;
        }
        if (tid == -1) continue;  // known, but without records
        spans.push_back({tid, region.beg - 1, region.end});
    }
    regions_ = inFileOrder(std::move(spans));
    regionIndex_ = 0;
    regionOpen_ = false;
    useRegions_ = true;
    return std::nullopt;
}

namespace {

// A BCF record as bcf_read leaves it (its fixed fields unpacked, the rest
// in two blocks) put back into the bytes of the file: 24 bytes of fixed
// fields and the shared block, then the individual block.
bool recordBytesOf(const bcf1_t& rec, kstring_t& out) {
    out.l = 0;
    const auto put32 = [&](std::uint32_t value) { return kputsn(reinterpret_cast<const char*>(&value), 4, &out) >= 0; };
    std::uint32_t qual = 0;
    std::memcpy(&qual, &rec.qual, 4);
    return put32(static_cast<std::uint32_t>(rec.rid)) && put32(static_cast<std::uint32_t>(rec.pos)) &&
           put32(static_cast<std::uint32_t>(rec.rlen)) && put32(qual) &&
           put32(rec.n_info | static_cast<std::uint32_t>(rec.n_allele) << 16) &&
           put32(rec.n_sample | static_cast<std::uint32_t>(rec.n_fmt) << 24) &&
           (rec.shared.l == 0 || kputsn(rec.shared.s, rec.shared.l, &out) >= 0) &&
           (rec.indiv.l == 0 || kputsn(rec.indiv.s, rec.indiv.l, &out) >= 0);
}

}  // namespace

bool VariantReader::nextInRegions(RawVariant& raw) {
    Handles& h = *handles_;
    if (bcf_ && h.record == nullptr) h.record = bcf_init();
    if (bcf_ && h.record == nullptr) return fail("out of memory");
    while (regionIndex_ < regions_.size()) {
        const RegionSpan& region = regions_[regionIndex_];
        if (!regionOpen_) {
            h.iterator = bcf_ ? bcf_itr_queryi(h.index, region.tid, region.beg, region.end)
                              : tbx_itr_queryi(h.tabix, region.tid, region.beg, region.end);
            if (h.iterator == nullptr) return fail("the index cannot be read for a region");
            regionOpen_ = true;
        }
        const int status =
            bcf_ ? bcf_itr_next(h.file, h.iterator, h.record) : tbx_itr_next(h.file, h.tabix, h.iterator, &raw.line_);
        if (status >= 0 && compressedDataFailed()) {
            return fail("the file cannot be read on in a region (truncated or corrupt data)");
        }
        if (status >= 0) {
            // A record belongs to the region holding its POS: the index
            // also hands on those that start before the region and reach
            // into it (a deletion), which belong to the region before, so
            // that adjacent regions never share a record.
            std::optional<std::int64_t> start;
            if (bcf_) {
                start = h.record->pos;
            } else if (const std::optional<std::int64_t> pos = vcfLinePos(std::string_view(raw.line_.s, raw.line_.l))) {
                start = *pos - 1;
            }
            if (start && *start < region.beg) continue;
            if (bcf_) {
                if (!recordBytesOf(*h.record, raw.line_)) return fail("out of memory");
                raw.sharedLength_ = 24 + h.record->shared.l;
            }
            raw.lineNumber_ = 0;
            ++records_;
            return true;
        }
        hts_itr_destroy(h.iterator);
        h.iterator = nullptr;
        regionOpen_ = false;
        if (status < -1) return fail("the file cannot be read on in a region (truncated or corrupt data)");
        ++regionIndex_;
    }
    return false;
}

}  // namespace nuvex
