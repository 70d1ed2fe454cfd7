// Time of the summary's block bootstrap alone: B replicates over N blocks of
// W sums (the summary's shapes: array is 28,501 blocks of 2 x 2 + 6 sums,
// wide 20,000 of 2 x 100 + 6), per thread count. Prints one line per case:
// median seconds of the runs and the sums multiplied and added per second.
//
//   bootstrap_bench [REPLICATES [RUNS [THREADS ...]]]

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/task_arena.h>

#include "stats/summary/block_bootstrap.h"

namespace {

// Times nuvex::bootstrapIntervals on random block sums of several table shapes. For each shape
// main fills one BlockSums table and lists its column pairs as ratios, then hands both to
// medianSeconds once per thread count, so the thread counts are compared on identical data. A
// process-wide TBB limit set before the first run stays in force throughout.
struct Shape {
    const char* name;
    std::size_t blocks;
    std::size_t pops;
};

// Sorts the run times and takes the element at size / 2: the third of 5, or the upper of the
// middle two when the number of runs is even.
double medianSeconds(const nuvex::BlockSums& sums, const std::vector<nuvex::SumsRatio>& ratios, std::uint64_t replicates,
                     int runs, std::size_t threads) {
    std::vector<double> seconds;
    bool missing = false;
    for (int run = 0; run < runs; ++run) {
        const auto start = std::chrono::steady_clock::now();
        // Built inside the timed span, so setting up the arena is part of the measurement.
        oneapi::tbb::task_arena arena(static_cast<int>(threads));
        // execute returns only once the lambda has finished, so the captured flag and the clock
        // can be read right after it.
        arena.execute([&] {
            const auto intervals = nuvex::bootstrapIntervals(sums, ratios, replicates, 12345, threads);
            missing = missing || !intervals[0];
        });
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(seconds.begin(), seconds.end());
    if (missing) std::printf("(an interval was NA)\n");
    return seconds[seconds.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const std::uint64_t replicates = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
    std::vector<std::size_t> threadCounts;
    for (int i = 3; i < argc; ++i) threadCounts.push_back(std::strtoull(argv[i], nullptr, 10));
    if (threadCounts.empty()) threadCounts = {1, 8};
    const std::size_t most = *std::max_element(threadCounts.begin(), threadCounts.end());
    // The limit lasts as long as this object, so it must outlive the runs. It equals the largest
    // requested count, which lets the largest arena have its threads while smaller ones are
    // bounded by their own size.
    oneapi::tbb::global_control limit(oneapi::tbb::global_control::max_allowed_parallelism, most);
    for (const Shape shape : {Shape{"array", 28501, 2}, Shape{"wide", 20000, 100}, Shape{"2^17 blocks", 131072, 10}}) {
        // Always even, so the columns split fully into pairs: 10 columns make 5 ratios for
        // "array", 206 make 103 for "wide".
        const std::size_t width = 2 * shape.pops + 6;
        nuvex::BlockSums sums(width, 1);
        // Seeded anew for each shape, so a table's contents don't depend on the shapes before it.
        std::mt19937_64 rng(7);
        std::uniform_real_distribution<double> uniform(0.0, 1.0);
        for (std::size_t b = 0; b < shape.blocks; ++b) {
            double* row = sums.rowFor(b);
            for (std::size_t c = 0; c < width; c += 2) {
                row[c + 1] = uniform(rng);
                // The second column of a pair is drawn first and the first is a random fraction of
                // it, so first over second stays between 0 and 1.
                row[c] = row[c + 1] * uniform(rng);
            }
        }
        std::vector<nuvex::SumsRatio> ratios;
        for (std::size_t c = 0; c + 1 < width; c += 2) ratios.push_back({c, c + 1, true});
        for (const std::size_t threads : threadCounts) {
            const double s = medianSeconds(sums, ratios, replicates, runs, threads);
            // Replicates x blocks x columns: 1,000 x 28,501 x 10 is about 0.285 G sums, so a
            // median of 0.1 s prints as 2.85 G sums/s.
            const double madds =
                static_cast<double>(replicates) * static_cast<double>(shape.blocks) * static_cast<double>(width);
            std::printf("%-12s %6zu blocks x %3zu sums, B = %llu, %2zu threads: %.4f s (%.2f G sums/s)\n", shape.name,
                        shape.blocks, width, static_cast<unsigned long long>(replicates), threads, s, madds / s / 1e9);
        }
    }
    return 0;
}
