#include "stats/summary/block_bootstrap.h"

#include <algorithm>
#include <cmath>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

namespace nuvex {

BlockSums::BlockSums(std::size_t width, std::uint64_t sitesPerBlock, std::size_t maxBlocks)
    : width_(width), sitesPerBlock_(std::max<std::uint64_t>(sitesPerBlock, 1)), maxBlocks_(std::max<std::size_t>(maxBlocks, 1)) {}

double* BlockSums::rowFor(std::uint64_t site) {
    std::uint64_t block = site / sitesPerBlock_;
    while (block >= maxBlocks_) {
        mergePairs();
        block = site / sitesPerBlock_;
    }
    if (block >= blocks_) {
        blocks_ = static_cast<std::size_t>(block) + 1;
        sums_.resize(blocks_ * width_, 0.0);
    }
    return sums_.data() + block * width_;
}

void BlockSums::mergePairs() {
    const std::size_t merged = (blocks_ + 1) / 2;
    for (std::size_t i = 0; i < merged; ++i) {
        double* to = sums_.data() + i * width_;
        const double* left = sums_.data() + 2 * i * width_;
        const bool hasRight = 2 * i + 1 < blocks_;
        for (std::size_t c = 0; c < width_; ++c) to[c] = left[c] + (hasRight ? left[width_ + c] : 0.0);
    }
    blocks_ = merged;
    sums_.resize(blocks_ * width_);
    sitesPerBlock_ *= 2;
}

namespace {

// splitmix64: one 64-bit state, every output a strong mix of it.
class SplitMix64 {
public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
        z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
        return z ^ (z >> 31);
    }
    // Uniform on 0 ... n - 1 for 0 < n < 2^32, without bias: Lemire's
    // multiply and shift on 32 random bits (each output gives two),
    // drawing again in the rare rejected corner.
    std::uint32_t below(std::uint32_t n) {
        std::uint64_t m = std::uint64_t{bits()} * n;
        if (static_cast<std::uint32_t>(m) < n) {
            const std::uint32_t threshold = (0u - n) % n;
            while (static_cast<std::uint32_t>(m) < threshold) m = std::uint64_t{bits()} * n;
        }
        return static_cast<std::uint32_t>(m >> 32);
    }

private:
    std::uint32_t bits() {
        if (spare_) {
            spare_ = false;
            return static_cast<std::uint32_t>(held_);
        }
        held_ = next();
        spare_ = true;
        return static_cast<std::uint32_t>(held_ >> 32);
    }

    std::uint64_t state_;
    std::uint64_t held_ = 0;
    bool spare_ = false;
};

// Replicates resampled together: each block's sums are read once for all of
// them.
constexpr std::size_t kBatch = 16;

std::uint64_t replicateSeed(std::uint64_t seed, std::uint64_t replicate) {
    SplitMix64 mix(seed ^ (replicate * 0xd1b54a32d192ed03));
    return mix.next();
}

// R's type 7: linear between the order statistics around (m - 1) q.
double quantile(const std::vector<double>& sorted, double q) {
    const double h = static_cast<double>(sorted.size() - 1) * q;
    const auto below = static_cast<std::size_t>(std::floor(h));
    if (below + 1 >= sorted.size()) return sorted.back();
    return sorted[below] + (h - static_cast<double>(below)) * (sorted[below + 1] - sorted[below]);
}

}  // namespace

std::vector<PercentileInterval> bootstrapIntervals(const BlockSums& sums, std::span<const SumsRatio> ratios,
                                                   std::uint64_t replicates, std::uint64_t seed,
                                                   std::size_t threads) {
    std::vector<PercentileInterval> intervals(ratios.size());
    const std::size_t blocks = sums.blocks();
    if (blocks == 0 || replicates == 0 || ratios.empty()) return intervals;
    const std::size_t width = sums.width();
    // [replicate * ratios + ratio]
    std::vector<double> values(static_cast<std::size_t>(replicates) * ratios.size());
    const auto n = static_cast<std::uint32_t>(blocks);
    // Replicates first ... first + count - 1: how often each draws each
    // block ([replicate * blocks + block]), then its sums, a block at a time
    // in block order, and its ratios. A replicate's draws and sums depend on
    // it alone, not on the batch or the thread.
    const auto batch = [&](std::size_t first, std::size_t count, std::vector<std::uint32_t>& times,
                           std::vector<double>& totals) {
        times.assign(blocks * count, 0);
        totals.assign(count * width, 0.0);
        for (std::size_t j = 0; j < count; ++j) {
            SplitMix64 draws(replicateSeed(seed, first + j));
            std::uint32_t* own = times.data() + j * blocks;
            for (std::size_t i = 0; i < blocks; ++i) ++own[draws.below(n)];
        }
        for (std::size_t b = 0; b < blocks; ++b) {
            const double* row = sums.row(b);
            for (std::size_t j = 0; j < count; ++j) {
                // Added even when not drawn (k = 0): no branch to mispredict,
                // and a block whose sums are not finite leaves every
                // replicate not finite, as it leaves the estimate.
                const auto k = static_cast<double>(times[j * blocks + b]);
                double* total = totals.data() + j * width;
                for (std::size_t c = 0; c < width; ++c) total[c] += k * row[c];
            }
        }
        for (std::size_t j = 0; j < count; ++j) {
            for (std::size_t k = 0; k < ratios.size(); ++k) {
                values[(first + j) * ratios.size() + k] = ratios[k].of(totals.data() + j * width);
            }
        }
    };
    const std::size_t batches = (static_cast<std::size_t>(replicates) + kBatch - 1) / kBatch;
    const auto range = [&](const oneapi::tbb::blocked_range<std::size_t>& part) {
        std::vector<std::uint32_t> times;
        std::vector<double> totals;
        for (std::size_t i = part.begin(); i != part.end(); ++i) {
            const std::size_t first = i * kBatch;
            batch(first, std::min<std::size_t>(kBatch, static_cast<std::size_t>(replicates) - first), times, totals);
        }
    };
    const oneapi::tbb::blocked_range<std::size_t> all(0, batches, 1);
    if (threads > 1) {
        oneapi::tbb::parallel_for(all, range);
    } else {
        range(all);
    }
    std::vector<double> column;
    for (std::size_t k = 0; k < ratios.size(); ++k) {
        column.clear();
        for (std::size_t r = 0; r < replicates; ++r) {
            const double v = values[r * ratios.size() + k];
            if (std::isfinite(v)) column.push_back(v);
        }
        if (column.empty()) continue;
        std::sort(column.begin(), column.end());
        intervals[k] = {quantile(column, 0.025), quantile(column, 0.975)};
    }
    return intervals;
}

}  // namespace nuvex
