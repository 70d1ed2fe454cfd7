#pragma once
// The temporary output files still open, kept where a signal handler can
// find them, and the termination signals held back while the outputs are
// renamed into place. Shared by the output files and the handlers; nothing
// else uses it.

#include <climits>
#include <cstddef>
#include <signal.h>
#include <string>

namespace nuvex {

// The longest name a slot holds, its terminating NUL included.
inline constexpr std::size_t kTemporaryPathSize = PATH_MAX + NAME_MAX + 2;

// A slot of the registry for one temporary file's name, or -1 when every
// slot is taken; the name is published once the file is created.
int reserveTemporarySlot();
void publishTemporarySlot(int slot, const std::string& path);
void releaseTemporarySlot(int slot);  // -1: nothing

// Blocks the termination signals while a temporary file is created and
// registered, so that no signal finds it on disk but not in the registry.
class TerminationSignalsBlocked {
public:
    TerminationSignalsBlocked();
    ~TerminationSignalsBlocked();
    TerminationSignalsBlocked(const TerminationSignalsBlocked&) = delete;
    TerminationSignalsBlocked& operator=(const TerminationSignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

// While the outputs are renamed into place, a termination signal delivered
// to another thread is held back (the committing thread blocks them);
// deliverHeldSignal then ends the run with it, once the mask is off.
class RenamesUnderway {
public:
    RenamesUnderway();
    ~RenamesUnderway();
    RenamesUnderway(const RenamesUnderway&) = delete;
    RenamesUnderway& operator=(const RenamesUnderway&) = delete;
};
void deliverHeldSignal();

}  // namespace nuvex
