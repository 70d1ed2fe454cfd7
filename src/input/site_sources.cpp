/*
 * Turns VCF or BCF, PLINK 1 and alignment input into genotype counts by population and site. For
 * the variant formats, open settles which population each individual belongs to; fetch then takes
 * a chunk of records off the reader, and decode tallies that chunk into a SiteBlock using the
 * assignment open stored. An alignment is laid out by sequence, not by site, so
 * AlignmentSource::open reads and tallies all of it before any block can be handed out. The notes
 * tell the user what was left out, from totals gathered along the way.
 */
#include "input/site_sources.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <htslib/hfile.h>

#include "core/block_sites.h"
#include "input/population_builder.h"
#include "input/sequence_batch.h"
#include "input/tally_layout.h"
#include "input/variant_chunk.h"

namespace nuvex {

namespace {

InputError malformed(std::string message, const char* format) {
    return InputError{InputErrorKind::kMalformed, std::move(message), format};
}

std::string leftOutNote(std::size_t leftOut, const char* what) {
    return std::to_string(leftOut) + " " + what + " not in the population map left out";
}

// Raw VCF records waiting for decode. The vector is sized for a full chunk up front, so only the
// first `count` entries hold records.
struct RawChunk : SourceChunk {
    std::vector<RawVariant> raws;
    std::size_t count = 0;
};

}  // namespace

// ---- VCF and BCF ----------------------------------------------------------

std::optional<InputError> VcfSource::open() {
    const PopulationAssignmentResult assigned = assignPopulations(reader_->samples(), map_);
    if (assigned.error) return malformed(assigned.error->message, "population map");
    populationOf_ = assigned.assignment.populationOf;
    leftOut_ = assigned.assignment.leftOut;
    populations_ = populationsOf(populationOf_, assigned.assignment.labels);
    return std::nullopt;
}

std::unique_ptr<SourceChunk> VcfSource::fetch(std::optional<InputError>& error) {
    auto chunk = std::make_unique<RawChunk>();
    const std::size_t wanted = recordsPerChunk(reader_->samples().size(), populations_.size());
    // Slots are made first so that nextRaw fills them in place; the count moves on only after a
    // successful read.
    chunk->raws.resize(wanted);
    while (chunk->count < wanted && reader_->nextRaw(chunk->raws[chunk->count])) ++chunk->count;
    // nextRaw stops the loop both at the end and on an error, so the error is looked at first. A
    // failure drops the records already read into this chunk.
    if (reader_->error()) {
        error = malformed(reader_->error()->message, "VCF file");
        return nullptr;
    }
    // A null chunk with no error set means the input is used up.
    if (chunk->count == 0) return nullptr;
    return chunk;
}

std::optional<InputError> VcfSource::decode(SourceChunk& chunk, SiteBlock& block) const {
    // The cast relies on the chunk coming from this source's own fetch.
    const auto& raw = static_cast<const RawChunk&>(chunk);
    VariantChunk sites;
    VariantRecord record;
    const std::size_t nSamples = populationOf_.size();
    // Totals are kept locally and added to the members once, after the loop, so a chunk that fails
    // to parse adds nothing to them.
    std::uint64_t skipped = 0, filtered = 0, missing = 0;
    for (std::size_t r = 0; r < raw.count; ++r) {
        if (auto error = reader_->parse(raw.raws[r], record)) return malformed(error->message, "VCF file");
        // A skipped record leaves no site behind, so a chunk may give fewer sites than it has
        // records, or none. Its missing calls are not counted either.
        if (record.skipped) {
            (record.skipReason == SkipReason::kFiltered ? filtered : skipped) += 1;
            continue;
        }
        missing += record.missingCalls;
        sites.sites.push_back({record.chrom, record.pos, record.id, record.ref, record.alt});
        // Symbols lie site after site, one for each sample: with 3 samples, those of the third
        // kept site are at positions 6 to 8. Exactly nSamples are appended for each site, or every
        // later site would shift.
        sites.symbols.insert(sites.symbols.end(), record.symbols.begin(), record.symbols.begin() + static_cast<std::ptrdiff_t>(nSamples));
    }
    skipped_ += skipped;
    filtered_ += filtered;
    missing_ += missing;
    tallyVariantChunk(sites, populationOf_, populations_, block);
    return std::nullopt;
}

// The record and call totals grow in decode, so these notes are complete only once every chunk has
// been decoded.
std::vector<std::string> VcfSource::notes() const {
    std::vector<std::string> notes;
    if (leftOut_ != 0) notes.push_back(leftOutNote(leftOut_, "samples"));
    if (skipped_ != 0) notes.push_back(std::to_string(skipped_) + " records skipped: an allele is not a single base or *");
    if (filtered_ != 0) notes.push_back(std::to_string(filtered_) + " records skipped: FILTER is not PASS or .");
    if (missing_ != 0) notes.push_back(std::to_string(missing_) + " calls missing (no allele called, not diploid, or no GT)");
    return notes;
}

// ---- PLINK 1 binary ------------------------------------------------------

std::optional<InputError> PlinkSource::open() {
    std::optional<PlinkError> error;
    if (!reader_.open(paths_, error)) return malformed(error ? error->message : "cannot be read", "PLINK fileset");
    std::vector<std::string> names;
    std::vector<std::string> families;
    for (const FamRecord& individual : reader_.individuals()) {
        names.push_back(individual.iid);
        families.push_back(individual.fid);
    }
    if (map_ != nullptr) {
        const PopulationAssignmentResult assigned = assignPopulations(names, map_);
        if (assigned.error) return malformed(assigned.error->message, "population map");
        populationOf_ = assigned.assignment.populationOf;
        leftOut_ = assigned.assignment.leftOut;
        populations_ = populationsOf(populationOf_, assigned.assignment.labels);
        return std::nullopt;
    }
    // Grouped by family ID, where HapMap-style panels keep the population.
    std::vector<std::string> labels;
    // Populations are numbered in the order their family first appears: families B, A, B give
    // labels B, A and indices 0, 1, 0. insert returns a fresh iterator, which matters because
    // growing the vector invalidates the old one.
    for (const std::string& family : families) {
        auto at = std::find(labels.begin(), labels.end(), family);
        if (at == labels.end()) at = labels.insert(labels.end(), family);
        populationOf_.push_back(static_cast<int>(at - labels.begin()));
    }
    populations_ = populationsOf(populationOf_, labels);
    return std::nullopt;
}

std::unique_ptr<SourceChunk> PlinkSource::fetch(std::optional<InputError>& error) {
    auto chunk = std::make_unique<VariantChunk>();
    const std::size_t wanted = recordsPerChunk(populationOf_.size(), populations_.size());
    PlinkVariant variant;
    std::optional<PlinkError> failure;
    // The size is tested before next is called, so no variant is read and then lost when the chunk
    // is full. Skipped variants do not count towards it, so an empty chunk means the end of the
    // input, not a run of skipped variants.
    while (chunk->sites.size() < wanted && reader_.next(variant, failure)) {
        if (variant.skipped) continue;
        chunk->sites.push_back({variant.chrom, variant.pos, variant.id, variant.ref, variant.alt});
        chunk->symbols.insert(chunk->symbols.end(), variant.symbols.begin(), variant.symbols.end());
    }
    if (failure) {
        error = malformed(failure->message, "PLINK fileset");
        return nullptr;
    }
    if (chunk->sites.empty()) return nullptr;
    return chunk;
}

std::optional<InputError> PlinkSource::decode(SourceChunk& chunk, SiteBlock& block) const {
    tallyVariantChunk(static_cast<VariantChunk&>(chunk), populationOf_, populations_, block);
    return std::nullopt;
}

std::vector<std::string> PlinkSource::notes() const {
    std::vector<std::string> notes;
    if (leftOut_ != 0) notes.push_back(leftOutNote(leftOut_, "individuals"));
    if (reader_.skippedCount() != 0) {
        notes.push_back(std::to_string(reader_.skippedCount()) + " variants skipped: an allele is not a single base or 0");
    }
    return notes;
}

// ---- alignments ----------------------------------------------------------

bool looksLikeAlignment(std::string_view head) {
    // These two bytes open a gzip stream; compressed input is taken for an alignment without
    // looking inside.
    if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0x1f && static_cast<unsigned char>(head[1]) == 0x8b) {
        return true;
    }
    std::size_t i = 0;
    while (i < head.size() && std::isspace(static_cast<unsigned char>(head[i]))) ++i;
    if (i < head.size() && head[i] == '>') return true;
    // PHYLIP: a first line of exactly two integers, then a name that is not a
    // number. A sample file's second line starts with its number of
    // individuals.
    const std::size_t end = head.find('\n');
    // Without a complete first line the PHYLIP test cannot be made.
    if (end == std::string_view::npos) return false;
    const std::string_view first = head.substr(0, end);
    int numbers = 0;
    std::size_t k = 0;
    while (k < first.size()) {
        while (k < first.size() && std::isspace(static_cast<unsigned char>(first[k]))) ++k;
        if (k == first.size()) break;
        const std::size_t start = k;
        while (k < first.size() && std::isdigit(static_cast<unsigned char>(first[k]))) ++k;
        // Anything but digits up to the next white space, such as 12a or -3, rules PHYLIP out.
        if (k == start || (k < first.size() && !std::isspace(static_cast<unsigned char>(first[k])))) return false;
        ++numbers;
    }
    if (numbers != 2) return false;
    std::size_t n = end + 1;
    while (n < head.size() && std::isspace(static_cast<unsigned char>(head[n]))) ++n;
    // "4 120" followed by a line starting with "human" passes; followed by a line starting with
    // "12" it does not. A head that ends before the second line's text gives false.
    return n < head.size() && !std::isdigit(static_cast<unsigned char>(head[n]));
}

