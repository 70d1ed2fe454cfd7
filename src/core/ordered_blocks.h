#pragma once
// Work split into numbered blocks, computed on many threads and consumed in
// order on one: the shape of every parallel pass, so that what is written
// never depends on the number of threads.

#include <cstddef>
#include <memory>
#include <vector>

#include <oneapi/tbb/parallel_pipeline.h>

#include "core/thread_handoff.h"

namespace nuvex {

// In-flight blocks per thread: enough to keep every thread busy while the
// consumer waits for the next block in order, few enough to bound memory.
inline constexpr std::size_t kBlocksPerThread = 4;

// For i = 0 ... count - 1: compute(i, work) on any thread, then consume(i,
// work) in increasing i on one thread. Each in-flight block has its own
// Work, made by makeWork() and reused. threads == 1 runs everything on the
// caller's thread.
template <typename Work, typename MakeWork, typename Compute, typename Consume>
void forEachBlockInOrder(std::size_t count, std::size_t threads, MakeWork makeWork, Compute compute, Consume consume) {
    if (threads <= 1 || count <= 1) {
        std::unique_ptr<Work> work = makeWork();
        for (std::size_t i = 0; i < count; ++i) {
            compute(i, *work);
            consume(i, *work);
        }
        return;
    }
    struct Slot {
        std::size_t index;
        std::unique_ptr<Work> work;
    };
    const std::size_t tokens = threads * kBlocksPerThread;
    std::vector<std::unique_ptr<Slot>> pool;
    for (std::size_t t = 0; t < tokens; ++t) pool.push_back(std::make_unique<Slot>(Slot{0, makeWork()}));
    std::size_t next = 0;
    handOff(&next);  // the serial stages' shared state
    handOff(&pool);  // what the caller wrote before, for every stage
    oneapi::tbb::parallel_pipeline(
        tokens,
        oneapi::tbb::make_filter<void, Slot*>(oneapi::tbb::filter_mode::serial_in_order,
                                              [&](oneapi::tbb::flow_control& flow) -> Slot* {
                                                  if (next == count) {
                                                      flow.stop();
                                                      return nullptr;
                                                  }
                                                  Slot* slot = pool[next % tokens].get();
                                                  takeOver(slot);
                                                  slot->index = next++;
                                                  handOff(slot);
                                                  return slot;
                                              }) &
            oneapi::tbb::make_filter<Slot*, Slot*>(oneapi::tbb::filter_mode::parallel,
                                                   [&](Slot* slot) {
                                                       takeOver(&pool);
                                                       takeOver(slot);
                                                       compute(slot->index, *slot->work);
                                                       handOff(slot);
                                                       return slot;
                                                   }) &
            oneapi::tbb::make_filter<Slot*, void>(oneapi::tbb::filter_mode::serial_in_order,
                                                  [&](Slot* slot) {
                                                      takeOver(&next);
                                                      takeOver(slot);
                                                      consume(slot->index, *slot->work);
                                                      handOff(&next);
                                                      handOff(slot);
                                                  }));
    for (const auto& slot : pool) takeOver(slot.get());
    takeOver(&next);
}

}  // namespace nuvex
