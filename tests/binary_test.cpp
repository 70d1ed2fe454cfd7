// The real program, run as a careless user would: every way a run can fail
// leaves an old report exactly as it was and no temporary file beside it.

#include <gtest/gtest.h>

// GCC 12 warns wrongly of overlapping copies when a literal is added to a
// std::string at -O3 (its bug 105329); the commands below are built that way.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "run_program.h"
#include "test_support.h"

namespace nuvex {
namespace {

namespace fs = std::filesystem;
using testing::inQuotes;
using testing::ProgramCall;
using testing::ProgramRun;
using testing::programWord;
using testing::readFile;
using testing::runProgram;
using testing::shell;
using testing::TempDir;
using testing::untimed;
using testing::writeFile;

const std::string kOld = "an earlier report, kept by the user\n";

// A sample large enough that the program is still reading when it is hit.
std::string largeSample(int individuals, int sites) {
    std::string text = "large\n" + std::to_string(individuals) + " " + std::to_string(sites) + "\n";
    for (int s = 0; s < sites; ++s) text += std::to_string(s + 1) + " ";
    text += "\n";
    for (int i = 0; i < individuals; ++i) {
        text += "P" + std::to_string(i / 50) + " ";
        for (int s = 0; s < sites; ++s) text += "ACGTRYMWSK"[(i * 7 + s * 3) % 10];
        text += "\n";
    }
    return text;
}

// Only the files the test made are left in the directory.
void expectNoTemporary(const TempDir& dir, const std::string& what) {
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".nuvex-"), std::string::npos)
            << what << ": " << entry.path().filename();
    }
}

// The dialog (no arguments), its answers typed on the console: the report
// written, and status 1 for an input that is absent, a report that cannot be
// created and a malformed input, which leaves no report.
TEST(Binary, ExitStatusesAndFilesOnDisk) {
    TempDir dir;
    const std::string example = std::string(NUVEX_SOURCE_DIR) + "/examples/hapmap-chr10-100.txt";
    const ProgramRun done = runProgram({.args = "", .input = example + "\n" + dir.file("report.txt") + "\n"});
    EXPECT_EQ(done.status, 0) << done.out;
    const std::string report = readFile(dir.file("report.txt"));
    EXPECT_TRUE(report.starts_with("HapMap-derived chromosome 10 genotypes"));
    EXPECT_TRUE(report.ends_with("Histogram ranges from -1.0 to 1.0 in 0.1 intervals"));
    EXPECT_TRUE(done.out.ends_with(" WAS OPENED\n\n")) << done.out;

    EXPECT_EQ(runProgram({.args = "", .input = dir.file("absent") + "\n"}).status, 1);
    EXPECT_EQ(runProgram({.args = "", .input = example + "\n" + dir.file("no/such/dir") + "\n"}).status, 1);
    writeFile(dir.file("bad.txt"), "title\n");
    EXPECT_EQ(runProgram({.args = "", .input = dir.file("bad.txt") + "\n" + dir.file("r2.txt") + "\n"}).status, 1);
    EXPECT_FALSE(fs::exists(dir.file("r2.txt")));
}

