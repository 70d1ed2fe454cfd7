/*
 * Makes VCF and BCF files one of the program's input formats and turns their records into genotype
 * counts per population. The format's table entry leads to openVcf, which builds a VcfSource
 * around a reader. VcfSource::open must run before records are fetched, since it places the
 * samples in populations, and both chunk size and counting depend on that. fetch then gathers
 * undecoded records into a chunk, and decode parses the chunk, counts its genotypes into a block
 * and adds to running totals that notesLedBy reports.
 */
#include "input/vcf/vcf_source.h"

#include <mutex>

#include <htslib/hts.h>

#include "input/tally_basis.h"
#include "input/variant_chunk.h"
#include "input/vcf/allele_code.h"
#include "input/vcf/bcf_record.h"

namespace nuvex {

namespace {

// raws is sized for a full chunk, so only its first `count` entries hold records.
struct RawChunk : SourceChunk {
    std::vector<RawVariant> raws;
    std::size_t count = 0;
};

// A stretch of BCF whose buffer goes back to the source's spares when the
// chunk is done with, on whichever thread that is.
struct BcfChunk : SourceChunk {
    BcfChunk(BcfRecords taken, std::shared_ptr<VcfSource::SpareRecords> home)
        : records(std::move(taken)), spares(std::move(home)) {}
    ~BcfChunk() override { spares->give(std::move(records)); }
    // With a copy, two destructors would each hand a buffer back for one that was taken.
    BcfChunk(const BcfChunk&) = delete;
    BcfChunk& operator=(const BcfChunk&) = delete;

