#include "input/alignment/alignment_source.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include <htslib/hfile.h>

#include "core/block_sites.h"
#include "input/population_builder.h"
#include "input/sequence_batch.h"
#include "input/tally_basis.h"
#include "input/variant_chunk.h"

namespace nuvex {

namespace {

// The first bytes of a FASTA or PHYLIP alignment, or their gzip-compressed
// form (taken for one as well when they do not inflate: the reader says why).
bool looksLikeAlignment(const InputFile& input) {
    const std::string_view head = input.text();
    if (input.compressed() && head.empty()) return true;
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

std::string whyNotAlignment(const InputFile&) {
    return "starts neither with '>' (FASTA) nor with a line of two integers (PHYLIP)";
}

OpenedSource openAlignment(const SourceRequest& request) {
    InputFile& input = *request.input;
    const std::string name = input.displayName();
    return {
        std::make_unique<AlignmentSource>(name, input.release(), request.map, request.options.segregating, request.readThreads),
        std::nullopt};
}

// A population's counts at a site, as the --segregating filter reads them:
// whether two allele states occur.
bool hasTwoAlleleStates(const GenotypeCounts& c) {
    int alleles = 0;
    for (int u = 1; u <= kAlleleCount; ++u) {
        bool present = c[static_cast<std::size_t>(kHomozygoteOf[u])] != 0;
        for (const int k : kHeterozygotesCarrying[u]) present = present || c[static_cast<std::size_t>(k)] != 0;
        alleles += present ? 1 : 0;
    }
    return alleles >= 2;
}

}  // namespace

const InputFormat kAlignmentFormat = {
    .name = "alignment",
    .namedBy = nullptr,
    .recognises = looksLikeAlignment,
    .whyNot = whyNotAlignment,
    .filesBeside = nullptr,
    .open = openAlignment,
    .readsRegions = false,
    .ownPopulations = nullptr,
    .readsSeveral = false,
    .keepsSegregating = true,
};

AlignmentSource::~AlignmentSource() {
    if (stream_ != nullptr) hclose_abruptly(stream_);
}

std::optional<InputError> AlignmentSource::open() {
    AlignmentReader reader;
    std::optional<InputError> error;
    if (stream_ == nullptr) return malformed("the alignment is read only once", "alignment");
    if (!reader.open(std::exchange(stream_, nullptr), error))
        return error ? std::move(error) : malformed("cannot be read", "alignment");
    // Each sequence is tallied as it is read, into its population's counts
    // by site and symbol; only the names are kept, for the map's checks.
    const std::vector<std::string> labels =
        map_ != nullptr ? map_->populations : std::vector<std::string>{kSinglePopulationLabel};
    const std::size_t nPops = labels.size();
    Tally whole;
    for (const std::string& label : labels) whole.populations.emplace_back(label);
    // Sequences of a population may come in any order among the others', so
    // each population keeps its own builder. Consecutive sequences bound for
    // the same table are tallied together, as a sample file's are.
    std::vector<PopulationBuilder> builders;
    std::array<AlignmentRecord, kBatchSize> batch;
    std::array<const unsigned char*, kBatchSize> pending{};
    std::size_t pendingCount = 0;
    TallyTarget pendingTarget;
    const auto flush = [&] {
        if (pendingCount == 0) return;
        tallyBatch(pending.data(), pendingCount, whole.nSites, pendingTarget, readThreads(), kBatchPieceBytes, true);
        pendingCount = 0;
    };
    std::vector<std::string> names;
    AlignmentRecord record;
    while (reader.next(record, error)) {
        readTo(reader.bytesTaken());
        names.push_back(record.name);
        const PopulationMapEntry* const entry = map_ != nullptr ? map_->find(record.name) : nullptr;
        const int p = map_ == nullptr ? 0 : entry != nullptr ? entry->population : -1;
        if (p < 0) continue;
        if (builders.empty()) {
            whole.nSites = record.sequence.size();
            builders.assign(nPops, PopulationBuilder(whole.nSites));
        }
        PopulationTally& population = whole.populations[static_cast<std::size_t>(p)];
        // The widest counters are 32-bit; stop before one could wrap.
        if (population.individuals() >= kMax32) {
            return InputError{InputErrorKind::kTooLarge,
                              "line " + std::to_string(record.line) + ": population " + quoted(population.label()) +
                                  " has more sequences than can be counted",
                              "alignment"};
        }
        const TallyTarget target = builders[static_cast<std::size_t>(p)].next(population, flush);
        population.countIndividual();
        if (target != pendingTarget || pendingCount == kBatchSize) flush();
        std::swap(batch[pendingCount], record);
        pending[pendingCount] = reinterpret_cast<const unsigned char*>(batch[pendingCount].sequence.data());
        pendingTarget = target;
        ++pendingCount;
    }
    if (error) return error;
    flush();
    // The map's checks on the names, and the populations with their sizes
    // (those tallied).
    if (auto mapError = placeSamples(names, map_, placement_)) return mapError;
    basis_ = placementBasis(names, placement_.populationOf, placement_.populations);
    for (std::size_t p = 0; p < builders.size(); ++p) builders[p].finish(whole.populations[p], flush);

    if (!segregatingOnly_) {
        tally_ = std::move(whole);
        for (std::size_t s = 0; s < tally_.nSites; ++s) labels_.push_back(static_cast<std::int64_t>(s + 1));
    } else {
        // Only the columns where some population has two allele states.
        for (const PopulationInfo& population : placement_.populations) {
            tally_.populations.emplace_back(population.label).setIndividuals(population.individuals);
        }
        constexpr std::size_t kSitesAtATime = 4096;
        std::vector<std::vector<GenotypeCounts>> counts(nPops, std::vector<GenotypeCounts>(kSitesAtATime));
        for (std::size_t first = 0; first < whole.nSites; first += kSitesAtATime) {
            const std::size_t count = std::min(kSitesAtATime, whole.nSites - first);
            for (std::size_t p = 0; p < nPops; ++p) whole.populations[p].blockCounts(first, count, counts[p].data());
            for (std::size_t s = 0; s < count; ++s) {
                bool varies = false;
                for (std::size_t p = 0; p < nPops && !varies; ++p) varies = hasTwoAlleleStates(counts[p][s]);
                if (!varies) continue;
                for (std::size_t p = 0; p < nPops; ++p) tally_.populations[p].setSite(labels_.size(), counts[p][s]);
                labels_.push_back(static_cast<std::int64_t>(first + s + 1));
            }
        }
        tally_.nSites = labels_.size();
        for (PopulationTally& population : tally_.populations) population.shrinkTo(tally_.nSites);
    }
    handedOut_.start(tally_, labels_, blockSitesFor(nPops));
    return std::nullopt;
}

std::vector<std::string> AlignmentSource::notes() const {
    std::vector<std::string> notes;
    placement_.noteLeftOut("sequences", notes);
    return notes;
}

}  // namespace nuvex
