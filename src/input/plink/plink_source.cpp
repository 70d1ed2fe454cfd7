#include "input/plink/plink_source.h"

#include <algorithm>

#include "input/variant_chunk.h"

namespace nuvex {

namespace {

InputError malformed(std::string message, const char* format) {
    return InputError{InputErrorKind::kMalformed, std::move(message), format};
}

std::string leftOutNote(std::size_t leftOut, const char* what) {
    return std::to_string(leftOut) + " " + what + " not in the population map left out";
}

}  // namespace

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

}  // namespace nuvex
