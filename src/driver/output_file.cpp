#include "driver/output_file.h"

#include "driver/progress.h"
#include "input/htslib_messages.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <fcntl.h>
#include <new>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace nuvex {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::size_t kMaxWriteChunk = 1 << 30;  // well below SSIZE_MAX, and what Linux writes at most anyway
constexpr int kMaxLinkHops = 40;                 // as the kernel's own limit on symbolic links in one lookup
constexpr int kNameAttempts = 100;

std::string reasonOf(int error) { return std::generic_category().message(error); }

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
constexpr std::size_t kRegistryPathSize = PATH_MAX + NAME_MAX + 2;

enum SlotState : int { kSlotFree = 0, kSlotFilling = 1, kSlotReady = 2 };

struct RegistrySlot {
    std::atomic<int> state{kSlotFree};
    char path[kRegistryPathSize];
};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free state");

RegistrySlot temporaryFileRegistry[kRegistrySlots];

int reserveRegistrySlot() {
    for (int i = 0; i < kRegistrySlots; ++i) {
        int expected = kSlotFree;
        if (temporaryFileRegistry[i].state.compare_exchange_strong(expected, kSlotFilling, std::memory_order_acq_rel)) {
            return i;
        }
    }
    return -1;
}

void publishRegistrySlot(int slot, const std::string& path) {
    std::memcpy(temporaryFileRegistry[slot].path, path.c_str(), path.size() + 1);
    temporaryFileRegistry[slot].state.store(kSlotReady, std::memory_order_release);
}

void releaseRegistrySlot(int slot) {
    if (slot >= 0) temporaryFileRegistry[slot].state.store(kSlotFree, std::memory_order_release);
}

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

// Blocks the termination signals while a temporary file is created and
// registered, so that no signal finds it on disk but not in the registry.
class TerminationSignalsBlocked {
public:
    TerminationSignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int signal : kTerminationSignals) sigaddset(&set, signal);
        pthread_sigmask(SIG_BLOCK, &set, &saved_);
    }
    ~TerminationSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &saved_, nullptr); }
    TerminationSignalsBlocked(const TerminationSignalsBlocked&) = delete;
    TerminationSignalsBlocked& operator=(const TerminationSignalsBlocked&) = delete;

private:
    sigset_t saved_;
};

// ---------------------------------------------------------------------------
// Paths.

std::string dirName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string joinPath(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

std::optional<std::string> realPath(const std::string& path, int& error) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) {
        error = errno;
        return std::nullopt;
    }
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// Follows symbolic links from a name that does not resolve to an existing
// file (a new file, or a dangling link) to the name that will be created.
std::optional<std::string> followToNewPath(std::string path, int& error) {
    for (int hop = 0; hop < kMaxLinkHops; ++hop) {
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            if (errno == ENOENT) return path;
            error = errno;
            return std::nullopt;
        }
        if (!S_ISLNK(st.st_mode)) {  // it appeared since it was looked up
            error = EEXIST;
            return std::nullopt;
        }
        std::string link(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
        const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
        if (length < 0) {
            error = errno;
            return std::nullopt;
        }
        link.resize(static_cast<std::size_t>(length));
        if (link.empty()) {
            error = ENOENT;
            return std::nullopt;
        }
        path = link.front() == '/' ? link : joinPath(dirName(path), link);
    }
    error = ELOOP;
    return std::nullopt;
}

// A name for the temporary file beside `path`: "NAME.nuvex-partial-XXXXXX",
// shown by ls and saying what it is, so that one left by a run killed
// outright (SIGKILL, a power loss) is found and known for a partial output;
// within the file system's limit on one name.
std::string temporaryNameFor(const std::string& path, int attempt) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 30) ^
                      (static_cast<std::uint64_t>(::getpid()) << 40) ^
                      (static_cast<std::uint64_t>(attempt) * 0x9E3779B97F4A7C15ULL);
    // splitmix64: spreads the bits so that near-equal inputs give unrelated names
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    x ^= x >> 31;
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (int i = 0; i < 6; ++i) {
        suffix += kAlphabet[x % 62];
        x /= 62;
    }
    const std::string tail = ".nuvex-partial-" + suffix;
    const std::string base = baseName(path).substr(0, NAME_MAX - tail.size());
    return joinPath(dirName(path), base + tail);
}

// ---------------------------------------------------------------------------
// The checks.