TEST(Binary, FailedRunsLeaveTheOldReportAndNoTemporaryFile) {
    TempDir dir;
    writeFile(dir.file("bad.txt"), "title\n3 2\n1 2\nP AC\nP AC\n");
    writeFile(dir.file("good.txt"), largeSample(400, 2000));
    // Two million sites: a tally and labels of some 50 MB from a 4 MB file.
    std::string wide = "wide\n16 2000000\n";
    for (int s = 0; s < 2000000; ++s) wide += "0 ";
    for (int i = 0; i < 16; ++i) wide += "\nP ACGT";
    writeFile(dir.file("wide.txt"), wide + "\n");
    const std::string report = dir.file("report.txt");
    const struct {
        const char* name;
        ProgramCall call;
    } cases[] = {
        {"malformed sample", {.args = inQuotes(dir.file("bad.txt")) + " -o " + inQuotes(report)}},
        {"malformed sample, with tables",
         {.args = inQuotes(dir.file("bad.txt")) + " -o " + inQuotes(report) + " -t " + inQuotes(dir.file("t.tsv"))}},
        // Too little memory for the run (one thread needs twice the limit),
        // and for as many threads as it starts: the message, status 1,
        // nothing replaced.
        {"out of memory", {.args = inQuotes(dir.file("wide.txt")) + " -o " + inQuotes(report), .before = "ulimit -v 60000;"}},
        {"out of memory, one thread",
         {.args = inQuotes(dir.file("wide.txt")) + " -o " + inQuotes(report) + " --threads 1", .before = "ulimit -v 40000;"}},
    };
    for (const auto& c : cases) {
#if defined(__SANITIZE_ADDRESS__)
        // The sanitizer reserves terabytes of address space: a limit on it
        // stops the program before it runs.
        if (c.call.before.starts_with("ulimit")) continue;
#endif
        writeFile(report, kOld);
        EXPECT_EQ(runProgram(c.call).status, 1) << c.name;
        EXPECT_TRUE(readFile(report) == kOld) << c.name;
        EXPECT_FALSE(fs::exists(dir.file("t.tsv"))) << c.name;
        expectNoTemporary(dir, c.name);
    }
}

// Under this limit two threads have room to spare and a dozen have not, and
// which allocation fails first, a thread's stack or the run's own, depends
// on the machine and its load. Either the run fails before anything is
// replaced, or it writes the whole report and says nothing: never a status
// that says one thing while the files say another, never a crash.
TEST(Binary, RunsShortOfRoomForTheirWorkersFailBeforeTheReportIsReplaced) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer reserves terabytes of address space";
#endif
    TempDir dir;
    writeFile(dir.file("good.txt"), largeSample(400, 2000));
    const std::string report = dir.file("report.txt");
    const std::string args = inQuotes(dir.file("good.txt")) + " -o " + inQuotes(report);
    ASSERT_EQ(runProgram(args).status, 0);
    const std::string expected = untimed(readFile(report));
    // Two threads, eight, and every core.
    for (const std::string threads : {" --threads 2", " --threads 8", ""}) {
        for (int run = 0; run < 15; ++run) {
            SCOPED_TRACE("threads:" + threads + ", run " + std::to_string(run));
            writeFile(report, kOld);
            const ProgramRun limited = runProgram({.args = args + threads, .before = "ulimit -v 60000;"});
            const int status = limited.status;
            const std::string& said = limited.err;
            if (status == 0) {
                EXPECT_TRUE(untimed(readFile(report)) == expected);
                EXPECT_EQ(said, "");
            } else {
                ASSERT_EQ(status, 1) << said;
                EXPECT_TRUE(readFile(report) == kOld);
                EXPECT_TRUE(said.starts_with("nuvex: ") && said.find('\n') == said.size() - 1) << said;
            }
            expectNoTemporary(dir, "a run under the limit");
        }
    }
}

TEST(Binary, AFullFileSystemLeavesTheOldReport) {
    TempDir dir;
    const std::string mount = dir.file("small");
    fs::create_directory(mount);
    if (shell("mount -t tmpfs -o size=64k tmpfs '" + mount + "' 2>/dev/null") != 0) {
        GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    writeFile(dir.file("good.txt"), largeSample(200, 1000));
    const std::string report = mount + "/report.txt";
    writeFile(report, kOld);
    const ProgramRun run = runProgram(inQuotes(dir.file("good.txt")) + " -o " + inQuotes(report));
    const std::string old = readFile(report);
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(mount)) ++left;
    shell("umount '" + mount + "'");
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(old == kOld);
    EXPECT_EQ(left, 1u) << "a temporary file was left";
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
}

