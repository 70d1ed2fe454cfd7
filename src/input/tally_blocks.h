#pragma once
// A tally held whole after reading (a sample file, an alignment), handed out
// to the analysis a block of sites at a time.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "input/genotype_source.h"

namespace nuvex {

class TallyBlocks {
public:
    // The tally and its site labels, which must outlive the blocks, in blocks
    // of `blockSites` sites (at least one).
    void start(const Tally& tally, const std::vector<std::int64_t>& labels, std::size_t blockSites);
    // The next block's range of sites, or null after the last.
    std::unique_ptr<SourceChunk> fetch();
    // The range's sites as a block that points into the tally.
    void decode(const SourceChunk& chunk, SiteBlock& block) const;

private:
    const Tally* tally_ = nullptr;
    const std::vector<std::int64_t>* labels_ = nullptr;
    std::size_t blockSites_ = 1;
    std::size_t next_ = 0;
};

}  // namespace nuvex