    BcfRecords records;
    // Shared with the source, so the pool still exists if this chunk outlives the source.
    std::shared_ptr<VcfSource::SpareRecords> spares;
};

bool looksLikeVariantFile(const InputFile& input) {
    // htslib's look peeks, decompressing the first block if need be.
    htsFormat format{};
    if (hts_detect_format2(input.handle(), nullptr, &format) < 0) return false;
    return format.category == variant_data && (format.format == vcf || format.format == bcf);
}

std::string whyNotVariantFile(const InputFile& input) {
    const std::string_view text = input.text();
    const bool chromLine = text.starts_with("#CHROM") || text.find("\n#CHROM") != std::string_view::npos;
    const bool formatLine = text.find("##fileformat=") != std::string_view::npos;
    // Tested first, so a text with ##fileformat= anywhere gets this message even if it has a
    // #CHROM line as well.
    if (formatLine) return "the ##fileformat line is not the first line, or names no VCF version";
    if (chromLine) return "looks like VCF but has no ##fileformat line";
    if (text.starts_with("##")) return "looks like a VCF header but has no ##fileformat line";
    return "starts neither with a ##fileformat line (VCF) nor as BCF";
}

std::vector<FileBeside> indexAndRegionsFiles(const std::string& name, const FormatOptions& options) {
    // The index is the input's even in a run that does not read it: an
    // output over it would cost the next run with regions its index.
    std::vector<FileBeside> files;
    // Both names are listed whether or not such files exist; standard input, "-", has no name to
    // build them from.
    if (name != "-") files = {{name + ".tbi", "the input's index"}, {name + ".csi", "the input's index"}};
    if (options.regionsFile) files.push_back({*options.regionsFile, "the regions file"});
    return files;
}

OpenedSource openVcf(const SourceRequest& request) {
    InputFile& input = *request.input;
    const FormatOptions& format = request.options;
    // Regions are reached by jumping within the file, which a pipe does not allow. Standard input
    // passes this test and goes on to the reader with an empty index path.
    if (format.wantsRegions() && !input.isStandardInput() && !input.canSeek()) {
        return {nullptr, variantError("regions need a file that can be read from any point, not a pipe")};
    }
    VariantReaderOptions options;
    options.regions = format.regions;
    if (format.regionsFile) options.regionsFile = *format.regionsFile;
    options.threads = static_cast<int>(request.threads);
    options.sharedThreads = request.sharedThreads;
    options.passOnly = format.passOnly;
    options.sortedSites = format.sortedSites;
    options.catchHtslib = format.catchHtslib;
    // An index is looked up beside a file; standard input has none.
    const std::string indexPath = input.isStandardInput() ? std::string() : input.name();
    const std::string name = input.displayName();
    // release() gives the open file up to the reader, so the name and the index path are taken
    // from the input before it.
    VariantReaderResult opened = VariantReader::open(input.release(), name, indexPath, options);
    if (opened.error) return {nullptr, std::move(opened.error)};
    // The filters are stored with the source for basis() to report. Regions are joined by commas:
    // "chr1" and "chr2:1-500" become "chr1,chr2:1-500".
    TallyBasis records;
    records.passOnly = format.passOnly;
    for (const std::string& region : format.regions) records.regions += (records.regions.empty() ? "" : ",") + region;
    records.regionsFile = format.regionsFile.value_or("");
    return {std::make_unique<VcfSource>(std::move(opened.reader), request.map, std::move(records)), std::nullopt};
}

}  // namespace

const InputFormat kVcfFormat = {
    .name = "VCF file",
    .namedBy = nullptr,
    .recognises = looksLikeVariantFile,
    .whyNot = whyNotVariantFile,
    .filesBeside = indexAndRegionsFiles,
    .open = openVcf,
    .readsRegions = true,
    .ownPopulations = nullptr,
    .readsSeveral = true,
    .readsFilter = true,
};

std::optional<InputError> VcfSource::open() {
    std::optional<InputError> error = placeSamples(reader_->samples(), map_, placement_);
    // Made from the placement, so it has to follow placeSamples; decodeRecords hands it on for the
    // counting.
    runs_ = populationRuns(placement_.populationOf, placement_.populations.size());
    // Cleared first so that a second open() does not list the contigs twice. It stays empty when
    // no records are kept or the reader gives no names.
    indexed_.clear();
    if (!error && keepsRecords()) {
        IndexedContigs listed;
        listed.names = reader_->indexedContigs(listed.index);
        if (!listed.names.empty()) indexed_.push_back(std::move(listed));
    }
    return error;
}

TallyBasis VcfSource::basis() const {
    // The samples and populations come from the placement, the filters from what openVcf stored.
    TallyBasis basis = placementBasis(reader_->samples(), placement_.populationOf, placement_.populations);
    basis.passOnly = records_.passOnly;
    basis.regions = records_.regions;
    basis.regionsFile = records_.regionsFile;
    return basis;
}

void VcfSource::SpareRecords::give(BcfRecords records) {
    // A chunk's destructor may give a buffer back while fetch takes one, so both methods lock the
    // same mutex.
    const std::lock_guard<std::mutex> lock(mutex);
    spares.push_back(std::move(records));
}

BcfRecords VcfSource::SpareRecords::take() {
    const std::lock_guard<std::mutex> lock(mutex);
    // With nothing spare an empty buffer is handed out; it joins the pool once the chunk that
    // holds it is destroyed.
    if (spares.empty()) return {};
    BcfRecords records = std::move(spares.back());
    spares.pop_back();
    return records;
}

// A null chunk without an error means that the records are at an end; null with an error means
// that reading failed.
std::unique_ptr<SourceChunk> VcfSource::fetch(std::optional<InputError>& error) {
    const std::size_t wanted = recordsPerChunk(reader_->samples().size(), placement_.populations.size());
    std::unique_ptr<SourceChunk> chunk;
    if (reader_->readsBcfRecords()) {
        // A BCF's records read a stretch at a time into a buffer that an
        // earlier chunk had, so its memory is not allocated and touched anew.
        BcfRecords records = spares_->take();
        if (reader_->nextBcfRecords(records, wanted)) chunk = std::make_unique<BcfChunk>(std::move(records), spares_);
    } else {
        auto raw = std::make_unique<RawChunk>();
        raw->raws.resize(wanted);
        while (raw->count < wanted && reader_->nextRaw(raw->raws[raw->count])) ++raw->count;
        if (raw->count != 0) chunk = std::move(raw);
    }
    readTo(reader_->bytesTaken());
    // The loops above stop in the same way at the end and at a fault, so the fault is looked for
    // afterwards. Records already gathered for this chunk are then dropped with it.
    if (reader_->error()) {
        error = reader_->error();
        return nullptr;
    }
    return chunk;
}

std::optional<InputError> VcfSource::decode(SourceChunk& chunk, SiteBlock& block) const {
    if (const auto* bcf = dynamic_cast<const BcfChunk*>(&chunk)) {
        return decodeRecords(
            bcf->records.count(), block,
            [&](std::size_t r, VariantRecord& record, const CallCounting& counting) {
                return reader_->parse(bcf->records, r, record, counting);
            },
            [&](std::size_t r) {
                return ReadRecord{bcf->records.bytes(r), bcf->records.sharedLength(r)};
            });
    }
    // fetch makes only two kinds of chunk, so what is not a BcfChunk is taken for a RawChunk. The
    // cast does not check this: a third kind would need its own branch above.
    const auto& raw = static_cast<const RawChunk&>(chunk);
    return decodeRecords(
        raw.count, block,
        [&](std::size_t r, VariantRecord& record, const CallCounting& counting) {
            return reader_->parse(raw.raws[r], record, counting);
        },
        [&](std::size_t r) {
            return ReadRecord{raw.raws[r].bytes(), static_cast<std::uint32_t>(raw.raws[r].sharedLength())};
        });
}

template <typename ParseRecord, typename RecordBytes>
std::optional<InputError> VcfSource::decodeRecords(std::size_t count, SiteBlock& block, const ParseRecord& parseRecord,
                                                   const RecordBytes& recordBytes) const {
    // Each record's counts, one per population and one for the samples left
    // out: straight from a BCF record's bytes, else from its symbols.
    const std::size_t stride = placement_.populations.size() + 1;
    std::vector<VariantSite> sites;
    // Room for the case that no record is skipped. With 3 populations stride is 4, and the record
    // that becomes site 2 owns counts 8 to 11.
    std::vector<GenotypeCounts> counts(count * stride);
    VariantRecord record;
    std::uint64_t skipped = 0, filtered = 0, missing = 0;
    // The records kept for an output that writes them back: those the
    // filters leave out are not among them, those not analysed are.
    ReadRecords& kept = block.records;
    // The block may come with an earlier chunk's records, which must not mix with these.
    kept.records.clear();
    kept.header = reader_->header();
    kept.bcf = reader_->isBcf();
    for (std::size_t r = 0; r < count; ++r) {
        // Rows follow the sites, not r: if record 1 of 0, 1 and 2 is skipped, record 2 takes row
        // 1. The row is zeroed each time, as a skipped record may have used it before.
        GenotypeCounts* const recordCounts = counts.data() + sites.size() * stride;
        std::fill(recordCounts, recordCounts + stride, GenotypeCounts{});
        // An error ends the chunk at once, before its counts are stored or the totals below are
        // changed.
        if (auto error = parseRecord(r, record, CallCounting{runs_, recordCounts})) {
            return malformed(error->message, "VCF file");
        }
        if (record.skipped) {
            const bool filteredOut = record.skipReason == SkipReason::kFiltered;
            (filteredOut ? filtered : skipped) += 1;
            // Kept without setting `site`, since a record that is not analysed has no entry in
            // sites.
            if (keepsRecords() && !filteredOut) kept.records.push_back(recordBytes(r));
            continue;
        }
        if (keepsRecords()) {
            kept.records.push_back(recordBytes(r));
            // The site itself is pushed further down, so the present size is the index it will
            // get.
            kept.records.back().site = sites.size();
        }
        if (!record.counted) tallyRecordSymbols(record.symbols.data(), runs_, recordCounts);
        missing += record.missingCalls;
        // The strings are moved out of the record that the next turn uses again, so parseRecord
        // has to set them anew for each record analysed.
        sites.push_back({std::move(record.chrom), record.pos, std::move(record.id), std::move(record.ref),
                         std::move(record.alt), record.byIndex});
    }
    skipped_ += skipped;
    filtered_ += filtered;
    missing_ += missing;
    // Rows of counts past the last site belong to no record; their number is that of the records
    // skipped.
    storeVariantCounts(std::move(sites), counts, stride, placement_.populations, block);
    return std::nullopt;
}

std::vector<std::string> VcfSource::notesLedBy(const std::string* name) const {
    std::vector<std::string> notes;
    const auto add = [&](std::string note) { notes.push_back(name != nullptr ? *name + ": " + note : std::move(note)); };
    std::vector<std::string> leftOut;
    // Collected apart first, so that each note can get the name in front. The reader's own notes
    // are added as they are.
    placement_.noteLeftOut("samples", leftOut);
    for (std::string& note : leftOut) add(std::move(note));
    for (const std::string& note : reader_->notes()) notes.push_back(note);
    const auto records = [](std::uint64_t n) { return std::to_string(n) + (n == 1 ? " record" : " records"); };
    if (skipped_ != 0) {
        add(records(skipped_) + " skipped: more than " + std::to_string(kMaxAnalysedAlleles) +
            " alleles (REF and ALT, <NON_REF> and <*> aside)");
    }
    if (filtered_ != 0) add(records(filtered_) + " skipped: FILTER is not PASS or .");
    if (missing_ != 0) {
        add(std::to_string(missing_) + (missing_ == 1 ? " call" : " calls") +
            " missing (no allele called, not diploid, or no GT)");
    }
    return notes;
}

}  // namespace nuvex