// The outputs of a run are replaced together or not at all: when a later
// output cannot be written, the earlier ones keep their old bytes too.
TEST(Binary, ALaterOutputThatFailsLeavesEveryOutputOld) {
    TempDir dir;
    const std::string input = std::string(NUVEX_SOURCE_DIR) + "/tests/data/golden.txt";
    const std::string r = dir.file("r.txt"), p = dir.file("p.tsv"), s = dir.file("s.tsv");
    std::vector<std::pair<std::string, std::string>> cases = {
        {"table on /dev/full", "-o '" + r + "' -t /dev/full"},
        {"site table on /dev/full", "-o '" + r + "' -t '" + p + "' -s /dev/full"},
        {"report on /dev/full, tables after it", "-o /dev/full -t '" + p + "' -s '" + s + "'"},
    };
    // A nearly full disk under the site table alone.
    const std::string mount = dir.file("small");
    fs::create_directory(mount);
    const bool mounted = shell("mount -t tmpfs -o size=16k tmpfs '" + mount + "' 2>/dev/null") == 0;
    writeFile(dir.file("big.txt"), largeSample(40, 3000));
    if (mounted) {
        cases.push_back({"site table on a full disk", "-o '" + r + "' -t '" + p + "' -s '" + mount + "/s.tsv'"});
    }
    for (const auto& [name, outputs] : cases) {
        for (const std::string& file : {r, p, s}) writeFile(file, kOld);
        const std::string from = mounted && name.find("full disk") != std::string::npos ? dir.file("big.txt") : input;
        const ProgramRun run = runProgram(inQuotes(from) + " " + outputs);
        EXPECT_EQ(run.status, 1) << name;
        for (const std::string& file : {r, p, s}) EXPECT_TRUE(readFile(file) == kOld) << name << ": " << file;
        EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << name << ": " << run.err;
        expectNoTemporary(dir, name);
    }
    if (mounted) shell("umount '" + mount + "'");
}

