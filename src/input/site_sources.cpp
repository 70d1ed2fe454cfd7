#include "input/site_sources.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>
#include <unordered_map>

#include "core/block_sites.h"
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
    chunk->raws.resize(wanted);
    while (chunk->count < wanted && reader_->nextRaw(chunk->raws[chunk->count])) ++chunk->count;
    if (reader_->error()) {
        error = malformed(reader_->error()->message, "VCF file");
        return nullptr;
    }
    if (chunk->count == 0) return nullptr;
    return chunk;
}

std::optional<InputError> VcfSource::decode(SourceChunk& chunk, SiteBlock& block) const {
    const auto& raw = static_cast<const RawChunk&>(chunk);
    VariantChunk sites;
    VariantRecord record;
    const std::size_t nSamples = populationOf_.size();
    std::uint64_t skipped = 0, filtered = 0, missing = 0;
    for (std::size_t r = 0; r < raw.count; ++r) {
        if (auto error = reader_->parse(raw.raws[r], record)) return malformed(error->message, "VCF file");
        if (record.skipped) {
            (record.skipReason == SkipReason::kFiltered ? filtered : skipped) += 1;
            continue;
        }
        missing += record.missingCalls;
        sites.sites.push_back({record.chrom, record.pos, record.id, record.ref, record.alt});
        sites.symbols.insert(sites.symbols.end(), record.symbols.begin(), record.symbols.begin() + static_cast<std::ptrdiff_t>(nSamples));
    }
    skipped_ += skipped;
    filtered_ += filtered;
    missing_ += missing;
    tallyVariantChunk(sites, populationOf_, populations_, block);
    return std::nullopt;
}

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
    if (end == std::string_view::npos) return false;
    const std::string_view first = head.substr(0, end);
    int numbers = 0;
    std::size_t k = 0;
    while (k < first.size()) {
        while (k < first.size() && std::isspace(static_cast<unsigned char>(first[k]))) ++k;
        if (k == first.size()) break;
        const std::size_t start = k;
        while (k < first.size() && std::isdigit(static_cast<unsigned char>(first[k]))) ++k;
        if (k == start || (k < first.size() && !std::isspace(static_cast<unsigned char>(first[k])))) return false;
        ++numbers;
    }
    if (numbers != 2) return false;
    std::size_t n = end + 1;
    while (n < head.size() && std::isspace(static_cast<unsigned char>(head[n]))) ++n;
    return n < head.size() && !std::isdigit(static_cast<unsigned char>(head[n]));
}

std::optional<InputError> AlignmentSource::open() {
    AlignmentReader reader;
    std::optional<AlignmentError> error;
    if (!reader.open(path_, error)) return malformed(error ? error->message : "cannot be read", "alignment");
    // Each sequence is tallied as it is read, into its population's counts
    // by site and symbol; only the names are kept, for the map's checks.
    std::unordered_map<std::string_view, int> populationOfName;
    const std::vector<std::string> labels = map_ != nullptr ? map_->populations : std::vector<std::string>{kSinglePopulationLabel};
    if (map_ != nullptr) {
        for (const PopulationMapEntry& entry : map_->entries) populationOfName.emplace(entry.sample, entry.population);
    }
    const std::size_t nPops = labels.size();
    std::vector<std::string> names;
    std::vector<std::uint64_t> sizes(nPops, 0);
    std::size_t nSites = 0;
    // 16-bit counters while no population passes 65,535 sequences, then 32.
    std::vector<std::uint16_t> counts16;
    std::vector<std::uint32_t> counts32;
    AlignmentRecord record;
    while (reader.next(record, error)) {
        names.push_back(record.name);
        int p = 0;
        if (map_ != nullptr) {
            const auto found = populationOfName.find(record.name);
            p = found == populationOfName.end() ? -1 : found->second;
        }
        if (p < 0) continue;
        if (names.size() == 1 || (counts16.empty() && counts32.empty())) {
            nSites = record.sequence.size();
            counts16.assign(nPops * nSites * kSymbolSlots, 0);
        }
        const auto population = static_cast<std::size_t>(p);
        if (++sizes[population] == kMax16 + 1 && counts32.empty()) {
            counts32.assign(counts16.begin(), counts16.end());
            counts16 = {};
        }
        const auto* bytes = reinterpret_cast<const unsigned char*>(record.sequence.data());
        const std::size_t base = population * nSites * kSymbolSlots;
        if (counts32.empty()) {
            for (std::size_t s = 0; s < nSites; ++s) ++counts16[base + s * kSymbolSlots + kAlignmentSymbolIndex[bytes[s]]];
        } else {
            for (std::size_t s = 0; s < nSites; ++s) ++counts32[base + s * kSymbolSlots + kAlignmentSymbolIndex[bytes[s]]];
        }
    }
    if (error) return malformed(error->message, "alignment");
    const PopulationAssignmentResult assigned = assignPopulations(names, map_);
    if (assigned.error) return malformed(assigned.error->message, "population map");
    leftOut_ = assigned.assignment.leftOut;
    for (std::size_t p = 0; p < nPops; ++p) populations_.push_back({labels[p], sizes[p]});
    const auto count = [&](std::size_t i) -> std::uint32_t { return counts32.empty() ? counts16[i] : counts32[i]; };

    for (const PopulationInfo& population : populations_) {
        tally_.populations.emplace_back(population.label).setIndividuals(population.individuals);
    }
    GenotypeCounts c{};
    for (std::size_t s = 0; s < nSites; ++s) {
        if (segregatingOnly_) {
            bool varies = false;
            for (std::size_t p = 0; p < nPops && !varies; ++p) {
                const std::size_t at = (p * nSites + s) * kSymbolSlots;
                int alleles = 0;
                for (int u = 1; u <= kAlleleCount; ++u) {
                    bool present = count(at + static_cast<std::size_t>(kHomozygoteOf[u])) != 0;
                    for (const int k : kHeterozygotesCarrying[u]) present = present || count(at + static_cast<std::size_t>(k)) != 0;
                    alleles += present ? 1 : 0;
                }
                varies = alleles >= 2;
            }
            if (!varies) continue;
        }
        for (std::size_t p = 0; p < nPops; ++p) {
            const std::size_t at = (p * nSites + s) * kSymbolSlots;
            for (std::size_t k = 1; k <= kSymbolCount; ++k) c[k] = count(at + k);
            tally_.populations[p].setSite(labels_.size(), c);
        }
        labels_.push_back(static_cast<std::int64_t>(s + 1));
    }
    tally_.nSites = labels_.size();
    for (PopulationTally& population : tally_.populations) population.shrinkTo(tally_.nSites);
    handedOut_.start(tally_, labels_, blockSitesFor(nPops));
    return std::nullopt;
}

std::vector<std::string> AlignmentSource::notes() const {
    if (leftOut_ == 0) return {};
    return {leftOutNote(leftOut_, "sequences")};
}

}  // namespace nuvex
