/*
 * Describes the PLINK fileset to the format table and serves its variants as chunks of sites and
 * symbols. open() has to come first: it opens the reader and settles placement_, which fetch()
 * uses to size chunks, decode() to tally them, and basis() and notes() to report on the samples.
 * fetch() moves the reader and the variant count forward, while decode() is const and works on a
 * chunk already read.
 */
#include "input/plink/plink_source.h"

#include <sys/stat.h>

#include "input/tally_basis.h"
#include "input/variant_chunk.h"

namespace nuvex {

namespace {

// Whatever stat finds that is not a directory counts, and a symbolic link is judged by its target.
bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// A fileset named by its .bed or by the prefix alone.
bool namesPlinkFileset(const InputLookup& input) {
    // A directory "data" beside a file "data.bed" leaves isOne false, so the name still works as a
    // prefix; a plain file "data" does not.
    const bool isOne = input.found() && !input.directory();
    if (input.name.size() > 4 && input.name.ends_with(".bed")) return isOne;
    return !isOne && isFile(input.name + ".bed");
}

std::vector<FileBeside> filesetMembers(const std::string& name, const FormatOptions&) {
    const PlinkPaths paths = plinkPathsFor(name);
    const std::string role = "a file of the input's fileset";
    return {{paths.bed, role}, {paths.bim, role}, {paths.fam, role}};
}

bool looksLikeBed(const InputFile& input) {
    const std::string_view head = input.head();
    return head.size() >= 3 && head[0] == 0x6c && head[1] == 0x1b && (head[2] == 0x01 || head[2] == 0x00);
}

std::string whyNotBed(const InputFile&) { return "does not start with the three bytes of a .bed file"; }

OpenedSource openPlink(const SourceRequest& request) {
    if (request.input != nullptr) {
        // The .bed's bytes came from standard input or another name: the
        // .bim and .fam cannot be found beside it.
        return {nullptr,
                malformed("a PLINK .bed is read with its .bim and .fam: name the .bed file or its prefix", "PLINK fileset")};
    }
    // The source keeps the map as a bare pointer and reads it in open(), so the map must live at
    // least until then.
    return {std::make_unique<PlinkSource>(plinkPathsFor(request.name), request.map, request.options.sortedSites), std::nullopt};
}

}  // namespace

const InputFormat kPlinkFormat = {
    .name = "PLINK fileset",
    .namedBy = namesPlinkFileset,
    .recognises = looksLikeBed,
    .whyNot = whyNotBed,
    .filesBeside = filesetMembers,
    .open = openPlink,
    .readsRegions = false,
    .ownPopulations = nullptr,
    .readsSeveral = true,
};

std::optional<InputError> PlinkSource::open() {
    std::optional<InputError> error;
    // The reader can fail without filling in an error, and the caller must still get one.
    if (!reader_.open(paths_, error)) return error ? std::move(error) : malformed("cannot be read", "PLINK fileset");
    setInputSize(reader_.bedSize());
    std::vector<std::string> names;
    std::vector<std::string> families;
    for (const FamRecord& individual : reader_.individuals()) {
        names.push_back(individual.iid);
        families.push_back(individual.fid);
    }
    // The map is matched against the individual ID alone, without the family ID. Two individuals
    // of different families who share an ID that the map names are therefore an error.
    if (map_ != nullptr) return placeSamples(names, map_, placement_);
    // Grouped by family ID, where HapMap-style panels keep the population.
    placement_ = placeByLabel(families);
    return std::nullopt;
}

TallyBasis PlinkSource::basis() const { return placementBasis(individuals(), placement_.populationOf, placement_.populations); }

std::vector<std::string> PlinkSource::individuals() const {
    std::vector<std::string> names;
    for (const FamRecord& individual : reader_.individuals()) names.push_back(individual.fid + " " + individual.iid);
    return names;
}

std::unique_ptr<SourceChunk> PlinkSource::fetch(std::optional<InputError>& error) {
    auto chunk = std::make_unique<VariantChunk>();
    const std::size_t wanted = recordsPerChunk(placement_.populationOf.size(), placement_.populations.size());
    PlinkVariant variant;
    std::optional<InputError> failure;
    // Skipped variants add no site and so do not count towards `wanted`; a chunk ends up empty
    // only when the reader has stopped.
    while (chunk->sites.size() < wanted && reader_.next(variant, failure)) {
        // Counted before the skip test, so that the number given to the order check stays the
        // variant's line in the .bim.
        ++variants_;
        if (variant.skipped) continue;
        if (order_ && !order_->take(variant.chrom, variant.pos, variants_)) {
            error = malformed(order_->fault(), "");  // the fileset is sound, its order not the one wanted
            return nullptr;
        }
        chunk->sites.push_back({variant.chrom, variant.pos, variant.id, variant.ref, variant.alt, variant.byIndex});
        // Symbols are appended in the same order as the sites, one variant's run after another.
        chunk->symbols.insert(chunk->symbols.end(), variant.symbols.begin(), variant.symbols.end());
    }
    readTo(reader_.bedBytesTaken());
    // A failure ends the loop just as the end of the data does, so it is tested before the chunk
    // is returned; sites gathered ahead of it are dropped.
    if (failure) {
        error = std::move(failure);
        return nullptr;
    }
    // Null with `error` unset means the end of the input.
    if (chunk->sites.empty()) return nullptr;
    return chunk;
}

std::optional<InputError> PlinkSource::decode(SourceChunk& chunk, SiteBlock& block) const {
    // The cast holds for chunks made by fetch(), which are VariantChunks.
    tallyVariantChunk(static_cast<VariantChunk&>(chunk), placement_.populationOf, placement_.populations, block);
    return std::nullopt;
}

std::vector<std::string> PlinkSource::notes() const {
    std::vector<std::string> notes;
    placement_.noteLeftOut("individuals", notes);
    if (reader_.skippedCount() != 0) {
        notes.push_back(std::to_string(reader_.skippedCount()) + " variants skipped: their two alleles are the same");
    }
    return notes;
}

}  // namespace nuvex
