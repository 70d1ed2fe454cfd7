#include "driver/temporary_files.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <pthread.h>
#include <unistd.h>

#include "driver/output_file.h"
#include "driver/progress.h"
#include "input/htslib_messages.h"

namespace nuvex {

namespace {

// ---------------------------------------------------------------------------
// The temporary files still open, for the signal handlers.
//
// This is the one piece of process-wide mutable state in the program, and it
// has to be: a signal handler gets no argument but the signal number, so the
// names it must remove have to be where it can find them. A handler may only
// call async-signal-safe functions and read memory that is never half
// written, so the registry is a fixed array of fixed-size names, each with a
// lock-free atomic state; filling a slot allocates nothing, and the handler
// only reads ready slots, unlink()s them and _exit()s.

constexpr int kRegistrySlots = 32;

enum SlotState : int { kSlotFree = 0, kSlotFilling = 1, kSlotReady = 2 };

struct RegistrySlot {
    std::atomic<int> state{kSlotFree};
    char path[kTemporaryPathSize];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free state");

RegistrySlot temporaryFileRegistry[kRegistrySlots];

}  // namespace

int reserveTemporarySlot() {
    for (int i = 0; i < kRegistrySlots; ++i) {
        int expected = kSlotFree;
        if (temporaryFileRegistry[i].state.compare_exchange_strong(expected, kSlotFilling, std::memory_order_acq_rel)) {
            return i;
        }
    }
    return -1;
}

void publishTemporarySlot(int slot, const std::string& path) {
    std::memcpy(temporaryFileRegistry[slot].path, path.c_str(), path.size() + 1);
    temporaryFileRegistry[slot].state.store(kSlotReady, std::memory_order_release);
}

void releaseTemporarySlot(int slot) {
    if (slot >= 0) temporaryFileRegistry[slot].state.store(kSlotFree, std::memory_order_release);
}

namespace {

void removeRegisteredFiles() {
    for (RegistrySlot& slot : temporaryFileRegistry) {
        if (slot.state.load(std::memory_order_acquire) == kSlotReady) ::unlink(slot.path);
    }
}

// While the finished outputs are renamed into place, a termination signal
// is held back: the thread committing blocks them, and one delivered to any
// other thread is only recorded here. It takes effect after the last rename,
// so that the outputs are either all the run's or all as they were.
std::atomic<bool> renamingOutputs{false};
std::atomic<int> heldSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

void onTerminationSignal(int signal) {
    if (renamingOutputs.load(std::memory_order_acquire)) {
        heldSignal.store(signal, std::memory_order_release);
        // The renames may have ended between the look and the store, their
        // thread already past its look at heldSignal: the signal is not lost.
        if (renamingOutputs.load(std::memory_order_acquire)) return;
    }
    restoreStandardError();
    eraseProgressLineToExit();
    removeRegisteredFiles();
    ::_exit(128 + signal);
}

// Installed with SA_RESETHAND: the signal raised again here is delivered with
// its default action (a core dump) once the handler returns.
void onFatalSignal(int signal) {
    const int savedErrno = errno;
    restoreStandardError();
    eraseProgressLineToExit();
    removeRegisteredFiles();
    ::raise(signal);
    errno = savedErrno;
}

constexpr int kTerminationSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
constexpr int kFatalSignals[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

}  // namespace

TerminationSignalsBlocked::TerminationSignalsBlocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : kTerminationSignals) sigaddset(&set, signal);
    pthread_sigmask(SIG_BLOCK, &set, &saved_);
}

TerminationSignalsBlocked::~TerminationSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }

RenamesUnderway::RenamesUnderway() { renamingOutputs.store(true, std::memory_order_release); }

RenamesUnderway::~RenamesUnderway() { renamingOutputs.store(false, std::memory_order_release); }

// A signal held back on another thread ends the run now that every output
// is in place (one blocked on this thread was delivered as the mask came
// off).
void deliverHeldSignal() {
    if (const int signal = heldSignal.exchange(0, std::memory_order_acq_rel); signal != 0) onTerminationSignal(signal);
}

void installCleanupSignalHandlers() {
    struct sigaction action {};
    sigfillset(&action.sa_mask);
    for (int signal : kTerminationSignals) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) != 0) continue;
        if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) continue;  // nohup, background jobs
        action.sa_handler = onTerminationSignal;
        action.sa_flags = 0;
        ::sigaction(signal, &action, nullptr);
    }
    for (int signal : kFatalSignals) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) != 0) continue;
        if ((old.sa_flags & SA_SIGINFO) != 0 || old.sa_handler != SIG_DFL) continue;  // a debugger's or sanitizer's
        action.sa_handler = onFatalSignal;
        action.sa_flags = SA_RESETHAND;
        ::sigaction(signal, &action, nullptr);
    }
}

// An exception no caller can catch (one thrown on a library's own thread,
// such as a thread that cannot be started for want of memory) would abort
// the process with a core dump and a cryptic line. It is said plainly
// instead, the temporary outputs are removed, and the run fails with status 1.
// Nothing here allocates: memory is often what has run out, and an exception
// thrown from the handler itself would abort the process after all. Threads
// that fail at once say so once: the first one ends the process, the others
// wait for it.
void installFailureHandler() {
    std::set_terminate([] {
        static std::atomic<bool> failing = false;
        if (failing.exchange(true)) {
            for (;;) ::pause();
        }
        thread_local char text[256];
        const char* what = "an unexpected failure";
        try {
            if (const std::exception_ptr failure = std::current_exception()) std::rethrow_exception(failure);
        } catch (const std::bad_alloc&) {
            what = "out of memory";
        } catch (const std::exception& e) {
            std::snprintf(text, sizeof text, "%s", e.what());
            what = text;
        } catch (...) {}
        restoreStandardError();
        eraseProgressLineToExit();
        removeRegisteredFiles();
        std::fprintf(stderr,
                     "nuvex: the run could not go on: %s (is the machine short of memory or threads? fewer "
                     "threads, --threads N, need less memory)\n",
                     what);
        std::fflush(stderr);
        ::_exit(1);
    });
}

}  // namespace nuvex
