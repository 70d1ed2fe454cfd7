#include "driver/output_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "driver/file_paths.h"
#include "driver/temporary_files.h"

namespace nuvex {

namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::size_t kMaxWriteChunk = 1 << 30;  // well below SSIZE_MAX, and what Linux writes at most anyway
constexpr int kNameAttempts = 100;

std::string reasonOf(int error) { return std::generic_category().message(error); }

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

}  // namespace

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
        case OutputKind::kRegular: break;
    }

    struct stat old;
    const bool exists = ::stat(target.path.c_str(), &old) == 0;
    if (!exists && errno != ENOENT) return failed(errno);
    if (exists && !S_ISREG(old.st_mode)) return failed(S_ISDIR(old.st_mode) ? EISDIR : EEXIST);

    const int slot = reserveTemporarySlot();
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
            if (name.size() >= kTemporaryPathSize) {
                error = ENAMETOOLONG;
                break;
            }
            // A new file gets 0666 less the umask (and any default ACL), as
            // fopen would give it; a replacement starts private and takes the
            // old file's bits below.
            fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, exists ? 0600 : 0666);
            if (fd >= 0) {
                publishTemporarySlot(slot, name);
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
            if (::fchown(fd, old.st_uid, old.st_gid) != 0) {}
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
    releaseTemporarySlot(registrySlot_);  // after the unlink: a signal in between only unlinks a missing name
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
            n = ::write(fd_, data, std::min({request, faults_.maxBytesPerWrite, faults_.bytesBeforeFailure - written_}));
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
        releaseTemporarySlot(registrySlot_);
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
        const RenamesUnderway renames;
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
    }
    deliverHeldSignal();
    return failed;
}

void OutputFile::abandon() {
    if (state_ != State::kOpen && state_ != State::kFinished) return;
    closeAndRemove();
    state_ = State::kAbandoned;
}

}  // namespace nuvex
