#include "input/sample/sample_file_source.h"

#include <map>
#include <string_view>

#include "core/block_sites.h"
#include "input/input_error.h"

namespace nuvex {

namespace {

OpenedSource openSampleFile(const SourceRequest& request) {
    return {std::make_unique<SampleFileSource>(request.input->releaseAsStreamBuf()), std::nullopt};
}

}  // namespace

const InputFormat kSampleFileFormat = {
    .name = "sample file",
    .namedBy = nullptr,
    .recognises = nullptr,
    .filesBeside = nullptr,
    .open = openSampleFile,
    .readsRegions = false,
    .usesPopulationMap = false,
    .readsSeveral = false,
};

std::optional<InputError> SampleFileSource::open() {
    SampleReadResult read = readSampleFile(in_, blocks_, readThreads());
    if (read.error) return read.error;
    sample_ = std::move(read.data);
    for (const PopulationTally& population : sample_.tally.populations) {
        populations_.push_back({population.label(), population.individuals()});
    }
    handedOut_.start(sample_.tally, sample_.siteLabels, blockSites_ != 0 ? blockSites_ : blockSitesFor(populations_.size()));
    return std::nullopt;
}

std::vector<std::string> SampleFileSource::notes() const {
    std::map<std::string_view, std::size_t> named;
    for (const PopulationInfo& population : populations_) ++named[population.label];
    std::vector<std::string> notes;
    for (const PopulationInfo& population : populations_) {
        // Told once, at the label's first population.
        const auto found = named.find(population.label);
        if (found == named.end()) continue;
        const std::size_t all = found->second;
        named.erase(found);
        if (all < 2) continue;
        notes.push_back("population label " + quoted(population.label) + " comes back after another population: " +
                        (all == 2 ? std::string("it opens a second population of that name")
                                  : "the tables hold " + std::to_string(all) + " populations of that name"));
    }
    return notes;
}

}  // namespace nuvex
