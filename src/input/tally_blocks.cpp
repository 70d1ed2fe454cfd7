/*
 * Walks a finished tally in consecutive ranges of sites: fetch advances a cursor and hands out a
 * range, and decode turns that range into a block that points to the tally but holds its own copy
 * of the labels.
 */
#include "input/tally_blocks.h"

#include <algorithm>

namespace nuvex {

namespace {

struct SiteRange : SourceChunk {
    std::size_t first = 0;
    std::size_t count = 0;
};

}  // namespace

void TallyBlocks::start(const Tally& tally, const std::vector<std::int64_t>& labels, std::size_t blockSites) {
    tally_ = &tally;
    labels_ = &labels;
    blockSites_ = std::max<std::size_t>(blockSites, 1);
    next_ = 0;
}

std::unique_ptr<SourceChunk> TallyBlocks::fetch() {
    if (tally_ == nullptr || next_ >= tally_->nSites) return nullptr;
    auto range = std::make_unique<SiteRange>();
    range->first = next_;
    // Ten sites in blocks of four come out as 4, 4 and 2.
    range->count = std::min(blockSites_, tally_->nSites - next_);
    next_ += range->count;
    return range;
}

void TallyBlocks::decode(const SourceChunk& chunk, SiteBlock& block) const {
    // The cast is unchecked, so the chunk must be one that fetch made.
    const auto& range = static_cast<const SiteRange&>(chunk);
    block.tally = tally_;
    block.firstInTally = range.first;
    block.count = range.count;
    const auto labels = labels_->begin() + static_cast<std::ptrdiff_t>(range.first);
    block.labels.assign(labels, labels + static_cast<std::ptrdiff_t>(range.count));
}

}  // namespace nuvex
