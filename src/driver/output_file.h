#pragma once
// Output files that never lose the user's data (POSIX only).
//
// A regular file is written to a temporary file beside it and renamed over
// it only when the whole run has succeeded, so a malformed input, a full
// disk, running out of memory, a crash or Ctrl-C leave an old file exactly as
// it was. An output that is this process's standard output or error, by any
// path, is written through that descriptor at its current offset (so
// `-o /dev/stdout >> run.log` appends). Devices and pipes are written directly.
//
// Use: planOutputs() on every output name before anything is read, then
// OutputFile::open() on each target, write(), and commitAll() (commit() for
// a single output) once the run is complete. Anything else (an error, an exception, a return) abandons the
// output in the destructor.

#include <cerrno>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace nuvex {

enum class OutputKind {
    kRegular,         // replaced through a temporary file and a rename
    kStandardStream,  // this process's standard output or error: written through fd 1 or 2
    kDevice,          // a device, FIFO or socket: opened and written directly
};

enum class OutputErrorKind {
    kNone,
    kRefused,             // planOutputs: the name cannot be an output; `reason` says why
    kSameStandardStream,  // two outputs on one standard stream ("-" twice, "-" and /dev/stdout): a usage error
    kOpenFailed,          // the output could not be opened
    kWriteFailed,         // a write, the flush, fsync, close or rename failed; the old file is untouched
};

struct OutputError {
    OutputErrorKind kind = OutputErrorKind::kNone;
    std::string name;         // the output as the user named it
    std::string reason;       // the system's reason or a short text such as "it is the input file"
    std::size_t earlier = 0;  // kSameStandardStream: the number of the output already on that stream

    explicit operator bool() const { return kind != OutputErrorKind::kNone; }
};

// One output after the checks. Identity is the device and inode of an
// existing file, or of the directory a new file would be created in plus its
// name, so that two spellings of one path (links, "./", "dir/..") are one.
struct OutputTarget {
    std::string name;  // as the user gave it
    OutputKind kind = OutputKind::kRegular;
    std::string path;     // kRegular: the file to replace or create, links resolved; kDevice: the name
    int descriptor = -1;  // kStandardStream: 1 or 2
    bool exists = false;  // kRegular: there is an old file to replace
    dev_t device = 0;
    ino_t inode = 0;
    std::string newName;    // a file to be created: its name in the directory (device, inode)
    bool sync = false;      // kRegular: fsync the data and the directory before and after the rename
    bool discards = false;  // the null device: any number of outputs may name it
};

struct OutputPlan {
    std::vector<OutputTarget> targets;  // one per output name, in order; complete only without error
    OutputError error;                  // the first output that cannot be used
};

// A file the run reads, which no output may replace: its name, what it is
// to the run as a refusal says it ("the input file", "the population map",
// "the standard input"), and its identity when it was looked up already.
struct FileRead {
    std::string name;
    std::string role;
    bool standardInput = false;  // this process's standard input
    bool known = false;          // looked up already: device, inode and mode hold what was found
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
};

// Checks the outputs before anything is read against every file the run
// reads: an output that is one is refused as "it is " + its role.
OutputPlan planOutputs(const std::vector<FileRead>& reads, const std::vector<std::string>& outputs);

// Checks the outputs before anything is read. `input` is the input file's
// name, "-" for the standard input, or empty when there is none; "-" as an
// output means the standard output. Refused: an output that is the input or
// another output, the standard input, a directory, a file in a directory
// that does not exist or cannot be written, an existing file the user may
// not write (even though a rename could replace it).
OutputPlan planOutputs(const std::string& input, const std::vector<std::string>& outputs);

// Faults injected by tests, so that a full disk or a failing rename can be
// simulated without root. The defaults inject nothing.
struct OutputFaults {
    std::size_t bytesBeforeFailure = static_cast<std::size_t>(-1);  // then writes fail with failureErrno
    int failureErrno = ENOSPC;
    std::size_t maxBytesPerWrite = static_cast<std::size_t>(-1);  // forces short writes
    int interruptedWrites = 0;                                    // the first write calls fail with EINTR
    int fsyncErrno = 0;                                           // fsync of the data fails with it
    int renameErrno = 0;                                          // the final rename fails with it
};

