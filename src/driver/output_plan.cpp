#include "driver/output_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "driver/file_paths.h"

namespace nuvex {

namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit on symbolic links in one lookup

std::string reasonOf(int error) { return std::generic_category().message(error); }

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

// What a file read is, from its look-up when the plan made one.
Identity readIdentity(const FileRead& file) {
    if (file.known) return {true, file.device, file.inode, file.mode};
    if (file.name.empty()) return {};
    if (file.standardInput) return descriptorIdentity(0);
    struct stat st;
    return ::stat(file.name.c_str(), &st) == 0 ? identityOf(st) : Identity{};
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

struct ReadIdentity {
    const FileRead* file;
    Identity identity;
};

Refusal planOne(const std::string& name, const std::vector<ReadIdentity>& reads, const Identity streams[3],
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
    for (const ReadIdentity& read : reads) {
        if (read.identity.is(st) && !mayBeReadAndWritten(read.identity)) return refused("it is " + read.file->role);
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
    std::vector<FileRead> reads;
    if (input == "-") reads.push_back({input, "the standard input", true});
    if (!input.empty() && input != "-") reads.push_back({input, "the input file", false});
    return planOutputs(reads, outputs);
}

OutputPlan planOutputs(const std::vector<FileRead>& files, const std::vector<std::string>& outputs) {
    std::vector<ReadIdentity> reads;
    for (const FileRead& file : files) reads.push_back({&file, readIdentity(file)});
    const Identity streams[3] = {descriptorIdentity(0), descriptorIdentity(1), descriptorIdentity(2)};
    OutputPlan plan;
    for (const std::string& name : outputs) {
        OutputTarget target;
        Refusal refusal = planOne(name, reads, streams, target);
        std::size_t clash = 0;
        if (refusal.kind == OutputErrorKind::kNone) {
            for (; clash < plan.targets.size(); ++clash) {
                const OutputTarget& earlier = plan.targets[clash];
                if (!sameFile(earlier, target)) continue;
                if (earlier.kind == OutputKind::kStandardStream && target.kind == OutputKind::kStandardStream) {
                    refusal = {OutputErrorKind::kSameStandardStream,
                               target.descriptor == 2 ? "standard error" : "standard output"};
                } else {
                    refusal = refused("it is the same file as the output " + earlier.name);
                }
                break;
            }
        }
        if (refusal.kind != OutputErrorKind::kNone) {
            plan.error = {refusal.kind, name, std::move(refusal.reason), clash};
            return plan;
        }
        plan.targets.push_back(std::move(target));
    }
    return plan;
}

}  // namespace nuvex
