#pragma once
// Sums of a few quantities over blocks of consecutive sites, and percentile
// intervals of ratios of those sums from bootstrap replicates that resample
// whole blocks with replacement, so that linked sites are not taken as
// independent.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/run_progress.h"

namespace nuvex {

// The most blocks kept: past it, neighbouring blocks are merged pairwise.
inline constexpr std::size_t kMaxBootstrapBlocks = std::size_t{1} << 17;

class BlockSums {
public:
    // `width` sums per block of `sitesPerBlock` sites (at least 1), at most
    // `maxBlocks` blocks (at least 1).
    BlockSums(std::size_t width, std::uint64_t sitesPerBlock, std::size_t maxBlocks = kMaxBootstrapBlocks);

    // The sums of the block that holds site `site` (0-based), sites taken in
    // increasing order. When that block would be one past the most kept,
    // neighbouring blocks are merged pairwise first, and the blocks are
    // twice as long from then on.
    double* rowFor(std::uint64_t site);

    std::size_t width() const { return width_; }
    // Doubles from one block's sums to the next: the width rounded up to a
    // multiple of 8, the columns past the width 0, so that the bootstrap
    // adds whole vectors.
    std::size_t stride() const { return stride_; }
    std::size_t blocks() const { return blocks_; }
    std::uint64_t sitesPerBlock() const { return sitesPerBlock_; }
    const double* row(std::size_t block) const { return sums_.data() + block * stride_; }

private:
    void mergePairs();

    std::size_t width_;
    std::size_t stride_;
    std::uint64_t sitesPerBlock_;
    std::size_t maxBlocks_;
    std::size_t blocks_ = 0;
    std::vector<double> sums_;  // [block * stride + column]
};

// A statistic of the sums: numerator / denominator, or 1 - that.
struct SumsRatio {
    std::size_t numerator = 0;
    std::size_t denominator = 0;
    bool complement = false;

    double of(const double* sums) const {
        const double ratio = sums[numerator] / sums[denominator];
        return complement ? 1.0 - ratio : ratio;
    }
};

// The bounds of a 95% interval. Where none can be given (too few replicates
// or blocks, no estimate) it is an empty std::optional, never NaN bounds: a
// bound that arithmetic made not finite is still told apart from it.
struct PercentileInterval {
    double lo = 0.0;
    double hi = 0.0;
};

// The vectors of the replicates' additions: the widest the processor has,
// or those of the build's baseline (the same bytes either way).
enum class BootstrapVectors { kWidest, kPortable };

// The 2.5% and 97.5% quantiles (linear between order statistics, as R's
// default) of each ratio over `replicates` resamples of the blocks. A
// replicate whose ratio is not finite (its blocks carry no denominator) is
// left out of that ratio's quantiles; empty where none is left, or no block
// or no replicate. Replicate r draws from a stream seeded by (seed, r) alone and
// replicates are spread over `threads` threads (of the caller's arena), so
// the result does not depend on their number. A ratio of a column with a
// sum that is not finite in some block has no interval (as its estimate is
// not finite). With `progress`, the run is in the bootstrap's phase while
// the replicates are drawn, and counts them as they are done.
std::vector<std::optional<PercentileInterval>> bootstrapIntervals(const BlockSums& sums, std::span<const SumsRatio> ratios,
                                                                  std::uint64_t replicates, std::uint64_t seed,
                                                                  std::size_t threads,
                                                                  BootstrapVectors vectors = BootstrapVectors::kWidest,
                                                                  RunProgress* progress = nullptr);

}  // namespace nuvex
