/*
 * Reads and tallies the whole sample in open(), then serves it as ranges of sites: fetch() cuts
 * the next range and decode() points a block at the one shared tally, copying only the site
 * labels. open() must come first, as it fills the sample and settles the step fetch() takes.
 */
#include "input/text/sample_file_source.h"

#include <algorithm>

#include "core/block_sites.h"

namespace nuvex {

namespace {

struct SiteRange : SourceChunk {
    std::size_t first = 0;
    std::size_t count = 0;
};

}  // namespace

std::optional<InputError> SampleFileSource::open() {
    SampleReadResult read = readSampleFile(in_, blocks_);
    if (read.error) return read.error;
    sample_ = std::move(read.data);
    for (const PopulationTally& population : sample_.tally.populations) {
        populations_.push_back({population.label(), population.individuals()});
    }
    if (blockSites_ == 0) blockSites_ = blockSitesFor(populations_.size());
    return std::nullopt;
}

std::unique_ptr<SourceChunk> SampleFileSource::fetch(std::optional<InputError>&) {
    if (next_ >= sample_.nSites()) return nullptr;
    auto range = std::make_unique<SiteRange>();
    range->first = next_;
    // The last range is cut short: 10 sites in blocks of 4 give 4, 4 and 2.
    range->count = std::min(blockSites_, sample_.nSites() - next_);
    next_ += range->count;
    return range;
}

std::optional<InputError> SampleFileSource::decode(SourceChunk& chunk, SiteBlock& block) const {
    const auto& range = static_cast<const SiteRange&>(chunk);
    // Borrowed, not copied: the block's counts last only as long as this source.
    block.tally = &sample_.tally;
    block.firstInTally = range.first;
    block.count = range.count;
    const auto labels = sample_.siteLabels.begin() + static_cast<std::ptrdiff_t>(range.first);
    block.labels.assign(labels, labels + static_cast<std::ptrdiff_t>(range.count));
    return std::nullopt;
}

}  // namespace nuvex
