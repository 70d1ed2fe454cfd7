#include "input/sample/sample_file_source.h"

#include "core/block_sites.h"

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

}  // namespace nuvex