namespace {

// A population's counts at a site, as the --segregating filter reads them:
// whether two allele states occur.
bool hasTwoAlleleStates(const GenotypeCounts& c) {
    // An allele is present when its homozygote or any heterozygote carrying it was counted. A
    // single heterozygote is therefore enough for true, while any number of one homozygote gives 1
    // and false.
    int alleles = 0;
    for (int u = 1; u <= kAlleleCount; ++u) {
        bool present = c[static_cast<std::size_t>(kHomozygoteOf[u])] != 0;
        for (const int k : kHeterozygotesCarrying[u]) present = present || c[static_cast<std::size_t>(k)] != 0;
        alleles += present ? 1 : 0;
    }
    return alleles >= 2;
}

}  // namespace

AlignmentSource::~AlignmentSource() {
    // Still set only when open never took the stream over.
    if (stream_ != nullptr) hclose_abruptly(stream_);
}

std::optional<InputError> AlignmentSource::open() {
    AlignmentReader reader;
    std::optional<AlignmentError> error;
    // Clearing the member keeps the destructor from closing a stream that has been handed to the
    // reader.
    hFILE* stream = std::exchange(stream_, nullptr);
    const bool opened = stream != nullptr ? reader.open(stream, path_, error) : reader.open(path_, error);
    if (!opened) return malformed(error ? error->message : "cannot be read", "alignment");
    // Each sequence is tallied as it is read, into its population's counts
    // by site and symbol; only the names are kept, for the map's checks.
    std::unordered_map<std::string_view, int> populationOfName;
    const std::vector<std::string> labels = map_ != nullptr ? map_->populations : std::vector<std::string>{kSinglePopulationLabel};
    if (map_ != nullptr) {
        // The keys are views, so the map's entries must stay in place while sequences are read. Of
        // entries with the same name, emplace keeps the first.
        for (const PopulationMapEntry& entry : map_->entries) populationOfName.emplace(entry.sample, entry.population);
    }
    const std::size_t nPops = labels.size();
    Tally whole;
    for (const std::string& label : labels) whole.populations.emplace_back(label);
    // Sequences of a population may come in any order among the others', so
    // each population keeps its own builder. Consecutive sequences bound for
    // the same table are tallied together, as a sample file's are.
    std::vector<PopulationBuilder> builders;
    // Owns the sequences that `pending` points into; a slot may be reused only after flush has
    // tallied it.
    std::array<AlignmentRecord, kBatchSize> batch;
    std::array<const unsigned char*, kBatchSize> pending{};
    std::size_t pendingCount = 0;
    TallyTarget pendingTarget;
    const auto flush = [&] {
        if (pendingCount == 0) return;
        // Lower-case letters count as upper case here. With several threads, a full batch of 16 is
        // split from 2048 tiles on: a piece is 65536 / (16 * 16) = 256 tiles, and at least 8
        // pieces are needed.
        tallyBatch(pending.data(), pendingCount, whole.nSites, pendingTarget, readThreads(), kBatchPieceBytes, true);
        pendingCount = 0;
    };
    std::vector<std::string> names;
    AlignmentRecord record;
    while (reader.next(record, error)) {
        // Names of sequences outside the map are kept too, so that assignPopulations sees them
        // all.
        names.push_back(record.name);
        int p = 0;
        if (map_ != nullptr) {
            const auto found = populationOfName.find(record.name);
            p = found == populationOfName.end() ? -1 : found->second;
        }
        if (p < 0) continue;
        if (builders.empty()) {
            // The first sequence kept sets the number of sites, and tallyBatch reads that many
            // bytes from each one.
            whole.nSites = record.sequence.size();
            builders.assign(nPops, PopulationBuilder(whole.nSites));
        }
        PopulationTally& population = whole.populations[static_cast<std::size_t>(p)];
        // The widest counters are 32-bit; stop before one could wrap.
        if (population.individuals() >= kMax32) {
            return InputError{InputErrorKind::kTooLarge,
                              path_ + ": line " + std::to_string(record.line) + ": population " +
                                  quoted(population.label()) + " has more sequences than can be counted",
                              "alignment"};
        }
        // Called before this sequence is counted, so the builder sees the number of individuals
        // that came before it. It gets flush because the counters lack the waiting sequences until
        // that has run.
        const TallyTarget target = builders[static_cast<std::size_t>(p)].next(population, flush);
        population.countIndividual();
        // A batch has one target, so the old one is tallied before pendingTarget changes or a 17th
        // sequence needs a slot.
        if (target != pendingTarget || pendingCount == kBatchSize) flush();
        // Swapping avoids copying the sequence and gives the reader back a used record to fill.
        std::swap(batch[pendingCount], record);
        pending[pendingCount] = reinterpret_cast<const unsigned char*>(batch[pendingCount].sequence.data());
        pendingTarget = target;
        ++pendingCount;
    }
    if (error) return malformed(error->message, "alignment");
    // The last batch is usually not full and would otherwise be missing from the counts.
    flush();
    const PopulationAssignmentResult assigned = assignPopulations(names, map_);
    if (assigned.error) return malformed(assigned.error->message, "population map");
    leftOut_ = assigned.assignment.leftOut;
    for (std::size_t p = 0; p < builders.size(); ++p) builders[p].finish(whole.populations[p], flush);
    for (const PopulationTally& population : whole.populations) populations_.push_back({population.label(), population.individuals()});

    if (!segregatingOnly_) {
        tally_ = std::move(whole);
        for (std::size_t s = 0; s < tally_.nSites; ++s) labels_.push_back(static_cast<std::int64_t>(s + 1));
    } else {
        // Only the columns where some population has two allele states.
        for (const PopulationInfo& population : populations_) {
            tally_.populations.emplace_back(population.label).setIndividuals(population.individuals);
        }
        constexpr std::size_t kSitesAtATime = 4096;
        std::vector<std::vector<GenotypeCounts>> counts(nPops, std::vector<GenotypeCounts>(kSitesAtATime));
        // Working in blocks bounds the unpacked counts: 10000 sites are taken as 4096, 4096 and
        // 1808.
        for (std::size_t first = 0; first < whole.nSites; first += kSitesAtATime) {
            const std::size_t count = std::min(kSitesAtATime, whole.nSites - first);
            for (std::size_t p = 0; p < nPops; ++p) whole.populations[p].blockCounts(first, count, counts[p].data());
            for (std::size_t s = 0; s < count; ++s) {
                bool varies = false;
                // The test is made within each population: two populations fixed for different
                // alleles do not make a column vary.
                for (std::size_t p = 0; p < nPops && !varies; ++p) varies = hasTwoAlleleStates(counts[p][s]);
                if (!varies) continue;
                // labels_.size() is the next free column of the filtered tally, so this must come
                // before the push_back. Every population gets the column, varying or not, which
                // keeps their sites aligned.
                for (std::size_t p = 0; p < nPops; ++p) tally_.populations[p].setSite(labels_.size(), counts[p][s]);
                // The label stays the 1-based column of the alignment: first = 4096 and s = 903
                // give 5000.
                labels_.push_back(static_cast<std::int64_t>(first + s + 1));
            }
        }
        tally_.nSites = labels_.size();
        for (PopulationTally& population : tally_.populations) population.shrinkTo(tally_.nSites);
    }
    // Comes last because it is given the finished tally and labels, whichever branch made them.
    handedOut_.start(tally_, labels_, blockSitesFor(nPops));
    return std::nullopt;
}

std::vector<std::string> AlignmentSource::notes() const {
    if (leftOut_ == 0) return {};
    return {leftOutNote(leftOut_, "sequences")};
}

}  // namespace nuvex
