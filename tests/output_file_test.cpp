/*
 * Exercises OutputFile, planOutputs and commitAll against a real file system. An output to a
 * regular file grows in a temporary file beside its target and takes the target's name at commit,
 * so an early end must leave the old bytes, the old mode and no temporary. planOutputs first sorts
 * names into regular files, standard streams and devices, or refuses them. Failures are injected
 * through OutputFaults or provoked with a tmpfs and /dev/full. Work that changes descriptors, the
 * user or signal handlers runs in a forked child, which answers through a pipe, so the test
 * process keeps its own.
 */
#include "driver/output_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <new>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "test_support.h"

namespace nuvex {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempDir;
using testing::writeFile;

// The space after \x02 is needed: a hex escape takes in every hex digit that follows, so a "b"
// directly behind it would become part of the escape.
const std::string kOldBytes = "the user's earlier report\n\x01\x02 binary tail\n";
// Differs from the 0644 a new file gets under the common umask 022, so a replacement that forgot
// to copy the old mode shows up in modeOf.
constexpr mode_t kOldMode = 0640;

// Big enough to pass through the buffer several times.
std::string newReport() {
    std::string text;
    // A line is 18 bytes plus the digits of its number, and the loop stops at the first total of
    // 300000 or more: 10000 lines give 218890 bytes, 3527 more of 23 bytes give 300011. The fault
    // limits up to 299999 rely on this minimum.
    for (int line = 0; text.size() < 300000; ++line) text += "site " + std::to_string(line) + "\t0.1234\t-0.5\n";
    return text;
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // st_mode also carries the file type; the mask keeps the nine permission bits and the setuid,
    // setgid and sticky bits, so the result compares directly with a chmod argument.
    return st.st_mode & 07777;
}

// The temporary files left in a directory by an output, by their marker.
std::vector<std::string> temporaryFilesIn(const fs::path& dir) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        // The marker is looked for anywhere in the name, since the target's own name comes before
        // it and random characters after it. Subdirectories are not entered, so a caller must pass
        // the directory that holds the target itself.
        if (name.find(".nuvex-") != std::string::npos) found.push_back(name);
    }
    return found;
}

void writeOldFile(const std::string& path) {
    writeFile(path, kOldBytes);
    // A failed ASSERT leaves only this helper, not the test that called it. gtest also allows
    // ASSERT only in functions returning void, which is why the helpers that return a value use
    // EXPECT.
    ASSERT_EQ(::chmod(path.c_str(), kOldMode), 0);
}

// Looks at the whole parent directory, so it holds only once no other output there is still in
// progress. Comparing with an empty vector, instead of asking for empty(), makes a failure print
// the names left behind.
void expectOldFileIntact(const std::string& path, const std::string& what) {
    EXPECT_EQ(readFile(path), kOldBytes) << what;
    EXPECT_EQ(modeOf(path), kOldMode) << what;
    EXPECT_EQ(temporaryFilesIn(fs::path(path).parent_path()), std::vector<std::string>{}) << what;
}

// Returns null when the open failed, after recording the failure; callers check the pointer before
// using it, because the EXPECT here does not stop them.
std::unique_ptr<OutputFile> openOrFail(const std::string& name, const OutputFaults& faults = {}) {
    OutputOpenResult opened = OutputFile::open(name, faults);
    EXPECT_FALSE(opened.error) << name << ": " << opened.error.reason;
    return std::move(opened.file);
}

// Writes `text` in pieces of varied size, as a report writer would.
bool writeInPieces(OutputFile& file, const std::string& text) {
    std::size_t at = 0;
    // The sizes run 1, 10, 37, 118 and on to 88570; the next, 265717, is cut to 65717 by the
    // remainder. Small pieces thus share a buffer while large ones exceed it. The last piece is
    // cut to what is left of the text.
    for (std::size_t piece = 1; at < text.size(); piece = piece * 3 + 7) {
        const std::size_t size = std::min(piece % 100000, text.size() - at);
        // Stops at the first refused piece, as a caller that checks its writes would; the reason
        // is then fetched from commit().
        if (!file.write(std::string_view(text).substr(at, size))) return false;
        at += size;
    }
    return true;
}

struct ChildResult {
    // Stays -1 when the child could not be started, which WIFEXITED does not take for a normal
    // exit, so exitedWith fails for it.
    int status;        // as from waitpid
    std::string text;  // what the child's body returned
};