struct Identity {
    bool known = false;
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;

    bool is(const struct stat& st) const { return known && device == st.st_dev && inode == st.st_ino; }
};

Identity identityOf(const struct stat& st) { return {true, st.st_dev, st.st_ino, st.st_mode}; }

Identity descriptorIdentity(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? identityOf(st) : Identity{};
}

Identity inputIdentity(const std::string& input) {
    if (input.empty()) return {};
    if (input == "-") return descriptorIdentity(0);
    struct stat st;
    return ::stat(input.c_str(), &st) == 0 ? identityOf(st) : Identity{};
}

// A terminal or /dev/null can be read and written at once: only files and
// pipes read as input are refused as outputs.
bool mayBeReadAndWritten(const Identity& identity) { return S_ISCHR(identity.mode); }

struct Refusal {
    OutputErrorKind kind = OutputErrorKind::kNone;
    std::string reason;
};

Refusal refused(std::string reason) { return {OutputErrorKind::kRefused, std::move(reason)}; }
Refusal refusedBySystem(int error) { return refused(reasonOf(error)); }

// The directory a regular output is replaced or created in must let us add
// the temporary file and rename it.
Refusal checkDirectory(const std::string& dir, struct stat& dirStat) {
    if (::stat(dir.c_str(), &dirStat) != 0) return refusedBySystem(errno);
    if (!S_ISDIR(dirStat.st_mode)) return refusedBySystem(ENOTDIR);
    if (::access(dir.c_str(), W_OK | X_OK) != 0) return refusedBySystem(errno);
    return {};
}

Refusal planExisting(const std::string& name, const struct stat& st, OutputTarget& target) {
    target.device = st.st_dev;
    target.inode = st.st_ino;
    if (!S_ISREG(st.st_mode)) {
        if (::access(name.c_str(), W_OK) != 0) return refusedBySystem(errno);
        target.kind = OutputKind::kDevice;
        target.path = name;
        return {};
    }
    int error = 0;
    const std::optional<std::string> path = realPath(name, error);
    if (!path) return refusedBySystem(error);
    // The old file is replaced by a rename, which its permission bits would
    // not stop: honour them as an in-place write would.
    if (::access(path->c_str(), W_OK) != 0) return refusedBySystem(errno);
    struct stat dirStat;
    if (Refusal r = checkDirectory(dirName(*path), dirStat); r.kind != OutputErrorKind::kNone) return r;
    // In a sticky directory (/tmp) only the owner of a file may rename over it.
    const uid_t me = ::geteuid();
    if ((dirStat.st_mode & S_ISVTX) != 0 && me != 0 && st.st_uid != me && dirStat.st_uid != me) {
        return refusedBySystem(EPERM);
    }
    target.kind = OutputKind::kRegular;
    target.path = *path;
    target.exists = true;
    return {};
}

Refusal planNew(const std::string& name, OutputTarget& target) {
    int error = 0;
    const std::optional<std::string> path = followToNewPath(name, error);
    if (!path) return refusedBySystem(error);
    const std::string base = baseName(*path);
    if (base.empty() || base == "." || base == "..") return refused("it is a directory");
    const std::string dir = dirName(*path);
    struct stat dirStat;
    if (Refusal r = checkDirectory(dir, dirStat); r.kind != OutputErrorKind::kNone) return r;
    const std::optional<std::string> realDir = realPath(dir, error);
    if (!realDir) return refusedBySystem(error);
    target.kind = OutputKind::kRegular;
    target.path = joinPath(*realDir, base);
    target.device = dirStat.st_dev;
    target.inode = dirStat.st_ino;
    target.newName = base;
    return {};
}

// The character device /dev/null is, whatever name reaches it.
bool isNullDevice(const struct stat& st) {
    struct stat null;
    return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && S_ISCHR(null.st_mode) && st.st_rdev == null.st_rdev;
}

