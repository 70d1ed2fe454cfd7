#include "stats/summary/block_bootstrap.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>

namespace nuvex {

BlockSums::BlockSums(std::size_t width, std::uint64_t sitesPerBlock, std::size_t maxBlocks)
    : width_(width),
      stride_((width + 7) / 8 * 8),
      sitesPerBlock_(std::max<std::uint64_t>(sitesPerBlock, 1)),
      maxBlocks_(std::max<std::size_t>(maxBlocks, 1)) {}

double* BlockSums::rowFor(std::uint64_t site) {
    std::uint64_t block = site / sitesPerBlock_;
    while (block >= maxBlocks_) {
        mergePairs();
        block = site / sitesPerBlock_;
    }
    if (block >= blocks_) {
        blocks_ = static_cast<std::size_t>(block) + 1;
        sums_.resize(blocks_ * stride_, 0.0);
    }
    return sums_.data() + block * stride_;
}

void BlockSums::mergePairs() {
    const std::size_t merged = (blocks_ + 1) / 2;
    for (std::size_t i = 0; i < merged; ++i) {
        double* to = sums_.data() + i * stride_;
        const double* left = sums_.data() + 2 * i * stride_;
        const bool hasRight = 2 * i + 1 < blocks_;
        for (std::size_t c = 0; c < stride_; ++c) to[c] = left[c] + (hasRight ? left[stride_ + c] : 0.0);
    }
    blocks_ = merged;
    sums_.resize(blocks_ * stride_);
    sitesPerBlock_ *= 2;
}

namespace {

// splitmix64: a counter, each output a strong mix of it. Output i (from 1)
// of the stream of `seed` is mixed from seed + i * golden, so outputs are
// made independently of each other.
constexpr std::uint64_t kGolden = 0x9e3779b97f4a7c15;

std::uint64_t splitMix(std::uint64_t counter) {
    std::uint64_t z = counter;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    return z ^ (z >> 31);
}

// Outputs first ... first + count - 1 of the stream of `seed` as their
// halves, into `halves`.
void makeHalves(std::uint64_t seed, std::uint64_t first, std::size_t count, std::vector<std::uint32_t>& halves) {
    halves.resize(2 * count);
    std::uint32_t* to = halves.data();
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t z = splitMix(seed + (first + i) * kGolden);
        to[2 * i] = static_cast<std::uint32_t>(z >> 32);
        to[2 * i + 1] = static_cast<std::uint32_t>(z);
    }
}

// Adds 1 to times[b] for each of `draws` blocks b drawn uniformly from
// 0 ... n - 1 (0 < n < 2^32) by the stream of `seed`: each output gives two
// 32-bit draws (its high half, then its low one), turned into a block by
// Lemire's multiply and shift without bias (a draw in the rejected corner,
// rarely, is replaced by the next). The outputs are made in bulk first, then
// used in order.
// Not inlined into the batch's loop, where its counters would be kept on
// the stack (a third of the draws' time).
[[gnu::noinline]] void drawBlocks(std::uint64_t seed, std::uint32_t n, std::size_t draws, std::uint32_t* times,
                                  std::vector<std::uint32_t>& halves) {
    std::uint64_t made = draws / 2 + 16;  // outputs of the stream made
    makeHalves(seed, 1, static_cast<std::size_t>(made), halves);
    const std::uint32_t* half = halves.data();
    std::size_t next = 0;
    std::size_t end = halves.size();
    const std::uint32_t threshold = (0u - n) % n;
    for (std::size_t d = 0; d < draws; ++d) {
        std::uint64_t m = 0;
        do {
            if (next == end) [[unlikely]] {
                makeHalves(seed, made + 1, 16, halves);
                made += 16;
                half = halves.data();
                next = 0;
                end = halves.size();
            }
            m = std::uint64_t{half[next++]} * n;
        } while (static_cast<std::uint32_t>(m) < threshold);
        ++times[m >> 32];
    }
}

// A replicate's totals are the sum over blocks of (times drawn) x (block's
// sums). The blocks are taken a chunk at a time, a chunk's sums small enough
// to stay in cache while every replicate of a batch adds them; per
// replicate only the blocks it drew are listed, and the columns are added
// in tiles of 32, 16 or 8 whose running totals stay in registers. Each
// total is added block after block in block order whatever the chunk, tile,
// batch, thread or vector width, so it has the same bytes on any of them.
constexpr std::size_t kChunkDoubles = std::size_t{1} << 13;  // 64 KiB of sums
// Replicates resampled together, as many as 2^21 counts (8 MiB) allow, so
// that the blocks' sums are read from memory once for many replicates.
constexpr std::size_t kBatchCounts = std::size_t{1} << 21;
constexpr std::size_t kMaxBatch = 32;

// Four doubles added and multiplied lane by lane: one 256-bit register with
// AVX2, two 128-bit ones without.
typedef double Lanes4 __attribute__((vector_size(32)));

// Columns 0 ... Tile x (lanes of V) - 1 of the listed blocks, their running
// totals held in registers over the whole list.
template <typename V, std::size_t Tile>
[[gnu::always_inline]] inline void addTile(double* total, const double* rows, std::size_t stride, const std::uint32_t* listed,
                                           const double* times, std::size_t count) {
    constexpr std::size_t lanes = sizeof(V) / sizeof(double);
    V sum[Tile];
    std::memcpy(sum, total, sizeof sum);
    for (std::size_t e = 0; e < count; ++e) {
        const double* row = rows + listed[e] * stride;
        V k;
        for (std::size_t l = 0; l < lanes; ++l) k[l] = times[e];
        for (std::size_t t = 0; t < Tile; ++t) {
            V part;
            std::memcpy(&part, row + lanes * t, sizeof part);
            sum[t] += k * part;
        }
    }
    std::memcpy(total, sum, sizeof sum);
}

// total[c] += times[e] * rows[listed[e] * stride + c], e in order, for
// every column c < stride (a multiple of 8): tiles of Tile vectors V, the
// rest in tiles of 16 and 8 columns.
template <typename V, std::size_t Tile>
[[gnu::always_inline]] inline void addListedBlocks(double* total, const double* rows, std::size_t stride,
                                                   const std::uint32_t* listed, const double* times, std::size_t count) {
    constexpr std::size_t width = Tile * sizeof(V) / sizeof(double);
    std::size_t c = 0;
    for (; c + width <= stride; c += width) addTile<V, Tile>(total + c, rows + c, stride, listed, times, count);
    if constexpr (width > 16) {
        if (c + 16 <= stride) {
            addTile<Lanes4, 4>(total + c, rows + c, stride, listed, times, count);
            c += 16;
        }
    }
    if (c + 8 <= stride) addTile<Lanes4, 2>(total + c, rows + c, stride, listed, times, count);
}

using AddListedBlocks = void (*)(double*, const double*, std::size_t, const std::uint32_t*, const double*, std::size_t);

void addListedPortable(double* total, const double* rows, std::size_t stride, const std::uint32_t* listed, const double* times,
                       std::size_t count) {
    addListedBlocks<Lanes4, 4>(total, rows, stride, listed, times, count);
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// The same additions in 256-bit vectors: separate multiplies and adds (no
// fused multiply-add), so the bytes are those of the portable code.
[[gnu::target("avx2")]] void addListedAvx2(double* total, const double* rows, std::size_t stride, const std::uint32_t* listed,
                                           const double* times, std::size_t count) {
    addListedBlocks<Lanes4, 8>(total, rows, stride, listed, times, count);
}
#endif

AddListedBlocks widestAddListed() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (__builtin_cpu_supports("avx2")) return addListedAvx2;
#endif
    return addListedPortable;
}

// The seed of replicate r's stream: the first output of the stream of
// seed ^ (r * an odd constant).
std::uint64_t replicateSeed(std::uint64_t seed, std::uint64_t replicate) {
    return splitMix((seed ^ (replicate * 0xd1b54a32d192ed03)) + kGolden);
}

// R's type 7: linear between the order statistics around (m - 1) q.
double quantile(const std::vector<double>& sorted, double q) {
    const double h = static_cast<double>(sorted.size() - 1) * q;
    const auto below = static_cast<std::size_t>(std::floor(h));
    if (below + 1 >= sorted.size()) return sorted.back();
    return sorted[below] + (h - static_cast<double>(below)) * (sorted[below + 1] - sorted[below]);
}

// A block whose sums are not finite leaves the estimate not finite, and
// every replicate with it: whether each column is finite in every block.
std::vector<bool> finiteColumns(const BlockSums& sums) {
    std::vector<bool> finite(sums.stride(), true);
    for (std::size_t b = 0; b < sums.blocks(); ++b) {
        const double* row = sums.row(b);
        for (std::size_t c = 0; c < sums.stride(); ++c) finite[c] = finite[c] && std::isfinite(row[c]);
    }
    return finite;
}

// What every batch of replicates shares: the blocks' sums, the ratios taken
// of each replicate's totals, and how the additions are cut.
struct Resampling {
    const BlockSums& sums;
    std::span<const SumsRatio> ratios;
    std::uint64_t seed = 0;
    std::size_t blocks = 0;
    std::size_t stride = 0;
    std::size_t chunk = 0;      // blocks whose sums stay in cache while a batch adds them
    std::size_t batchSize = 0;  // replicates resampled together
    AddListedBlocks addListed = nullptr;
};

Resampling resamplingOf(const BlockSums& sums, std::span<const SumsRatio> ratios, std::uint64_t seed,
                        BootstrapVectors vectors) {
    const std::size_t blocks = sums.blocks();
    return {sums,
            ratios,
            seed,
            blocks,
            sums.stride(),
            std::max<std::size_t>(4, kChunkDoubles / sums.stride()),
            std::clamp<std::size_t>(kBatchCounts / blocks, 1, kMaxBatch),
            vectors == BootstrapVectors::kPortable ? addListedPortable : widestAddListed()};
}

// A thread's working space for its batches, reused from one to the next.
struct BatchScratch {
    std::vector<std::uint32_t> times;  // [replicate of the batch * blocks + block]
    std::vector<double> totals;        // [replicate of the batch * stride + column]
    std::vector<std::uint32_t> listed;
    std::vector<double> listedTimes;
    std::vector<std::uint32_t> halves;  // of a replicate's stream
};

// How often each of replicates first ... first + count - 1 draws each
// block, into scratch.times. A replicate's draws depend on it alone, not on
// the batch or the thread.
void drawBatch(const Resampling& r, std::size_t first, std::size_t count, BatchScratch& scratch) {
    scratch.times.resize(r.blocks * count);
    const auto n = static_cast<std::uint32_t>(r.blocks);
    for (std::size_t j = 0; j < count; ++j) {
        // Cleared just before its draws, so that its counts are in cache.
        std::uint32_t* own = scratch.times.data() + j * r.blocks;
        std::fill(own, own + r.blocks, 0);
        drawBlocks(replicateSeed(r.seed, first + j), n, r.blocks, own, scratch.halves);
    }
}

// The totals of the batch's `count` replicates from their draws, into
// scratch.totals: a chunk of blocks at a time, added by every replicate
// while its sums are in cache.
void addBatch(const Resampling& r, std::size_t count, BatchScratch& scratch) {
    scratch.totals.assign(count * r.stride, 0.0);
    scratch.listed.resize(r.chunk);
    scratch.listedTimes.resize(r.chunk);
    for (std::size_t start = 0; start < r.blocks; start += r.chunk) {
        const std::size_t end = std::min(r.blocks, start + r.chunk);
        for (std::size_t j = 0; j < count; ++j) {
            const std::uint32_t* own = scratch.times.data() + j * r.blocks;
            // The blocks drawn, without a branch: each is written, and
            // kept when drawn at least once.
            std::size_t drawn = 0;
            for (std::size_t b = start; b < end; ++b) {
                scratch.listed[drawn] = static_cast<std::uint32_t>(b - start);
                scratch.listedTimes[drawn] = static_cast<double>(own[b]);
                drawn += own[b] != 0 ? 1 : 0;
            }
            r.addListed(scratch.totals.data() + j * r.stride, r.sums.row(start), r.stride, scratch.listed.data(),
                        scratch.listedTimes.data(), drawn);
        }
    }
}

// Replicates first ... first + count - 1: their draws, their totals, and
// their ratios into values[replicate * ratios + ratio].
void resampleBatch(const Resampling& r, std::size_t first, std::size_t count, BatchScratch& scratch, double* values) {
    drawBatch(r, first, count, scratch);
    addBatch(r, count, scratch);
    const std::size_t nRatios = r.ratios.size();
    for (std::size_t j = 0; j < count; ++j) {
        for (std::size_t k = 0; k < nRatios; ++k) {
            values[(first + j) * nRatios + k] = r.ratios[k].of(scratch.totals.data() + j * r.stride);
        }
    }
}

// Every replicate's ratios, [replicate * ratios + ratio], the batches shared
// among `threads` threads; with `progress`, in the bootstrap's phase while
// they are drawn, counted as they are done.
std::vector<double> replicateRatios(const Resampling& r, std::uint64_t replicates, std::size_t threads, RunProgress* progress) {
    std::vector<double> values(static_cast<std::size_t>(replicates) * r.ratios.size());
    const std::size_t batches = (static_cast<std::size_t>(replicates) + r.batchSize - 1) / r.batchSize;
    // Each part ends by releasing what it wrote through `partsDone`, and
    // the values are read after acquiring it. parallel_for's return orders
    // them already; the counter says so where ThreadSanitizer can see it,
    // since oneTBB's own hand-offs are invisible to it.
    std::atomic<std::size_t> partsDone{0};
    const auto range = [&](const oneapi::tbb::blocked_range<std::size_t>& part) {
        BatchScratch scratch;
        for (std::size_t i = part.begin(); i != part.end(); ++i) {
            const std::size_t first = i * r.batchSize;
            const std::size_t count = std::min<std::size_t>(r.batchSize, static_cast<std::size_t>(replicates) - first);
            resampleBatch(r, first, count, scratch, values.data());
            if (progress != nullptr) progress->addReplicates(count);
        }
        partsDone.fetch_add(1, std::memory_order_acq_rel);
    };
    const oneapi::tbb::blocked_range<std::size_t> all(0, batches, 1);
    const RunPhase before = progress != nullptr ? progress->phase.load(std::memory_order_relaxed) : RunPhase::kWriting;
    if (progress != nullptr) progress->startBootstrap(replicates);
    if (threads > 1) {
        oneapi::tbb::parallel_for(all, range);
    } else {
        range(all);
    }
    if (progress != nullptr) progress->enter(before);
    (void)partsDone.load(std::memory_order_acquire);
    return values;
}

// The 2.5% and 97.5% quantiles of ratio k's finite values over the
// replicates; empty where none is finite. `column` is working space.
std::optional<PercentileInterval> percentileInterval(const std::vector<double>& values, std::size_t k, std::size_t nRatios,
                                                     std::vector<double>& column) {
    column.clear();
    for (std::size_t at = k; at < values.size(); at += nRatios) {
        if (std::isfinite(values[at])) column.push_back(values[at]);
    }
    if (column.empty()) return std::nullopt;
    std::sort(column.begin(), column.end());
    return PercentileInterval{quantile(column, 0.025), quantile(column, 0.975)};
}

}  // namespace

std::vector<std::optional<PercentileInterval>> bootstrapIntervals(const BlockSums& sums, std::span<const SumsRatio> ratios,
                                                                  std::uint64_t replicates, std::uint64_t seed,
                                                                  std::size_t threads, BootstrapVectors vectors,
                                                                  RunProgress* progress) {
    std::vector<std::optional<PercentileInterval>> intervals(ratios.size());
    if (sums.blocks() == 0 || replicates == 0 || ratios.empty()) return intervals;
    const std::vector<bool> finite = finiteColumns(sums);
    const std::vector<double> values =
        replicateRatios(resamplingOf(sums, ratios, seed, vectors), replicates, threads, progress);
    std::vector<double> column;
    for (std::size_t k = 0; k < ratios.size(); ++k) {
        if (!finite[ratios[k].numerator] || !finite[ratios[k].denominator]) continue;
        intervals[k] = percentileInterval(values, k, ratios.size(), column);
    }
    return intervals;
}

}  // namespace nuvex