// Runs `body` in a forked child (which may change its descriptors, user or
// signal handlers freely) and returns what it produced and how it ended.
ChildResult inChild(const std::function<std::string()>& body) {
    int channel[2];
    if (::pipe(channel) != 0) return {-1, "pipe failed"};
    // fork copies unwritten stdio buffers too. Emptying them first leaves the child no pending
    // test output that it could print a second time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    // The child leaves by _exit on each path, so it never returns into gtest and runs no exit
    // handlers or static destructors of the test program. Code 99 means the body threw, 98 that
    // its answer could not be sent, 0 that the whole text was written.
    if (pid == 0) {
        ::close(channel[0]);
        std::string text;
        try {
            text = body();
        } catch (...) {
            ::_exit(99);
        }
        // write on a pipe may take only part of the text, so the loop goes on from where the last
        // call stopped. An empty answer skips the loop and is still a success.
        for (std::size_t at = 0; at < text.size();) {
            const ssize_t n = ::write(channel[1], text.data() + at, text.size() - at);
            if (n <= 0) ::_exit(98);
            at += static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string text;
    char chunk[4096];
    // Reading comes before waitpid: a child whose answer exceeds the pipe's capacity blocks until
    // someone reads, and waiting for it first would hang both. The loop ends at end of file, which
    // needs the parent's own copy of the write end closed, as done above.
    for (ssize_t n; (n = ::read(channel[0], chunk, sizeof chunk)) > 0;) text.append(chunk, static_cast<std::size_t>(n));
    ::close(channel[0]);
    int status = -1;
    ::waitpid(pid, &status, 0);
    return {status, text};
}

// WEXITSTATUS means something only after WIFEXITED, so a child killed by a signal is never
// mistaken for one that exited with a code.
bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

// Turns a plan into one string that the tables below can compare and that can cross the pipe from
// a child. The error's number is the enum's value, so reordering OutputErrorKind changes the
// expected texts. Each target adds a word and a trailing space: a file and then standard output
// give "regular stream 1 ".
std::string describe(const OutputPlan& plan) {
    // This kind has one more thing to show, the position of the output that already took the
    // stream, counted from 0: for "a.txt", "-", "/dev/stdout" it is 1.
    if (plan.error.kind == OutputErrorKind::kSameStandardStream) {
        return "error " + std::to_string(static_cast<int>(plan.error.kind)) + " " + plan.error.reason + ", as output " +
               std::to_string(plan.error.earlier);
    }
    if (plan.error) return "error " + std::to_string(static_cast<int>(plan.error.kind)) + " " + plan.error.reason;
    std::string text;
    for (const OutputTarget& t : plan.targets) {
        switch (t.kind) {
            case OutputKind::kRegular: text += "regular "; break;
            case OutputKind::kStandardStream: text += "stream " + std::to_string(t.descriptor) + " "; break;
            case OutputKind::kDevice: text += "device "; break;
        }
    }
    return text;
}

// Changes the working directory for one test and restores it.
class WorkingDirectory {
public:
    // saved_ is initialised before the body runs, so it holds the directory from before the
    // change. The working directory belongs to the whole process. Declare this object after the
    // TempDir it enters, so that the process has left the directory before it is deleted.
    explicit WorkingDirectory(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
    ~WorkingDirectory() { fs::current_path(saved_); }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    fs::path saved_;
};

// ---------------------------------------------------------------------------
// (1) Ending without commit, in every way a run can end early.

TEST(OutputFileAbandon, EveryEarlyEndLeavesTheOldFileAndNoTemporary) {
    // Each entry ends the output in its own way and may leave the pointer null; the loop tests the
    // pointer again before the last write.
    const struct {
        const char* name;
        std::function<void(std::unique_ptr<OutputFile>&)> end;
    } cases[] = {
        {"abandon()", [](std::unique_ptr<OutputFile>& f) { f->abandon(); }},
        {"destructor", [](std::unique_ptr<OutputFile>& f) { f.reset(); }},
        {"abandon() twice, then destructor",
         [](std::unique_ptr<OutputFile>& f) {
             f->abandon();
             f->abandon();
             f.reset();
         }},
        {"out of memory in the caller",
         [](std::unique_ptr<OutputFile>& f) {
             try {
                 const std::unique_ptr<OutputFile> owned = std::move(f);
                 // Unwinding destroys `owned`, so the cleanup here runs from a destructor while an
                 // exception is in flight. The move has already emptied the caller's pointer.
                 throw std::bad_alloc();
             } catch (const std::bad_alloc&) {}
         }},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.file("report.txt");
        writeOldFile(path);
        std::unique_ptr<OutputFile> file = openOrFail(path);
        ASSERT_TRUE(file);
        ASSERT_TRUE(writeInPieces(*file, newReport().substr(0, 150000))) << c.name;
        // The partial report is on disk, beside the old file, under another name.
        const std::string temporary = file->temporaryPath();
        EXPECT_EQ(fs::path(temporary).parent_path(), dir.path()) << c.name;
        // 150000 bytes were handed over, so at least one buffer of 65536 must have reached the
        // disk. Without this check the test could pass with the whole report still in memory and
        // nothing to clean up.
        EXPECT_GE(fs::file_size(temporary), 65536u) << c.name;
        EXPECT_EQ(readFile(path), kOldBytes) << c.name;
        c.end(file);
        expectOldFileIntact(path, c.name);
        // Only the plain abandon() case still holds an object here; it must refuse further text
        // instead of starting a new file.
        if (file) {
            EXPECT_FALSE(file->write("more")) << c.name;
        }
    }
}

TEST(OutputFileAbandon, ANewFileIsNotCreatedByAnAbandonedRun) {
    TempDir dir;
    const std::string path = dir.file("new.txt");
    {
        // The inner scope ends without a commit, so the destructor alone has to remove the
        // temporary. With no old file to fall back on, the directory must end up empty.
        std::unique_ptr<OutputFile> file = openOrFail(path);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write(newReport()));
    }
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// ---------------------------------------------------------------------------
// (2) Failures while writing or committing.

TEST(OutputFileFaults, AFailedWriteOrCommitLeavesTheOldFileAndNoTemporary) {
    // Fields not named in a fault keep their defaults, so the "disk full" entries rely on the
    // default errno being ENOSPC. The limits fall before the first byte, just under 65536, where a
    // buffer fills, and just before the end of the 300011 bytes.
    const struct {
        const char* name;
        OutputFaults faults;
        const char* reason;
    } cases[] = {
        {"disk full at once", {.bytesBeforeFailure = 0}, "No space left on device"},
        {"disk full after 1 byte", {.bytesBeforeFailure = 1}, "No space left on device"},
        {"disk full one byte short of a buffer", {.bytesBeforeFailure = 65535}, "No space left on device"},
        {"disk full after 100000 bytes", {.bytesBeforeFailure = 100000}, "No space left on device"},
        {"disk full one byte before the end", {.bytesBeforeFailure = 299999}, "No space left on device"},
        {"quota exceeded", {.bytesBeforeFailure = 5000, .failureErrno = EDQUOT}, "Disk quota exceeded"},
        {"input/output error", {.bytesBeforeFailure = 70000, .failureErrno = EIO}, "Input/output error"},
        {"disk full with short writes", {.bytesBeforeFailure = 4321, .maxBytesPerWrite = 1000}, "No space left on device"},
        {"fsync fails", {.fsyncErrno = EIO}, "Input/output error"},
        {"rename fails", {.renameErrno = EXDEV}, "Invalid cross-device link"},
    };
    const std::string report = newReport();
    ASSERT_GE(report.size(), 300000u);
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.file("report.txt");
        writeOldFile(path);
        // A failing fsync is met only by an output asked to sync.
        OutputPlan plan = planOutputs("", {path});
        ASSERT_FALSE(plan.error) << plan.error.reason;
        plan.targets.front().sync = c.faults.fsyncErrno != 0;
        std::unique_ptr<OutputFile> file = OutputFile::open(plan.targets.front(), c.faults).file;
        ASSERT_TRUE(file);
        const bool written = writeInPieces(*file, report);
        // A failure may come out in a write or only in the last flush, and a failing fsync or
        // rename cannot show before commit. So commit is called whether or not the writes
        // succeeded, and it must report the reason in both cases.
        const OutputError error = file->commit();
        EXPECT_EQ(error.kind, OutputErrorKind::kWriteFailed) << c.name;
        EXPECT_EQ(error.reason, c.reason) << c.name;
        EXPECT_EQ(error.name, path) << c.name;
        // After a failed write the first commit has already returned the error; a second call must
        // give the same reason and not turn into a success.
        if (!written) {
            EXPECT_EQ(file->commit().reason, c.reason) << c.name << ": the error stays";
        }
        expectOldFileIntact(path, c.name);
    }
}

// The outputs of one run: when any cannot be finished, none is replaced.
TEST(OutputFileFaults, CommitAllReplacesNoneWhenOneCannotBeFinished) {
    // `failing` is the index of the one output that gets the faults; the other two are opened
    // without any. In the first entry 5 bytes fit and the text has 10, so the failure waits for
    // the flush at the end.
    const struct {
        const char* name;
        std::size_t failing;  // which of the three
        OutputFaults faults;
    } cases[] = {
        {"the last fills the disk at its final flush", 2, {.bytesBeforeFailure = 5}},
        {"the first fails its fsync", 0, {.fsyncErrno = EIO}},
        {"the middle fails its fsync", 1, {.fsyncErrno = EIO}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        std::vector<std::unique_ptr<OutputFile>> files;
        std::vector<OutputFile*> all;
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string path = dir.file("out" + std::to_string(i));
            writeOldFile(path);
            OutputPlan plan = planOutputs("", {path});
            ASSERT_FALSE(plan.error);
            // Set on all three, so that whichever index is chosen to fail, its fsync is really
            // called.
            plan.targets.front().sync = true;
            files.push_back(OutputFile::open(plan.targets.front(), i == c.failing ? c.faults : OutputFaults{}).file);
            ASSERT_TRUE(files.back());
            // Small enough to stay in the buffer until the end.
            ASSERT_TRUE(files.back()->write("new bytes\n"));
            all.push_back(files.back().get());
        }
        const OutputError error = commitAll(all);
        EXPECT_EQ(error.name, dir.file("out" + std::to_string(c.failing))) << c.name;
        for (std::size_t i = 0; i < 3; ++i) expectOldFileIntact(dir.file("out" + std::to_string(i)), c.name);
        EXPECT_TRUE(temporaryFilesIn(dir.path()).empty()) << c.name;
    }
    // The counterpart without faults: the same call must replace both files, or the checks above
    // would also pass for a commitAll that never replaces anything.
    TempDir dir;
    std::vector<std::unique_ptr<OutputFile>> files;
    std::vector<OutputFile*> all;
    for (const char* name : {"a", "b"}) {
        writeOldFile(dir.file(name));
        files.push_back(openOrFail(dir.file(name)));
        ASSERT_TRUE(files.back()->write(std::string("new ") + name));
        all.push_back(files.back().get());
    }
    ASSERT_FALSE(commitAll(all));
    EXPECT_EQ(readFile(dir.file("a")), "new a");
    EXPECT_EQ(readFile(dir.file("b")), "new b");
    EXPECT_TRUE(temporaryFilesIn(dir.path()).empty());
}

// The outputs of one run: when one cannot be put in place, those already put
// in place are taken back, old files and new names alike.
TEST(OutputFileFaults, CommitAllTakesBackThePlacedWhenALaterRenameFails) {
    // Lets the failure strike at each position. With 2 failing, an out0 already in place must get
    // its old bytes and mode back, and an out1 already in place must disappear, since there was
    // nothing under that name before.
    for (std::size_t failing = 0; failing < 3; ++failing) {
        TempDir dir;
        std::vector<std::unique_ptr<OutputFile>> files;
        std::vector<OutputFile*> all;
        // out0 and out2 exist, out1 is new.
        for (std::size_t i = 0; i < 3; ++i) {
            const std::string path = dir.file("out" + std::to_string(i));
            if (i != 1) writeOldFile(path);
            files.push_back(openOrFail(path, i == failing ? OutputFaults{.renameErrno = EXDEV} : OutputFaults{}));
            ASSERT_TRUE(files.back()->write("new bytes\n"));
            all.push_back(files.back().get());
        }
        const OutputError error = commitAll(all);
        EXPECT_EQ(error.name, dir.file("out" + std::to_string(failing)));
        EXPECT_EQ(error.reason, "Invalid cross-device link");
        expectOldFileIntact(dir.file("out0"), "out0");
        EXPECT_FALSE(fs::exists(dir.file("out1"))) << failing;
        expectOldFileIntact(dir.file("out2"), "out2");
        EXPECT_TRUE(temporaryFilesIn(dir.path()).empty()) << failing;
        // Destroys the outputs after the failed commit; their destructors must not bring a
        // temporary back or disturb what was restored, so the directory is looked at once more.
        files.clear();
        EXPECT_TRUE(temporaryFilesIn(dir.path()).empty()) << failing;
    }
}

// A temporary output is shown by ls and says what it is.
TEST(OutputFileCommit, TheTemporaryFileIsVisibleAndNamedAPartialOutput) {
    TempDir dir;
    std::unique_ptr<OutputFile> file = openOrFail(dir.file("p.tsv"));
    const std::string name = fs::path(file->temporaryPath()).filename().string();
    EXPECT_TRUE(name.starts_with("p.tsv.nuvex-partial-")) << name;
    // The fixed part has 20 characters and six more follow it, 26 in all. The six set apart the
    // temporaries of runs that write the same target.
    EXPECT_EQ(name.size(), std::string("p.tsv.nuvex-partial-").size() + 6) << name;
    // 250 characters are a legal name on Linux, where NAME_MAX is 255, but the marker and the six
    // characters add 21 and would make 271. The temporary's name therefore has to be shortened for
    // the open to succeed.
    const std::string longName(250, 'x');
    std::unique_ptr<OutputFile> longFile = openOrFail(dir.file(longName));
    EXPECT_LE(fs::path(longFile->temporaryPath()).filename().string().size(), std::size_t{NAME_MAX});
}

TEST(OutputFileFaults, InterruptedAndShortWritesAreRetried) {
    // None of these is a failure: an interrupted call has to be repeated, and after a short write
    // the rest has to follow. The comparison with the full report catches bytes that were dropped
    // or written twice.
    const struct {
        const char* name;
        OutputFaults faults;
    } cases[] = {
        {"interrupted", {.interruptedWrites = 5}},
        {"one byte at a time", {.maxBytesPerWrite = 1}},
        {"odd short writes, interrupted", {.maxBytesPerWrite = 4093, .interruptedWrites = 3}},
    };
    const std::string report = newReport().substr(0, 100000);
    for (const auto& c : cases) {
        TempDir dir;
        const std::string path = dir.file("report.txt");
        writeOldFile(path);
        std::unique_ptr<OutputFile> file = openOrFail(path, c.faults);
        ASSERT_TRUE(file);
        ASSERT_TRUE(writeInPieces(*file, report)) << c.name;
        ASSERT_FALSE(file->commit()) << c.name;
        EXPECT_EQ(readFile(path), report) << c.name;
    }
}

// A real small file system, where the kernel itself runs out of space.
class SmallTmpfs {
public:
    explicit SmallTmpfs(const fs::path& dir) : dir_(dir) {
        fs::create_directory(dir_);
        // Mounting needs privileges, so a refusal is only remembered here and the test decides to
        // skip. The limit of 64 KiB is far below the 300011 bytes of the report.
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=64k,mode=0755") == 0;
    }
    ~SmallTmpfs() {
        // MNT_DETACH takes the mount out of the tree at once even when a file in it is still open,
        // where a plain unmount would fail as busy and leave the TempDir with a mount inside it.
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    SmallTmpfs(const SmallTmpfs&) = delete;
    SmallTmpfs& operator=(const SmallTmpfs&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path dir_;
    bool mounted_ = false;
};

TEST(OutputFileFaults, ARealFullFileSystem) {
    TempDir dir;
    // Declared after `dir` and before the outputs, so destruction runs the other way round: files
    // closed, file system unmounted, directory deleted.
    const SmallTmpfs tmpfs(dir.path() / "small");
    if (!tmpfs.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root or CAP_SYS_ADMIN)";
    const std::string path = (dir.path() / "small" / "report.txt").string();
    writeOldFile(path);
    std::unique_ptr<OutputFile> file = openOrFail(path);
    ASSERT_TRUE(file);
    const bool written = writeInPieces(*file, newReport());
    const OutputError error = file->commit();
    // Either the writes or the commit must have failed; which one notices depends on how much was
    // still buffered when the space ran out.
    EXPECT_FALSE(written && !error) << "300 kB fitted in a 64 KiB file system";
    EXPECT_EQ(error.kind, OutputErrorKind::kWriteFailed);
    EXPECT_EQ(error.reason, "No space left on device");
    expectOldFileIntact(path, "tmpfs");
    // The partial file's space was given back: a small report fits again.
    std::unique_ptr<OutputFile> small = openOrFail(path);
    // `file` is still alive at this point, so the space has to come back when the commit fails,
    // not when the object is destroyed.
    ASSERT_TRUE(small);
    ASSERT_TRUE(small->write("short\n"));
    EXPECT_FALSE(small->commit());
    EXPECT_EQ(readFile(path), "short\n");
}

TEST(OutputFileFaults, DevicesAreWrittenDirectly) {
    if (!fs::exists("/dev/full") || !fs::exists("/dev/null")) GTEST_SKIP() << "no /dev/full or /dev/null";
    std::unique_ptr<OutputFile> full = openOrFail("/dev/full");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->kind(), OutputKind::kDevice);
    // The result is not checked, because a single byte may sit in the buffer until commit.
    // /dev/full answers every write with ENOSPC, so the error must appear there at the latest.
    full->write("x");
    const OutputError error = full->commit();
    EXPECT_EQ(error.kind, OutputErrorKind::kWriteFailed);
    EXPECT_EQ(error.reason, "No space left on device");
    EXPECT_TRUE(fs::exists("/dev/full"));

    std::unique_ptr<OutputFile> null = openOrFail("/dev/null");
    ASSERT_TRUE(null);
    EXPECT_EQ(null->kind(), OutputKind::kDevice);
    EXPECT_TRUE(null->write(newReport()));
    EXPECT_FALSE(null->commit());
    // Root could rename a regular file over the device node, so the test makes sure that the node
    // is still a character device.
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

TEST(OutputFileFaults, AFifoIsWrittenDirectly) {
    TempDir dir;
    const std::string fifo = dir.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader comes first because opening a FIFO for writing waits until someone has it open
    // for reading. With O_NONBLOCK the reading side opens at once, without a writer, so one
    // process can hold both ends.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    std::unique_ptr<OutputFile> file = openOrFail(fifo);
    ASSERT_TRUE(file);
    EXPECT_EQ(file->kind(), OutputKind::kDevice);
    ASSERT_TRUE(file->write("through the pipe\n"));
    ASSERT_FALSE(file->commit());
    char received[64] = {};
    // The message is 17 bytes long. Reading at most 63 into a zeroed array of 64 keeps the
    // terminator that EXPECT_STREQ needs.
    EXPECT_EQ(::read(reader, received, sizeof received - 1), 17);
    EXPECT_STREQ(received, "through the pipe\n");
    ::close(reader);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(temporaryFilesIn(dir.path()).empty());
}

// ---------------------------------------------------------------------------
// (3) Success.

TEST(OutputFileCommit, ReplacesTheContentAndKeepsThePermissionBits) {
    const mode_t modes[] = {0640, 0600, 0755, 0604, 0444 | 0200};
    const std::string report = newReport();
    for (mode_t mode : modes) {
        TempDir dir;
        const std::string path = dir.file("report.txt");
        // If the file were overwritten in place without being cut, 199989 of these bytes would
        // remain behind the new 300011 and the comparison would show them.
        writeFile(path, std::string(500000, 'x'));  // longer than the new report
        ASSERT_EQ(::chmod(path.c_str(), mode), 0);
        std::unique_ptr<OutputFile> file = openOrFail(path);
        ASSERT_TRUE(file);
        ASSERT_TRUE(writeInPieces(*file, report));
        EXPECT_EQ(readFile(path).size(), 500000u) << "replaced before commit";
        ASSERT_FALSE(file->commit());
        EXPECT_EQ(readFile(path), report);
        EXPECT_EQ(modeOf(path), mode);
        EXPECT_TRUE(temporaryFilesIn(dir.path()).empty());
        // A commit finishes the object: later text is refused, and a second commit reports
        // kWriteFailed instead of replacing the file again.
        EXPECT_FALSE(file->write("late")) << "written after commit";
        EXPECT_EQ(file->commit().kind, OutputErrorKind::kWriteFailed) << "committed twice";
    }
}

// Restores the process's umask.
class Umask {
public:
    // umask sets the new mask and returns the old one in the same call, so the initialiser does
    // both. The mask belongs to the whole process and would otherwise reach the tests that follow.
    explicit Umask(mode_t mask) : saved_(::umask(mask)) {}
    ~Umask() { ::umask(saved_); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t saved_;
};

TEST(OutputFileCommit, ANewFileGetsTheUmaskedDefaultMode) {
    const mode_t masks[] = {022, 077, 002, 027};
    for (mode_t mask : masks) {
        TempDir dir;
        const std::string path = dir.file("new.txt");
        // Stays in force through both open and commit, so the result does not depend on which of
        // them sets the mode.
        const Umask umask(mask);
        std::unique_ptr<OutputFile> file = openOrFail(path);
        ASSERT_TRUE(file);
        ASSERT_TRUE(file->write("new\n"));
        ASSERT_FALSE(file->commit());
        EXPECT_EQ(readFile(path), "new\n");
        // The mask clears bits from 0666: 022 gives 0644, 077 gives 0600, 002 gives 0664 and 027
        // gives 0640. modeOf restores nothing and needs no particular mask, so the check may run
        // while it is still set.
        EXPECT_EQ(modeOf(path), 0666 & ~mask) << std::oct << mask;
    }
}

// ---------------------------------------------------------------------------
// (4) Symbolic links: the file they lead to is replaced, the links stay.

TEST(OutputFileCommit, ALinkStaysALinkAndItsTargetIsReplaced) {
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> links;  // link name, what it points to
        bool targetExists;
    } cases[] = {
        {"absolute link", {{"link", "@/data/report.txt"}}, true},
        {"relative link", {{"link", "data/report.txt"}}, true},
        {"chain of links", {{"link", "link2"}, {"link2", "data/../data/report.txt"}}, true},
        {"dangling link", {{"link", "data/report.txt"}}, false},
        {"dangling chain", {{"link", "@/link2"}, {"link2", "data/report.txt"}}, false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        fs::create_directory(dir.path() / "data");
        const std::string target = dir.file("data/report.txt");
        if (c.targetExists) writeOldFile(target);
        for (const auto& [link, to] : c.links) {
            // A leading "@" stands for the temporary directory, whose name is known only at run
            // time: "@/link2" becomes that directory plus "/link2". Other texts are stored as they
            // are and resolved relative to the directory the link is in.
            const std::string destination = to.front() == '@' ? dir.path().string() + to.substr(1) : to;
            fs::create_symlink(destination, dir.path() / link);
        }
        std::unique_ptr<OutputFile> file = openOrFail(dir.file("link"));
        ASSERT_TRUE(file) << c.name;
        EXPECT_EQ(file->target().path, target) << c.name;
        // The temporary must lie beside the final target, not beside the link: rename cannot cross
        // file systems, and a link may lead to another one.
        EXPECT_EQ(fs::path(file->temporaryPath()).parent_path(), dir.path() / "data") << c.name;
        ASSERT_TRUE(file->write("new report\n"));
        ASSERT_FALSE(file->commit()) << c.name;
        for (const auto& [link, to] : c.links) {
            EXPECT_TRUE(fs::is_symlink(dir.path() / link)) << c.name << ": " << link;
        }
        EXPECT_FALSE(fs::is_symlink(target)) << c.name;
        EXPECT_EQ(readFile(target), "new report\n") << c.name;
        // A dangling link has no earlier file whose mode could be kept, so the mode is compared
        // only when there was one.
        if (c.targetExists) {
            EXPECT_EQ(modeOf(target), kOldMode) << c.name;
        }
        EXPECT_TRUE(temporaryFilesIn(dir.path() / "data").empty()) << c.name;
    }
}

// ---------------------------------------------------------------------------
// (5) Permission bits are honoured although a rename would bypass them.
//
// Root may write any file (access() says so), so as root the check runs in a
// child that has become the unprivileged user "nobody" (uid 65534).

ChildResult asUnprivileged(const std::function<std::string()>& body) {
    return inChild([&] {
        // The group goes first, because after setuid the process is no longer root and could not
        // change its group. Neither step can be undone, hence the child. A run that is not root
        // keeps its own user.
        if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return std::string("cannot drop root");
        return body();
    });
}

TEST(OutputPlanChecks, AFileTheUserMayNotWriteIsRefused) {
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);  // the directory allows the rename
    const struct {
        const char* name;
        mode_t mode;
        std::string expected;
    } cases[] = {
        {"read-only.txt", 0444, "error 1 Permission denied"},
        {"no-bits.txt", 0000, "error 1 Permission denied"},
        {"writable.txt", 0666, "regular "},
    };
    for (const auto& c : cases) {
        writeFile(dir.file(c.name), kOldBytes);
        ASSERT_EQ(::chmod(dir.file(c.name).c_str(), c.mode), 0);
        // The lambda may capture by reference although it runs in another process, since fork
        // gives the child a copy of the parent's memory.
        const ChildResult r = asUnprivileged([&] { return describe(planOutputs("", {dir.file(c.name)})); });
        EXPECT_TRUE(exitedWith(r.status, 0)) << c.name;
        EXPECT_EQ(r.text, c.expected) << c.name;
        EXPECT_EQ(readFile(dir.file(c.name)), kOldBytes) << c.name;
    }
}

// ---------------------------------------------------------------------------
// (6) and (11) Paths that are this process's standard output or error.

TEST(OutputPlanChecks, PathsToTheStandardStreamsAreStreamTargets) {
    TempDir dir;
    const std::string out = dir.file("stdout.log");
    const std::string err = dir.file("stderr.log");
    fs::create_symlink(out, dir.path() / "out-link");
    const struct {
        std::string name;
        std::string expected;
    } cases[] = {
        {"-", "stream 1 "},
        {"/dev/stdout", "stream 1 "},
        {"/dev/fd/1", "stream 1 "},
        {"/proc/self/fd/1", "stream 1 "},
        {out, "stream 1 "},
        {dir.file("out-link"), "stream 1 "},
        {(dir.path() / "." / "stdout.log").string(), "stream 1 "},
        {"/dev/stderr", "stream 2 "},
        {"/dev/fd/2", "stream 2 "},
        {"/proc/self/fd/2", "stream 2 "},
        {err, "stream 2 "},
        {dir.file("other.txt"), "regular "},
    };
    for (const auto& c : cases) {
        // The redirection happens in the child, so gtest keeps its own output, and the answer
        // travels through the separate pipe of inChild. An ordinary path such as stdout.log counts
        // as the stream only because descriptor 1 has that very file open; other.txt shows the
        // opposite case.
        const ChildResult r = inChild([&] {
            const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (o < 0 || e < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0) return std::string("setup failed");
            return describe(planOutputs("", {c.name}));
        });
        EXPECT_TRUE(exitedWith(r.status, 0)) << c.name;
        EXPECT_EQ(r.text, c.expected) << c.name;
    }
}

TEST(OutputPlanChecks, APipeOnStandardOutputIsAStreamTarget) {
    const ChildResult r = inChild([] {
        int p[2];
        if (::pipe(p) != 0 || ::dup2(p[1], 1) < 0) return std::string("setup failed");
        // A pipe has no name in any directory, so these paths must be recognised by the descriptor
        // they lead to.
        return describe(planOutputs("", {"/dev/stdout"})) + "| " + describe(planOutputs("", {"/dev/fd/1"}));
    });
    EXPECT_TRUE(exitedWith(r.status, 0));
    EXPECT_EQ(r.text, "stream 1 | stream 1 ");
}

TEST(OutputFileStreams, WritingThroughStandardOutputKeepsItsOffset) {
    const struct {
        const char* name;
        std::string output;  // "@" is the redirected file's own path
        int descriptor;
        int flags;
        std::string before;
        // The position set before the output is opened. With O_APPEND each write goes to the end
        // whatever it is. Without it, offset 3 in "0123456789abcdef" puts the 7 bytes of
        // "report\n" over "3456789", leaving "012" before and "abcdef" after.
        off_t offset;
        std::string expected;
    } cases[] = {
        {">> run.log", "/dev/stdout", 1, O_APPEND, "log\n", 0, "log\nreport\n"},
        {">> run.log, named by its path", "@", 1, O_APPEND, "log\n", 0, "log\nreport\n"},
        {">> run.log, by /dev/fd/1", "/dev/fd/1", 1, O_APPEND, "log\n", 0, "log\nreport\n"},
        {"2>> run.log", "/dev/stderr", 2, O_APPEND, "log\n", 0, "log\nreport\n"},
        {"-", "-", 1, O_APPEND, "log\n", 0, "log\nreport\n"},
        {"mid-file offset, not truncated", "/dev/stdout", 1, 0, "0123456789abcdef", 3, "012report\nabcdef"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string log = dir.file("run.log");
        writeFile(log, c.before);
        const ChildResult r = inChild([&] {
            const int fd = ::open(log.c_str(), O_WRONLY | c.flags);
            if (fd < 0 || ::lseek(fd, c.offset, SEEK_SET) < 0 || ::dup2(fd, c.descriptor) < 0) return std::string("setup");
            OutputOpenResult opened = OutputFile::open(c.output == "@" ? log : c.output);
            if (opened.error) return opened.error.reason;
            if (opened.file->kind() != OutputKind::kStandardStream) return std::string("not a stream");
            if (!opened.file->write("report\n")) return std::string("write failed");
            const OutputError error = opened.file->commit();
            return error ? error.reason : std::string("ok");
        });
        EXPECT_TRUE(exitedWith(r.status, 0)) << c.name;
        EXPECT_EQ(r.text, "ok") << c.name;
        EXPECT_EQ(readFile(log), c.expected) << c.name;
        EXPECT_TRUE(temporaryFilesIn(dir.path()).empty()) << c.name;
    }
}

TEST(OutputFileStreams, ANonBlockingStandardOutputIsWaitedFor) {
    const std::string report = newReport();
    const ChildResult r = inChild([&] {
        int p[2];
        // The flag belongs to the open pipe end, not to the descriptor number, so descriptor 1 is
        // non-blocking as well after dup2. The report is larger than a Linux pipe's usual 64 KiB,
        // so writes meet EAGAIN until the reader starts.
        if (::pipe(p) != 0 || ::fcntl(p[1], F_SETFL, O_NONBLOCK) != 0 || ::dup2(p[1], 1) < 0) return std::string("setup");
        ::close(p[1]);
        std::string received;
        std::thread reader([&] {
            ::usleep(20000);  // let the pipe fill first
            char chunk[4096];
            for (ssize_t n; (n = ::read(p[0], chunk, sizeof chunk)) > 0;) received.append(chunk, static_cast<std::size_t>(n));
        });
        OutputOpenResult opened = OutputFile::open("/dev/stdout");
        std::string outcome = opened.error ? opened.error.reason : "ok";
        if (!opened.error) {
            opened.file->write(report);
            if (const OutputError error = opened.file->commit()) outcome = error.reason;
        }
        ::close(1);
        // read returns 0 only when no write end is left, so descriptor 1 is closed before the
        // join; the other order would wait forever. The join also has to precede the comparison,
        // because the thread appends to `received` until it ends.
        reader.join();
        return outcome + (received == report ? " all bytes" : " lost bytes");
    });
    EXPECT_TRUE(exitedWith(r.status, 0));
    EXPECT_EQ(r.text, "ok all bytes");
}

// ---------------------------------------------------------------------------
// (7) The standard input is never an output.

TEST(OutputPlanChecks, TheStandardInputIsRefused) {
    TempDir dir;
    const std::string answers = dir.file("answers.txt");
    writeFile(answers, "in.txt\nout.txt\n");
    const struct {
        const char* name;
        bool fromPipe;  // else from the file answers.txt
        std::string input;
        std::string output;
        std::string expected;
    } cases[] = {
        {"/dev/stdin", false, "", "/dev/stdin", "error 1 it is the standard input"},
        {"/dev/fd/0", false, "", "/dev/fd/0", "error 1 it is the standard input"},
        {"/proc/self/fd/0", false, "", "/proc/self/fd/0", "error 1 it is the standard input"},
        {"the redirected file", false, "", answers, "error 1 it is the standard input"},
        {"the file read as input -", false, "-", answers, "error 1 it is the standard input"},
        {"a pipe", true, "", "/dev/stdin", "error 1 it is the standard input"},
        {"a pipe read as input -", true, "-", "/dev/fd/0", "error 1 it is the standard input"},
        {"another file", false, "-", dir.file("out.txt"), "regular "},
    };
    for (const auto& c : cases) {
        const ChildResult r = inChild([&] {
            // Stays -1 if answers.txt cannot be opened, which the check below catches. In the pipe
            // case the read end becomes descriptor 0.
            int fd = -1;
            if (c.fromPipe) {
                int p[2];
                if (::pipe(p) != 0) return std::string("setup");
                fd = p[0];
            } else {
                fd = ::open(answers.c_str(), O_RDONLY);
            }
            if (fd < 0 || ::dup2(fd, 0) < 0) return std::string("setup");
            return describe(planOutputs(c.input, {c.output}));
        });
        EXPECT_TRUE(exitedWith(r.status, 0)) << c.name;
        EXPECT_EQ(r.text, c.expected) << c.name;
    }
    EXPECT_EQ(readFile(answers), "in.txt\nout.txt\n");
}

TEST(OutputPlanChecks, ATerminalOrNullDeviceOnStandardInputMayStillBeWritten) {
    if (!fs::exists("/dev/null")) GTEST_SKIP() << "no /dev/null";
    const ChildResult r = inChild([] {
        const int fd = ::open("/dev/null", O_RDONLY);
        if (fd < 0 || ::dup2(fd, 0) < 0) return std::string("setup");
        return describe(planOutputs("-", {"/dev/null"}));
    });
    EXPECT_TRUE(exitedWith(r.status, 0));
    // The test itself may run with its output or error sent to /dev/null, and then the same device
    // is rightly taken for stream 1 or 2. The point is that it is not refused for also being the
    // standard input.
    EXPECT_TRUE(r.text == "device " || r.text == "stream 1 " || r.text == "stream 2 ") << r.text;
}

// ---------------------------------------------------------------------------
// (8) An output that is the input or another output, by any spelling.

TEST(OutputPlanChecks, TheInputOrAnotherOutputIsRefused) {
    TempDir dir;
    const std::string input = dir.file("in.txt");
    writeFile(input, "sample\n");
    writeFile(dir.file("old.txt"), kOldBytes);
    fs::create_directory(dir.path() / "sub");
    fs::create_symlink(input, dir.path() / "in-link");
    // A hard link has a path of its own and nothing to follow, so comparing resolved names would
    // not find it; the two names share only the file itself.
    fs::create_hard_link(input, dir.path() / "in-hard");
    fs::create_hard_link(dir.path() / "old.txt", dir.path() / "old-hard");
    // Leads to out.txt, which does not exist. Two outputs can thus clash over a file not yet
    // created, where there is nothing but the resolved path to compare.
    fs::create_symlink("out.txt", dir.path() / "dangling");
    const std::string sameInput = "error 1 it is the input file";
    const struct {
        const char* name;
        std::vector<std::string> outputs;
        std::string expected;
    } cases[] = {
        {"the same name", {input}, sameInput},
        {"./ spelling", {dir.file("./in.txt")}, sameInput},
        {"relative ./ spelling", {"./in.txt"}, sameInput},
        {"relative plain name", {"in.txt"}, sameInput},
        {"dir/.. spelling", {dir.file("sub/../in.txt")}, sameInput},
        {"symbolic link", {dir.file("in-link")}, sameInput},
        {"hard link", {dir.file("in-hard")}, sameInput},
        {"input as a later output", {dir.file("a.txt"), input}, sameInput},
        {"one new file twice", {"out.txt", "./out.txt"}, "error 1 it is the same file as the output out.txt"},
        {"new file, dir/.. spelling", {"out.txt", "sub/../out.txt"}, "error 1 it is the same file as the output out.txt"},
        {"new file, absolute and relative",
         {dir.file("out.txt"), "out.txt"},
         "error 1 it is the same file as the output " + dir.file("out.txt")},
        {"new file and a dangling link to it", {"dangling", "out.txt"}, "error 1 it is the same file as the output dangling"},
        {"an old file and its hard link", {"old.txt", "old-hard"}, "error 1 it is the same file as the output old.txt"},
        {"an old file twice", {"old.txt", "./sub/../old.txt"}, "error 1 it is the same file as the output old.txt"},
        {"standard output twice", {"-", "-"}, "error 2 standard output, as output 0"},
        {"- and /dev/stdout", {"-", "/dev/stdout"}, "error 2 standard output, as output 0"},
        {"- after a file", {"a.txt", "-", "/dev/stdout"}, "error 2 standard output, as output 1"},
        {"different files", {"a.txt", "b.txt", "sub/a.txt", "old.txt", "-"}, "regular regular regular regular stream 1 "},
        // The null device keeps nothing: outputs thrown away do not clash.
        {"the null device twice", {"/dev/null", "a.txt", "/dev/null"}, "device regular device "},
    };
    // The relative names in the table mean files in `dir` only while this object lives.
    const WorkingDirectory cwd(dir.path());
    for (const auto& c : cases) {
        const OutputPlan plan = planOutputs(input, c.outputs);
        EXPECT_EQ(describe(plan), c.expected) << c.name;
        if (plan.error) {
            // The output blamed is the later one of a clashing pair, and each refused entry puts
            // it last in its list.
            EXPECT_EQ(plan.error.name, c.outputs.back()) << c.name;
        }
    }
    // Nothing was created or changed by the checks.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 7);
    EXPECT_EQ(readFile(input), "sample\n");
}

// ---------------------------------------------------------------------------
// (9) Places no output can go.

TEST(OutputPlanChecks, DirectoriesAndMissingOrClosedDirectoriesAreRefused) {
    TempDir dir;
    const std::string input = dir.file("in.txt");
    writeFile(input, "sample\n");
    fs::create_directory(dir.path() / "sub");
    fs::create_directory(dir.path() / "closed");
    // A file anyone may write, in a directory no one may add to: only the directory stops it.
    writeFile(dir.file("closed/old.txt"), kOldBytes);
    ASSERT_EQ(::chmod(dir.file("closed/old.txt").c_str(), 0666), 0);
    // Replacing a file by rename needs write permission on its directory, not on the file, so 0555
    // here blocks both a new name and the replacement of old.txt.
    ASSERT_EQ(::chmod(dir.file("closed").c_str(), 0555), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const struct {
        const char* name;
        std::string output;
        std::string expected;
        bool unprivileged;  // needs the bits to bind (as "nobody" when run as root)
    } cases[] = {
        {"directory", dir.file("sub"), "error 1 it is a directory", false},
        {"directory with a slash", dir.file("sub/"), "error 1 it is a directory", false},
        {"the current directory", dir.file("."), "error 1 it is a directory", false},
        {"new directory name", dir.file("newdir/"), "error 1 it is a directory", false},
        {"missing directory", dir.file("nowhere/out.txt"), "error 1 No such file or directory", false},
        {"missing directories", dir.file("a/b/c/out.txt"), "error 1 No such file or directory", false},
        {"a file used as a directory", dir.file("in.txt/out.txt"), "error 1 Not a directory", false},
        {"an empty name", "", "error 1 No such file or directory", false},
        {"a new file in a closed directory", dir.file("closed/new.txt"), "error 1 Permission denied", true},
        {"an old file in a closed directory", dir.file("closed/old.txt"), "error 1 Permission denied", true},
        {"a writable directory", dir.file("sub/out.txt"), "regular ", false},
    };
    for (const auto& c : cases) {
        // One check serves both ways of running: called directly, or handed to the child that has
        // given up root.
        const auto plan = [&] { return describe(planOutputs(input, {c.output})); };
        if (c.unprivileged) {
            const ChildResult r = asUnprivileged(plan);
            EXPECT_TRUE(exitedWith(r.status, 0)) << c.name;
            EXPECT_EQ(r.text, c.expected) << c.name;
        } else {
            EXPECT_EQ(plan(), c.expected) << c.name;
        }
        const OutputOpenResult opened = OutputFile::open(c.output);
        // The two closed-directory entries are left out because this open runs as the current
        // user, and root is not bound by the permission bits.
        if (c.expected != "regular " && !c.unprivileged) {
            EXPECT_FALSE(opened.file) << c.name;
            EXPECT_EQ(opened.error.kind, OutputErrorKind::kRefused) << c.name;
        }
    }
    // The writable entry was really opened in the loop, but `opened` went out of scope without a
    // commit, so no file may have appeared.
    EXPECT_FALSE(fs::exists(dir.file("sub/out.txt")));
    EXPECT_FALSE(fs::exists(dir.file("newdir")));
    EXPECT_TRUE(fs::is_empty(dir.path() / "sub"));
    EXPECT_EQ(readFile(dir.file("closed/old.txt")), kOldBytes);
    // Without the write bit an ordinary user could not delete old.txt, and the cleanup of the
    // TempDir would fail.
    ASSERT_EQ(::chmod(dir.file("closed").c_str(), 0755), 0);
}

// ---------------------------------------------------------------------------
// (10) Signals in the middle of a write.

struct SignalCase {
    const char* name;
    int signal;
    bool raised;  // by the child itself, else sent by the parent with kill()
};

// A child that opens `path`, writes part of a report, reports the temporary
// file's name and then waits to be signalled (or raises the signal itself).
pid_t startWriter(const std::string& path, const SignalCase& c, int report) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    // Covers the parent and a failed fork alike; the caller tells them apart by checking for a pid
    // above 0.
    if (pid != 0) return pid;
    // Installed after the fork, so only the child gets the handlers and the test process keeps its
    // own. They have to be in place before the name is sent, as the parent may signal right after
    // reading it.
    installCleanupSignalHandlers();
    OutputOpenResult opened = OutputFile::open(path);
    if (opened.error || !writeInPieces(*opened.file, newReport().substr(0, 200000))) ::_exit(90);
    // The newline marks the end of the name, since this child stays alive and the parent cannot
    // wait for end of file.
    const std::string temporary = opened.file->temporaryPath() + "\n";
    if (::write(report, temporary.data(), temporary.size()) != static_cast<ssize_t>(temporary.size())) ::_exit(91);
    if (c.raised) ::raise(c.signal);
    // pause returns after any handled signal, so it is repeated; only a handler that ends the
    // process stops the child.
    for (;;) ::pause();
}

TEST(OutputFileSignals, ATerminationSignalRemovesTheTemporaryFileAndExits128PlusSignal) {
    const SignalCase cases[] = {
        {"SIGTERM by kill", SIGTERM, false}, {"SIGINT by kill", SIGINT, false}, {"SIGHUP by kill", SIGHUP, false},
        {"SIGPIPE by kill", SIGPIPE, false}, {"SIGINT raised", SIGINT, true},   {"SIGTERM raised", SIGTERM, true},
    };
    for (const SignalCase& c : cases) {
        TempDir dir;
        const std::string path = dir.file("report.txt");
        writeOldFile(path);
        int channel[2];
        ASSERT_EQ(::pipe(channel), 0);
        const pid_t pid = startWriter(path, c, channel[1]);
        ASSERT_GT(pid, 0);
        ::close(channel[1]);
        // Reads one byte at a time up to the newline. The parent's write end is closed, so a child
        // that dies early gives end of file and an empty name, which is reported below.
        std::string temporary;
        char ch;
        while (::read(channel[0], &ch, 1) == 1 && ch != '\n') temporary += ch;
        ::close(channel[0]);
        // A child that raises the signal itself may already have removed its file by now, so its
        // existence can be checked only when the parent decides the moment.
        if (!c.raised) {
            EXPECT_TRUE(fs::exists(temporary)) << c.name << ": the partial file was not on disk";
            ::kill(pid, c.signal);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // The shell's convention for a death by signal: SIGTERM, 15, gives 143 and SIGINT, 2,
        // gives 130. Here it is a normal exit with that code, made by the handler, so WIFEXITED
        // must hold.
        EXPECT_TRUE(exitedWith(status, 128 + c.signal)) << c.name << ": status " << status;
        EXPECT_FALSE(temporary.empty()) << c.name;
        expectOldFileIntact(path, c.name);
    }
}

TEST(OutputFileSignals, AnIgnoredHangupStaysIgnored) {
    TempDir dir;
    const std::string path = dir.file("report.txt");
    writeOldFile(path);
    const ChildResult r = inChild([&] {
        ::signal(SIGHUP, SIG_IGN);  // as under nohup
        // Comes after SIG_IGN on purpose: the installation has to notice the ignored signal and
        // leave it. Otherwise the raise below would end the child with 129 instead of letting it
        // commit.
        installCleanupSignalHandlers();
        OutputOpenResult opened = OutputFile::open(path);
        if (opened.error || !opened.file->write("after the hangup\n")) return std::string("open or write failed");
        ::raise(SIGHUP);
        const OutputError error = opened.file->commit();
        return error ? error.reason : std::string("ok");
    });
    EXPECT_TRUE(exitedWith(r.status, 0));
    EXPECT_EQ(r.text, "ok");
    EXPECT_EQ(readFile(path), "after the hangup\n");
}

TEST(OutputFileSignals, AnAbortRemovesTheTemporaryFileAndStillAborts) {
    TempDir dir;
    const std::string path = dir.file("report.txt");
    writeOldFile(path);
    const ChildResult r = inChild([&] {
        // Keeps the intended abort from leaving a core file behind.
        const rlimit noCore{0, 0};
        ::setrlimit(RLIMIT_CORE, &noCore);
        installCleanupSignalHandlers();
        OutputOpenResult opened = OutputFile::open(path);
        if (opened.error || !writeInPieces(*opened.file, newReport())) return std::string("open or write failed");
        // abort runs no destructors, so only the signal handler can remove the temporary. The
        // child dies before inChild sends its answer, so r.text is empty unless the open or a
        // write failed.
        std::abort();
    });
    // Unlike the termination signals, which end in an exit code, an abort must still be seen by
    // the parent as a death by SIGABRT.
    EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGABRT) << r.status << " " << r.text;
    expectOldFileIntact(path, "abort");
}

}  // namespace
}  // namespace nuvex