Refusal planOne(const std::string& name, const Identity& input, bool inputIsStandard, const Identity streams[3],
                OutputTarget& target) {
    target.name = name;
    if (name.empty()) return refusedBySystem(ENOENT);
    const bool dash = name == "-";
    struct stat st;
    const int status = dash ? ::fstat(1, &st) : ::stat(name.c_str(), &st);
    if (status != 0) {
        if (dash) return refused("the standard output is closed");
        if (errno != ENOENT) return refusedBySystem(errno);
        return planNew(name, target);
    }
    if (S_ISDIR(st.st_mode)) return refused("it is a directory");
    target.discards = isNullDevice(st);
    if (input.is(st) && !mayBeReadAndWritten(input)) {
        return refused(inputIsStandard ? "it is the standard input" : "it is the input file");
    }
    for (int fd : {1, 2}) {
        if (dash ? fd == 1 : streams[fd].is(st)) {
            target.kind = OutputKind::kStandardStream;
            target.descriptor = fd;
            target.device = st.st_dev;
            target.inode = st.st_ino;
            return {};
        }
    }
    if (streams[0].is(st) && !mayBeReadAndWritten(streams[0])) return refused("it is the standard input");
    return planExisting(name, st, target);
}

// Outputs that would overwrite each other's bytes; the null device keeps
// none, so outputs thrown away there do not clash.
bool sameFile(const OutputTarget& a, const OutputTarget& b) {
    if (a.discards && b.discards) return false;
    return a.device == b.device && a.inode == b.inode && a.newName == b.newName;
}

}  // namespace

OutputPlan planOutputs(const std::string& input, const std::vector<std::string>& outputs) {
    const Identity inputId = inputIdentity(input);
    const Identity streams[3] = {descriptorIdentity(0), descriptorIdentity(1), descriptorIdentity(2)};
    OutputPlan plan;
    for (const std::string& name : outputs) {
        OutputTarget target;
        Refusal refusal = planOne(name, inputId, input == "-", streams, target);
        if (refusal.kind == OutputErrorKind::kNone) {
            for (const OutputTarget& earlier : plan.targets) {
                if (!sameFile(earlier, target)) continue;
                if (earlier.kind == OutputKind::kStandardStream && target.kind == OutputKind::kStandardStream) {
                    refusal = {OutputErrorKind::kSameStandardStream,
                               std::string(target.descriptor == 2 ? "standard error" : "standard output") +
                                   ", as the output " + earlier.name + " is"};
                } else {
                    refusal = refused("it is the same file as the output " + earlier.name);
                }
                break;
            }
        }
        if (refusal.kind != OutputErrorKind::kNone) {
            plan.error = {refusal.kind, name, std::move(refusal.reason)};
            return plan;
        }
        plan.targets.push_back(std::move(target));
    }
    return plan;
}

// ---------------------------------------------------------------------------
// Writing.

OutputFile::OutputFile(const OutputTarget& target, const OutputFaults& faults)
    : target_(target), faults_(faults), buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}

OutputFile::~OutputFile() { abandon(); }

OutputOpenResult OutputFile::open(const std::string& name, const OutputFaults& faults) {
    const OutputPlan plan = planOutputs("", {name});
    if (plan.error) return {nullptr, plan.error};
    return open(plan.targets.front(), faults);
}

OutputOpenResult OutputFile::open(const OutputTarget& target, const OutputFaults& faults) {
    std::unique_ptr<OutputFile> file(new OutputFile(target, faults));
    const auto failed = [&](int error) {
        OutputError e{OutputErrorKind::kOpenFailed, target.name, reasonOf(error)};
        file.reset();  // removes a temporary file already made
        return OutputOpenResult{nullptr, std::move(e)};
    };

    switch (target.kind) {
        case OutputKind::kStandardStream: {
            struct stat st;
            if (::fstat(target.descriptor, &st) != 0) return failed(errno);
            file->fd_ = target.descriptor;
            return {std::move(file), {}};
        }
        case OutputKind::kDevice: {
            const int fd = ::open(target.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
            if (fd < 0) return failed(errno);
            file->fd_ = fd;
            file->ownsFd_ = true;
            // Written in place without truncation: only right while it is no plain file.
            struct stat st;
            if (::fstat(fd, &st) != 0) return failed(errno);
            if (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) return failed(EEXIST);
            return {std::move(file), {}};
        }
        case OutputKind::kRegular:
            break;
    }

    struct stat old;
    const bool exists = ::stat(target.path.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return failed(errno);
    if (exists && !S_ISREG(old.st_mode)) return failed(S_ISDIR(old.st_mode) ? EISDIR : EEXIST);

    const int slot = reserveRegistrySlot();
    if (slot < 0) {
        return {nullptr, {OutputErrorKind::kOpenFailed, target.name, "too many output files are open at once"}};
    }
    file->registrySlot_ = slot;
    int fd = -1;
    int error = 0;
    {
        const TerminationSignalsBlocked blocked;
        for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
            std::string name = temporaryNameFor(target.path, attempt);
            if (name.size() >= kRegistryPathSize) {
                error = ENAMETOOLONG;
                break;
            }
            // A new file gets 0666 less the umask (and any default ACL), as
            // fopen would give it; a replacement starts private and takes the
            // old file's bits below.
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
            if (fd >= 0) {
                publishRegistrySlot(slot, name);
                file->temporaryPath_ = std::move(name);
            } else {
                error = errno;
                if (error != EEXIST) break;
            }
        }
    }
    if (fd < 0) return failed(error);
    file->fd_ = fd;
    file->ownsFd_ = true;

    if (exists) {
        struct stat now;
        if (::fstat(fd, &now) != 0) return failed(errno);
        if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
            // Keeping the owner is possible for root (and the group for a
            // member); where it is not, the file is the writer's own, as an
            // editor's save would leave it.
            if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
            }
        }
        // After fchown, which may clear the set-user-ID and set-group-ID bits.
        if (::fchmod(fd, old.st_mode & 07777) != 0) return failed(errno);
    }
    return {std::move(file), {}};
}

