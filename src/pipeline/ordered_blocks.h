#pragma once
// Work split into blocks, fetched in order, computed on many threads and
// consumed in order on one: the shape of every parallel pass, so that what
// is written never depends on the number of threads.

#include <cstddef>
#include <memory>
#include <vector>

#include <oneapi/tbb/parallel_pipeline.h>

#include "core/thread_handoff.h"

namespace nuvex {

// In-flight blocks per thread: enough to keep every thread busy while the
// consumer waits for the next block in order, few enough to bound memory.
inline constexpr std::size_t kBlocksPerThread = 4;

// Until fetch(work) says there is no more: fetch(work) and consume(work) on
// one thread in the order of the blocks, compute(work) between them on any
// thread. Each in-flight block has its own Work from `pool` (one per token),
// reused. One thread runs everything on the caller's thread, in a plain loop.
//
// oneTBB orders the stages with its own synchronisation, which
// ThreadSanitizer cannot see in a library not built for it: each stage takes
// its block over and hands it off (thread_handoff.h), the serial stages
// share `pool` itself as the token of their common state, and the caller
// takes every block over at the end.
template <typename Work, typename Fetch, typename Compute, typename Consume>
void runBlocksInOrder(std::vector<std::unique_ptr<Work>>& pool, std::size_t threads, Fetch fetch, Compute compute,
                      Consume consume) {
    if (threads <= 1 || pool.size() <= 1) {
        Work& work = *pool.front();
        while (fetch(work)) {
            compute(work);
            consume(work);
        }
        return;
    }
    const std::size_t tokens = pool.size();
    std::size_t next = 0;
    const void* const serial = &next;  // the serial stages' shared state
    const void* const setUp = &pool;   // what the caller wrote before
    handOff(serial);
    handOff(setUp);
    oneapi::tbb::parallel_pipeline(
        tokens, oneapi::tbb::make_filter<void, Work*>(oneapi::tbb::filter_mode::serial_in_order,
                                                      [&](oneapi::tbb::flow_control& flow) -> Work* {
                                                          takeOver(serial);
                                                          Work* work = pool[next++ % tokens].get();
                                                          takeOver(work);
                                                          const bool more = fetch(*work);
                                                          handOff(work);
                                                          handOff(serial);
                                                          if (!more) flow.stop();
                                                          return more ? work : nullptr;
                                                      }) &
                    oneapi::tbb::make_filter<Work*, Work*>(oneapi::tbb::filter_mode::parallel,
                                                           [&](Work* work) {
                                                               takeOver(setUp);
                                                               takeOver(work);
                                                               compute(*work);
                                                               handOff(work);
                                                               return work;
                                                           }) &
                    oneapi::tbb::make_filter<Work*, void>(oneapi::tbb::filter_mode::serial_in_order, [&](Work* work) {
                        takeOver(serial);
                        takeOver(work);
                        consume(*work);
                        handOff(work);
                        handOff(serial);
                    }));
    for (const auto& work : pool) takeOver(work.get());
    takeOver(serial);
}

// For i = 0 ... count - 1: compute(i, work) on any thread, then consume(i,
// work) in increasing i on one thread, each in-flight block with its own
// Work made by makeWork().
template <typename Work, typename MakeWork, typename Compute, typename Consume>
void forEachBlockInOrder(std::size_t count, std::size_t threads, MakeWork makeWork, Compute compute, Consume consume) {
    struct Numbered {
        std::size_t index = 0;
        std::unique_ptr<Work> work;
    };
    std::vector<std::unique_ptr<Numbered>> pool;
    const std::size_t tokens = threads <= 1 ? 1 : threads * kBlocksPerThread;
    for (std::size_t t = 0; t < tokens; ++t) pool.push_back(std::make_unique<Numbered>(Numbered{0, makeWork()}));
    std::size_t next = 0;
    runBlocksInOrder(
        pool, threads,
        [&](Numbered& block) {
            if (next == count) return false;
            block.index = next++;
            return true;
        },
        [&](Numbered& block) { compute(block.index, *block.work); },
        [&](Numbered& block) { consume(block.index, *block.work); });
}

}  // namespace nuvex