class OutputFile;

struct OutputOpenResult {
    std::unique_ptr<OutputFile> file;  // null on error
    OutputError error;
};

class OutputFile {
public:
    // Opens a target from planOutputs (a temporary file for a regular one).
    static OutputOpenResult open(const OutputTarget& target, const OutputFaults& faults = {});
    // Plans a single output with no input and opens it.
    static OutputOpenResult open(const std::string& name, const OutputFaults& faults = {});

    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();  // abandons an output that was not committed

    // Buffers or writes `data`; false once any write has failed (commit()
    // then returns the reason). Bytes written to a standard stream are sent
    // on the descriptor directly: flush any stream buffer on it first.
    bool write(std::string_view data);

    // Flushes (and with target.sync fsyncs) and closes the output; a
    // temporary file stays where it is, the old file untouched. On failure
    // the temporary file is removed and the error names the system's reason.
    OutputError finish();

    // Renames a finished temporary file over the target (nothing to do for
    // the other kinds, written in place). An old file is exchanged with the
    // temporary one where the file system can, so that it can be put back
    // (takeBack) until the output is settled.
    OutputError putInPlace();
    // Undoes putInPlace: the old file back under its name, or the new one
    // removed where there was none. Where the old file could not be kept
    // (a file system without exchange), the new file stays.
    void takeBack();
    // Removes the old file kept aside by putInPlace.
    void settle();

    // finish(), then putInPlace(): for a single output.
    OutputError commit();

    // Removes the temporary file; an old file stays exactly as it was.
    void abandon();

    OutputKind kind() const { return target_.kind; }
    const OutputTarget& target() const { return target_; }
    const std::string& temporaryPath() const { return temporaryPath_; }  // kRegular only
    // The descriptor written to, for a writer of its own (a compressor)
    // that takes the bytes past write(); -1 once finished.
    int descriptor() const { return fd_; }

private:
    enum class State { kOpen, kFinished, kFailed, kCommitted, kAbandoned };

    OutputFile(const OutputTarget& target, const OutputFaults& faults);
    bool flushBuffer();
    bool writeAll(const char* data, std::size_t size);
    OutputError fail(OutputErrorKind kind, int error);
    void closeAndRemove();

    OutputTarget target_;
    OutputFaults faults_;
    State state_ = State::kOpen;
    int fd_ = -1;
    bool ownsFd_ = false;  // false for the standard streams
    int registrySlot_ = -1;
    std::string temporaryPath_;
    // Once put in place: what the target held before, kept at
    // `temporaryPath_` when it was exchanged.
    enum class Before { kNothing, kKeptAside, kLost } before_ = Before::kLost;
    std::unique_ptr<char[]> buffer_;
    std::size_t buffered_ = 0;
    std::size_t written_ = 0;  // bytes passed to write(2) so far, for the injected faults
    OutputError error_;
};

// Commits the outputs of one run together: every one is finished first, and
// only when all have been are they put in place, with SIGINT, SIGTERM, SIGHUP
// and SIGPIPE held back until the last rename. When one cannot be finished,
// every one is abandoned and each old file stays as it was; when one cannot
// be put in place, those already in place are taken back. Returns the first
// failure.
OutputError commitAll(const std::vector<OutputFile*>& files);

// Makes SIGINT, SIGTERM, SIGHUP and SIGPIPE remove every temporary output
// file still open and exit with 128 + the signal number. A signal the process
// was started with ignored (nohup, background jobs) stays ignored. SIGABRT,
// SIGSEGV, SIGBUS, SIGFPE and SIGILL, when nothing else handles them, also
// remove the temporary files and then take their default action (core dump).
void installCleanupSignalHandlers();

// Makes an exception that escapes every caller a message on standard error,
// the temporary outputs removed and exit status 1, instead of an abort.
void installFailureHandler();

}  // namespace nuvex
