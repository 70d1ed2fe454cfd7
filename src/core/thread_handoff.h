#pragma once
// The hand-off of a block between the threads of a pipeline, made visible to
// ThreadSanitizer. oneTBB orders its stages with its own synchronisation,
// which the sanitizer cannot see in a library not built for it; each stage
// therefore takes a block over at its start and hands it off at its end, and
// the caller takes every block over when the pipeline returns. Two blocks
// touched by two threads at once are still reported. Elsewhere these are
// empty.

#if defined(__SANITIZE_THREAD__)
#define NUVEX_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define NUVEX_TSAN 1
#endif
#endif

#ifdef NUVEX_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace nuvex {

inline void takeOver([[maybe_unused]] const void* block) {
#ifdef NUVEX_TSAN
    __tsan_acquire(const_cast<void*>(block));
#endif
}

inline void handOff([[maybe_unused]] const void* block) {
#ifdef NUVEX_TSAN
    __tsan_release(const_cast<void*>(block));
#endif
}

}  // namespace nuvex