OutputError OutputFile::fail(OutputErrorKind kind, int error) {
    error_ = {kind, target_.name, reasonOf(error)};
    state_ = State::kFailed;
    closeAndRemove();  // at once, so that a full disk gets its space back
    return error_;
}

void OutputFile::closeAndRemove() {
    if (ownsFd_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
    releaseRegistrySlot(registrySlot_);  // after the unlink: a signal in between only unlinks a missing name
    registrySlot_ = -1;
    buffered_ = 0;
}

bool OutputFile::writeAll(const char* data, std::size_t size) {
    while (size > 0) {
        const std::size_t request = std::min(size, kMaxWriteChunk);
        ssize_t n = -1;
        if (faults_.interruptedWrites > 0) {
            --faults_.interruptedWrites;
            errno = EINTR;
        } else if (written_ >= faults_.bytesBeforeFailure) {
            errno = faults_.failureErrno;
        } else {
            // The injected limits play a kernel that writes less than it was asked.
            n = ::write(fd_, data,
                        std::min({request, faults_.maxBytesPerWrite, faults_.bytesBeforeFailure - written_}));
        }
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A standard output another program made non-blocking: wait until it drains.
                pollfd ready{fd_, POLLOUT, 0};
                if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
            }
            fail(OutputErrorKind::kWriteFailed, errno);
            return false;
        }
        if (n == 0) {  // no progress and no reason: do not spin
            fail(OutputErrorKind::kWriteFailed, EIO);
            return false;
        }
        written_ += static_cast<std::size_t>(n);
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool OutputFile::flushBuffer() {
    const std::size_t size = buffered_;
    buffered_ = 0;
    return writeAll(buffer_.get(), size);
}

bool OutputFile::write(std::string_view data) {
    if (state_ != State::kOpen) return false;
    if (data.size() <= kBufferSize - buffered_) {
        std::memcpy(buffer_.get() + buffered_, data.data(), data.size());
        buffered_ += data.size();
        return true;
    }
    if (!flushBuffer()) return false;
    if (data.size() >= kBufferSize) return writeAll(data.data(), data.size());
    std::memcpy(buffer_.get(), data.data(), data.size());
    buffered_ = data.size();
    return true;
}

OutputError OutputFile::finish() {
    if (state_ == State::kFailed) return error_;
    if (state_ != State::kOpen) return {OutputErrorKind::kWriteFailed, target_.name, "the output is already closed"};
    if (!flushBuffer()) return error_;
    if (target_.kind == OutputKind::kRegular) {
        // Without sync the data reach the disk when the system writes them
        // back: a failed process, a full disk (reported by write and close)
        // or a signal still leave the old file as it was; only a power loss
        // right after the rename could not.
        if (target_.sync) {
            if (faults_.fsyncErrno != 0) return fail(OutputErrorKind::kWriteFailed, faults_.fsyncErrno);
            if (::fsync(fd_) != 0) return fail(OutputErrorKind::kWriteFailed, errno);
        }
    }
    if (ownsFd_) {
        const int closed = ::close(fd_);
        fd_ = -1;
        if (closed != 0 && errno != EINTR) return fail(OutputErrorKind::kWriteFailed, errno);
    }
    state_ = State::kFinished;
    return {};
}

OutputError OutputFile::putInPlace() {
    if (state_ == State::kFailed) return error_;
    if (state_ != State::kFinished) return {OutputErrorKind::kWriteFailed, target_.name, "the output is not finished"};
    if (target_.kind == OutputKind::kRegular) {
        if (faults_.renameErrno != 0) return fail(OutputErrorKind::kWriteFailed, faults_.renameErrno);
        // Exchanged, the old file stays whole under the temporary name until
        // every output of the run is in place.
        if (::renameat2(AT_FDCWD, temporaryPath_.c_str(), AT_FDCWD, target_.path.c_str(), RENAME_EXCHANGE) == 0) {
            before_ = Before::kKeptAside;
        } else if (errno == ENOENT || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
            // No old file, or a file system that cannot exchange.
            before_ = errno == ENOENT ? Before::kNothing : Before::kLost;
            if (::rename(temporaryPath_.c_str(), target_.path.c_str()) != 0) {
                return fail(OutputErrorKind::kWriteFailed, errno);
            }
            temporaryPath_.clear();
        } else {
            return fail(OutputErrorKind::kWriteFailed, errno);
        }
        // The name left, if any, holds the old file: a signal's clean-up
        // must not count it as this run's.
        releaseRegistrySlot(registrySlot_);
        registrySlot_ = -1;
        // Makes the rename itself durable; a file system that cannot sync a
        // directory still has the new file in place.
        const int dir = target_.sync ? ::open(dirName(target_.path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1;
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    state_ = State::kCommitted;
    return {};
}

OutputError OutputFile::commit() {
    if (const OutputError error = finish()) return error;
    if (OutputError error = putInPlace()) return error;
    settle();
    return {};
}

void OutputFile::takeBack() {
    if (state_ != State::kCommitted || target_.kind != OutputKind::kRegular) return;
    if (before_ == Before::kKeptAside &&
        ::renameat2(AT_FDCWD, temporaryPath_.c_str(), AT_FDCWD, target_.path.c_str(), RENAME_EXCHANGE) == 0) {
        ::unlink(temporaryPath_.c_str());
        temporaryPath_.clear();
    } else if (before_ == Before::kNothing) {
        ::unlink(target_.path.c_str());
    }
    state_ = State::kAbandoned;
}

void OutputFile::settle() {
    if (state_ != State::kCommitted || temporaryPath_.empty()) return;
    ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
}

OutputError commitAll(const std::vector<OutputFile*>& files) {
    for (OutputFile* file : files) {
        if (const OutputError error = file->finish()) {
            for (OutputFile* other : files) other->abandon();
            return error;
        }
    }
    OutputError failed;
    {
        const TerminationSignalsBlocked blocked;
        renamingOutputs.store(true, std::memory_order_release);
        std::vector<OutputFile*> placed;
        for (OutputFile* file : files) {
            if (failed) {
                file->abandon();
            } else if (OutputError error = file->putInPlace()) {
                failed = std::move(error);
            } else {
                placed.push_back(file);
            }
        }
        for (auto it = placed.rbegin(); it != placed.rend(); ++it) {
            if (failed) {
                (*it)->takeBack();
            } else {
                (*it)->settle();
            }
        }
        renamingOutputs.store(false, std::memory_order_release);
    }
    // A signal held back on another thread ends the run now that every
    // output is in place (one blocked on this thread was delivered as the
    // mask came off).
    if (const int signal = heldSignal.exchange(0, std::memory_order_acq_rel); signal != 0) onTerminationSignal(signal);
    return failed;
}

void OutputFile::abandon() {
    if (state_ != State::kOpen && state_ != State::kFinished) return;
    closeAndRemove();
    state_ = State::kAbandoned;
}

void installCleanupSignalHandlers() {
    struct sigaction action{};
    sigfillset(&action.sa_mask);
    for (int signal : kTerminationSignals) {
        struct sigaction old{};
        if (::sigaction(signal, nullptr, &old) != 0) continue;
        if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) continue;  // nohup, background jobs
        action.sa_handler = onTerminationSignal;
        action.sa_flags = 0;
        ::sigaction(signal, &action, nullptr);
    }
    for (int signal : kFatalSignals) {
        struct sigaction old{};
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
        } catch (...) {
        }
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