// A SIGTERM while the finished outputs are renamed into place (the second
// rename held up by strace) takes effect after the last one: the run ends
// with 128 + the signal and every output is the run's.
TEST(Binary, ASignalDuringTheCommitLeavesEveryOutputNew) {
    if (shell("strace -qq -o /dev/null true 2>/dev/null") != 0) GTEST_SKIP() << "no strace that may trace here";
    TempDir dir;
    const std::string input = std::string(NUVEX_SOURCE_DIR) + "/tests/data/golden.txt";
    const std::string r = dir.file("r.txt"), p = dir.file("p.tsv"), s = dir.file("s.tsv");
    ASSERT_EQ(runProgram(inQuotes(input) + " -o " + inQuotes(r) + " -t " + inQuotes(p) + " -s " + inQuotes(s) + " -q").status,
              0);
    const std::string newTable = readFile(p), newSites = readFile(s);
    for (const std::string& file : {r, p, s}) writeFile(file, kOld);
    const pid_t tracer = ::fork();
    ASSERT_GE(tracer, 0);
    if (tracer == 0) {
        const int devnull = ::open("/dev/null", O_WRONLY);
        ::dup2(devnull, 2);
        ::execlp("strace", "strace", "-qq", "-f", "-o", "/dev/null", "-e", "trace=rename,renameat,renameat2", "-e",
                 "inject=rename,renameat,renameat2:delay_enter=2000000:when=2", NUVEX_BINARY, input.c_str(), "-o", r.c_str(),
                 "-t", p.c_str(), "-s", s.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    // The report is in place: the program is held at the second rename.
    for (int i = 0; i < 500 && readFile(r) == kOld; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_FALSE(readFile(r) == kOld) << "the report was never put in place";
    EXPECT_TRUE(readFile(p) == kOld) << "the table was renamed before the strike";
    const std::string children = readFile("/proc/" + std::to_string(tracer) + "/task/" + std::to_string(tracer) + "/children");
    const pid_t program = static_cast<pid_t>(std::atoi(children.c_str()));
    ASSERT_GT(program, 0);
    ::kill(program, SIGTERM);
    int status = 0;
    ::waitpid(tracer, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM);
    EXPECT_TRUE(readFile(p) == newTable);
    EXPECT_TRUE(readFile(s) == newSites);
    expectNoTemporary(dir, "after the signal");
}

// The program reads its input from a FIFO, so it is waiting in the middle of
// the run, its temporary output open, when the signal comes.
TEST(Binary, SigtermAndSigintMidRunLeaveTheOldReport) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempDir dir;
        const std::string fifo = dir.file("input.fifo");
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        const std::string report = dir.file("report.txt");
        writeFile(report, kOld);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const int devnull = ::open("/dev/null", O_WRONLY);
            ::dup2(devnull, 2);
            ::execl(NUVEX_BINARY, NUVEX_BINARY, fifo.c_str(), "-o", report.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        const int writer = ::open(fifo.c_str(), O_WRONLY);
        ASSERT_GE(writer, 0);
        const std::string half = largeSample(100, 500).substr(0, 20000);
        ASSERT_EQ(::write(writer, half.data(), half.size()), static_cast<ssize_t>(half.size()));
        // Wait until the temporary output exists, then strike.
        bool temporary = false;
        for (int i = 0; i < 200 && !temporary; ++i) {
            for (const auto& entry : fs::directory_iterator(dir.path())) {
                temporary = temporary || entry.path().filename().string().find(".nuvex-") != std::string::npos;
            }
            if (!temporary) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_TRUE(temporary) << "the run never opened its output";
        ::kill(child, signal);
        int status = 0;
        ::waitpid(child, &status, 0);
        ::close(writer);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_TRUE(readFile(report) == kOld);
        fs::remove(fifo);
        expectNoTemporary(dir, "after the signal");
    }
}

// An input that can be read only once (a FIFO, a pipe from <(zcat ...)) is
// looked at and read through the same handle: opened a second time, its
// first bytes would be lost to the look. The report equals the one from the
// same bytes in a regular file.
TEST(Binary, AFifoInputIsReadOnceAndWhole) {
    std::string fasta;
    {
        const std::string sample = largeSample(120, 3000);
        // The same genotypes as an alignment: each individual a record.
        std::size_t at = sample.find('\n', sample.find('\n', sample.find('\n') + 1) + 1) + 1;
        for (int i = 0; at < sample.size(); ++i) {
            const std::size_t end = sample.find('\n', at);
            const std::string line = sample.substr(at, end - at);
            fasta.append(">ind").append(std::to_string(i)).append("\n").append(line.substr(line.find(' ') + 1)).append("\n");
            at = end + 1;
        }
    }
    for (const std::string& content : {largeSample(120, 3000), fasta}) {
        TempDir dir;
        const std::string file = dir.file("input.txt");
        const std::string fifo = dir.file("input.fifo");
        writeFile(file, content);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        std::thread writer([&] {
            const int fd = ::open(fifo.c_str(), O_WRONLY);
            if (fd < 0) return;
            for (std::size_t done = 0; done < content.size();) {
                const ssize_t wrote = ::write(fd, content.data() + done, content.size() - done);
                if (wrote <= 0) break;
                done += static_cast<std::size_t>(wrote);
            }
            ::close(fd);
        });
        const ProgramRun fromFifo = runProgram(inQuotes(fifo) + " -o " + inQuotes(dir.file("fifo.txt")) + " --title T");
        writer.join();
        ASSERT_EQ(fromFifo.status, 0) << content.substr(0, 20) << ": " << fromFifo.err;
        ASSERT_EQ(runProgram(inQuotes(file) + " -o " + inQuotes(dir.file("file.txt")) + " --title T").status, 0);
        const std::string expected = untimed(readFile(dir.file("file.txt")));
        EXPECT_TRUE(expected.find("Histogram ranges") != std::string::npos);
        EXPECT_TRUE(untimed(readFile(dir.file("fifo.txt"))) == expected) << content.substr(0, 20);
    }
}

// FASTA and PHYLIP piped in give the outputs of the same file by name.
TEST(Binary, AlignmentsOnStandardInputGiveTheFilesOutputs) {
    TempDir dir;
    writeFile(dir.file("align.fasta"), ">a1\nACGTR\n>a2\nACGTA\n>b1\nAC-TG\n>b2\nMCGTA\n");
    writeFile(dir.file("align.phy"), "4 5\na1 ACGTR\na2 ACGTA\nb1 AC-TG\nb2 MCGTA\n");
    writeFile(dir.file("map.txt"), "a1 A\na2 A\nb1 B\nb2 B\n");
    for (const char* name : {"align.fasta", "align.phy"}) {
        const std::string input = inQuotes(dir.file(name));
        const auto runOn = [&](const std::string& before, const std::string& source, const std::string& out) {
            return runProgram({.args = source + " --popmap " + inQuotes(dir.file("map.txt")) + " --title T -q -o " +
                                       inQuotes(dir.file(out + ".txt")) + " -t " + inQuotes(dir.file(out + ".pops")) + " -s " +
                                       inQuotes(dir.file(out + ".sites")),
                               .before = before})
                .status;
        };
        ASSERT_EQ(runOn("", input, "file"), 0) << name;
        ASSERT_EQ(runOn("cat " + input + " |", "-", "piped"), 0) << name;
        EXPECT_NE(readFile(dir.file("file.txt")).find("Pop: B("), std::string::npos) << name;
        EXPECT_EQ(untimed(readFile(dir.file("piped.txt"))), untimed(readFile(dir.file("file.txt")))) << name;
        EXPECT_EQ(readFile(dir.file("piped.pops")), readFile(dir.file("file.pops"))) << name;
        EXPECT_EQ(readFile(dir.file("piped.sites")), readFile(dir.file("file.sites"))) << name;
    }
}

// A sample of many individuals, several pieces of a megabyte, is tallied
// in pieces on several threads: by name, from a pipe, or as standard input
// redirected from the file (read at offsets too) or from a file of which
// a line was already read before (read from there on), the same outputs as
// on one thread.
TEST(Binary, ManyIndividualsGiveTheSameOutputsAtAnyThreadsByNameOrPiped) {
    TempDir dir;
    const std::string sample = largeSample(6000, 500);
    writeFile(dir.file("many.txt"), sample);
    writeFile(dir.file("after.txt"), "a line read before\n" + sample);
    const std::string input = inQuotes(dir.file("many.txt"));
    const auto runOn = [&](const std::string& before, const std::string& source, const std::string& after, int threads,
                           const std::string& out) {
        return runProgram({.args = source + " --threads " + std::to_string(threads) + " --title T -q -o " +
                                   inQuotes(dir.file(out + ".txt")) + " -t " + inQuotes(dir.file(out + ".pops")) + " -s " +
                                   inQuotes(dir.file(out + ".sites")),
                           .before = before,
                           .after = after})
            .status;
    };
    ASSERT_EQ(runOn("", input, "", 1, "one"), 0);
    EXPECT_NE(readFile(dir.file("one.txt")).find("Pop: P119("), std::string::npos);
    struct Way {
        const char* name;
        std::string before, source, after;
    };
    const Way ways[] = {
        {"by name", "", input, ""},
        {"piped", "cat " + input + " |", "-", ""},
        {"redirected", "", "-", "< " + input},
        {"redirected, a line read before", "{ read -r line;", "-", "; } < " + inQuotes(dir.file("after.txt"))},
    };
    for (const int threads : {2, 3, 8}) {
        for (const Way& way : ways) {
            SCOPED_TRACE(std::to_string(threads) + " threads, " + way.name);
            ASSERT_EQ(runOn(way.before, way.source, way.after, threads, "other"), 0);
            EXPECT_EQ(untimed(readFile(dir.file("other.txt"))), untimed(readFile(dir.file("one.txt"))));
            EXPECT_EQ(readFile(dir.file("other.pops")), readFile(dir.file("one.pops")));
            EXPECT_EQ(readFile(dir.file("other.sites")), readFile(dir.file("one.sites")));
        }
    }
}

TEST(Binary, StandardOutputByPathIsAppendedToNotTruncated) {
    TempDir dir;
    const std::string sample = std::string(NUVEX_SOURCE_DIR) + "/tests/data/golden.txt";
    const std::string log = dir.file("run.log");
    writeFile(log, "the log so far\n");
    for (const char* name : {"/dev/stdout", "/dev/fd/1", "-"}) {
        EXPECT_EQ(runProgram({.args = inQuotes(sample) + " -o " + name + " --title T", .after = ">> " + inQuotes(log)}).status,
                  0)
            << name;
    }
    const std::string text = readFile(log);
    EXPECT_TRUE(text.starts_with("the log so far\nT\n\nBraxtel-Nuvex\n")) << text.substr(0, 100);
    std::size_t reports = 0;
    for (std::size_t at = text.find("Histogram ranges"); at != std::string::npos; at = text.find("Histogram ranges", at + 1)) {
        ++reports;
    }
    EXPECT_EQ(reports, 3u);
}

// One three-allele site of 48 individuals, whose Markov chain run long keeps
// the analysis going; a label that comes back (P0 after P1) is told in a
// note after the run.
std::string oneThreeAlleleSite() {
    std::string text = "one site\n48 1\n7\n";
    for (int i = 0; i < 48; ++i) text += "P" + std::to_string(i / 16 % 2) + " " + "ACGMRS"[i % 6] + "\n";
    return text;
}

// The progress line on a terminal (`script` gives the run one): the phase
// running and its measure, redrawn in place from a second into the run and
// erased at the end, before the notes; never with --quiet, nor while the
// report goes to that terminal, nor on a standard error that is not one.
// The Markov chain of one three-allele site, run long, keeps the analysis
// going for several redraws; standard input held open keeps it reading.
TEST(Binary, AProgressLineOnATerminalShowsThePhaseAndIsErasedBeforeTheNotes) {
    if (shell("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1) to give the run a terminal";
    TempDir dir;
    const std::string input = dir.file("site.txt");
    writeFile(input, oneThreeAlleleSite());
    const std::string args = inQuotes(input) + " -t /dev/null --threads 1 --exact-limit 1";
    const std::string run = programWord() + " " + args;
    const auto onTerminal = [&](const std::string& command, const std::string& out) {
        return shell("script -qec \"" + command + "\" /dev/null > '" + out + "' 2>&1");
    };
    const std::string erase = "\r\033[K";
    // What was drawn between the erases.
    const auto linesOf = [&](const std::string& drawn) {
        std::vector<std::string> lines;
        for (std::size_t at = drawn.find(erase); at != std::string::npos;) {
            const std::size_t next = drawn.find(erase, at + erase.size());
            std::string shown = drawn.substr(at + erase.size(), next == std::string::npos ? next : next - at - erase.size());
            if (!shown.empty() && shown.starts_with("nuvex: ") && shown.find('\n') == std::string::npos) {
                lines.push_back(shown);
            }
            at = next;
        }
        return lines;
    };

    ASSERT_EQ(onTerminal(run + " --mc-steps 25000000", dir.file("analysing.out")), 0);
    const std::string analysing = readFile(dir.file("analysing.out"));
    const std::vector<std::string> shown = linesOf(analysing);
    ASSERT_GE(shown.size(), 1u) << analysing;
    // On a loaded machine the writing of the table may last long enough to
    // be drawn too, once the site is analysed.
    for (const std::string& line : shown) {
        if (line != "nuvex: writing: 1 of 1 sites (100%)") {
            EXPECT_EQ(line, "nuvex: analysing: 0 of 1 sites (0%)");
        }
    }
    EXPECT_EQ(shown.front(), "nuvex: analysing: 0 of 1 sites (0%)") << analysing;
    // The note comes after the erase, on a line of its own.
    const std::size_t note = analysing.find("nuvex: population label");
    ASSERT_NE(note, std::string::npos) << analysing;
    EXPECT_EQ(analysing.rfind(erase, note), note - erase.size()) << analysing;
    EXPECT_EQ(analysing.find("nuvex: analysing", note), std::string::npos) << analysing;

    // Standard input: its bytes and rate, without a share of a size.
    ASSERT_EQ(
        onTerminal("(cat '" + input + "'; sleep 2) | " + programWord() + " - -t /dev/null --no-exact", dir.file("pipe.out")),
        0);
    const std::string piped = readFile(dir.file("pipe.out"));
    const std::vector<std::string> reading = linesOf(piped);
    ASSERT_GE(reading.size(), 1u) << piped;
    for (const std::string& line : reading) {
        if (!line.starts_with("nuvex: reading")) continue;
        double megabytes = 0, rate = 0;
        int end = -1;
        EXPECT_EQ(std::sscanf(line.c_str(), "nuvex: reading: %lf MB, %lf MB/s%n", &megabytes, &rate, &end), 2) << line;
        EXPECT_EQ(end, static_cast<int>(line.size())) << line;
    }

    ASSERT_EQ(onTerminal(run + " --mc-steps 25000000 --quiet", dir.file("quiet.out")), 0);
    EXPECT_EQ(readFile(dir.file("quiet.out")).find("\033[K"), std::string::npos);
    // A report written to the same terminal is not mixed with the line.
    ASSERT_EQ(onTerminal(run + " --mc-steps 25000000 -o -", dir.file("report.out")), 0);
    EXPECT_EQ(readFile(dir.file("report.out")).find("\033[K"), std::string::npos);
    EXPECT_NE(readFile(dir.file("report.out")).find("Histogram ranges"), std::string::npos);
    const ProgramRun plain = runProgram(args + " --mc-steps 25000000");
    ASSERT_EQ(plain.status, 0);
    EXPECT_EQ(plain.err.find("\033[K"), std::string::npos);
}

// A run stopped by a signal while the progress line is drawn erases the line
// before it ends, so that the shell's prompt does not start on it; it ends
// as before, with 128 + the signal and the old report kept. The shell
// becomes the program (exec), so the signal sent to it from the background
// reaches the program itself, SIGINT too (a program started in the
// background would ignore it).
TEST(Binary, ASignalErasesTheProgressLineDrawn) {
    if (shell("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1) to give the run a terminal";
    TempDir dir;
    const std::string input = dir.file("site.txt");
    writeFile(input, oneThreeAlleleSite());
    const std::string report = dir.file("r.txt");
    const std::string erase = "\r\033[K";
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        writeFile(report, kOld);
        const std::string out = dir.file("signal.out");
        writeFile(dir.file("run.sh"), "(sleep 2; kill -" + std::to_string(signal) + " $$) &\nexec " + programWord() + " '" +
                                          input + "' -o '" + report +
                                          "' -t /dev/null --threads 1 --exact-limit 1 --mc-steps 2000000000\n");
        const int status = shell("script -qec \"sh '" + dir.file("run.sh") + "'\" /dev/null > '" + out + "' 2>&1");
        EXPECT_EQ(status, 128 + signal);
        const std::string drawn = readFile(out);
        const std::size_t line = drawn.rfind("nuvex: analysing: 0 of 1 sites (0%)");
        ASSERT_NE(line, std::string::npos) << "the line was never drawn: " << drawn;
        EXPECT_TRUE(drawn.ends_with(erase)) << drawn;
        EXPECT_EQ(drawn.find(erase, line), drawn.size() - erase.size()) << drawn;
        EXPECT_TRUE(readFile(report) == kOld);
        expectNoTemporary(dir, "after the signal");
    }
}

// A VCF header line that never ends (300 MB, piped in) is refused at the
// program's bound, 256 MB, with the file and the line named; the old report
// stays. The run holds no more than the bound of it (htslib's own reader
// held the whole line).
TEST(Binary, AHeaderLinePastItsBoundIsRefused) {
    TempDir dir;
    const std::string report = dir.file("report.txt");
    writeFile(report, kOld);
    const ProgramRun run =
        runProgram({.args = "- -o " + inQuotes(report) + " --threads 1",
                    .before = "{ printf '##fileformat=VCFv4.2\\n##note='; head -c 300000000 /dev/zero | tr '\\0' x; } |"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "nuvex: The file - is not a valid VCF file: line 2: the header line is longer than 256 MB\n");
    EXPECT_TRUE(readFile(report) == kOld);
    expectNoTemporary(dir, "a header line past its bound");
}

TEST(Binary, AnUnreadableInputSaysWhy) {
    if (::geteuid() == 0) {
        // Root reads anything; try as nobody where su works.
        if (shell("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "root, and no setpriv to drop it";
    }
    TempDir dir;
    const std::string input = dir.file("secret.txt");
    writeFile(input, "t\n1 1 1\nP A\n");
    ::chmod(input.c_str(), 0);
    ::chmod(dir.path().c_str(), 0755);
    ::chmod(dir.path().c_str(), 0777);
    const ProgramRun run = runProgram({.args = inQuotes(input) + " -o /dev/null",
                                       .before = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups" : ""});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("could not be opened: Permission denied"), std::string::npos) << run.err;
}

}  // namespace
}  // namespace nuvex
