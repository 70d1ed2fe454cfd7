// The input opened once and told by its first bytes (the table of formats):
// from a file, a pipe, standard input or a stream in memory, no byte lost to
// the look, and the message of an input no format claims.

#include "input/input_format.h"

#include <gtest/gtest.h>

#include <csignal>
#include <istream>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "input/input_file.h"
#include "input/sample/sample_file_source.h"
#include "input/vcf/variant_reader.h"
#include "input/vcf/vcf_source.h"
#include "test_support.h"
#include "vcf_fixtures.h"

namespace nuvex {
namespace {

using testing::bgzipFile;
using testing::Container;
using testing::containerName;
using testing::expectSameRecords;
using testing::kContainers;
using testing::manyRecords;
using testing::readAll;
using testing::readFile;
using testing::ReadOutcome;
using testing::startsWith;
using testing::symbolOf;
using testing::tabbed;
using testing::TempDir;
using testing::vcfText;
using testing::writeFile;
using testing::writeVariantFile;

// Standard input reads from a pipe fed by a thread for the life of the object.
class StdinFrom {
public:
    explicit StdinFrom(std::string bytes) : bytes_(std::move(bytes)) {
        std::signal(SIGPIPE, SIG_IGN);  // the reader may stop early
        int fds[2];
        EXPECT_EQ(::pipe(fds), 0);
        saved_ = ::dup(0);
        ::dup2(fds[0], 0);
        ::close(fds[0]);
        writer_ = std::thread([this, fd = fds[1]] {
            std::size_t done = 0;
            while (done < bytes_.size()) {
                const ssize_t n = ::write(fd, bytes_.data() + done, std::min<std::size_t>(bytes_.size() - done, 4093));
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::close(fd);
        });
    }
    ~StdinFrom() {
        ::dup2(saved_, 0);  // closes the pipe's end, so a blocked writer stops
        ::close(saved_);
        writer_.join();
    }
    StdinFrom(const StdinFrom&) = delete;
    StdinFrom& operator=(const StdinFrom&) = delete;

private:
    std::string bytes_;
    int saved_ = -1;
    std::thread writer_;
};

std::string everyByte(std::streambuf& buffer) {
    std::istream in(&buffer);
    std::string out;
    char chunk[1000];
    // Both single characters and blocks, so both ways through the buffer run.
    int c = in.get();
    if (c != std::char_traits<char>::eof()) out.push_back(static_cast<char>(c));
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) out.append(chunk, static_cast<std::size_t>(in.gcount()));
    return out;
}

// A sample file, with bytes of every value in its title.
std::string otherFileBytes() {
    std::string bytes = "not a variant file: ";
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
    bytes += "\n3 4\n1 2 3 4\n";
    for (int i = 0; i < 30000; ++i) bytes += "pop" + std::to_string(i % 3) + " ACGT\n";
    return bytes;
}

// The input opened once as the program opens it, with the format its first
// bytes show.
struct Detected {
    std::unique_ptr<InputFile> file;
    const InputFormat* format = nullptr;
};

Detected detect(InputFileResult opened) {
    EXPECT_TRUE(opened.file) << opened.error;
    if (!opened.file) return {};
    const InputFormat* format = &formatOf(*opened.file);
    return {std::move(opened.file), format};
}

Detected detect(const std::string& name) { return detect(InputFile::open(name)); }

// The VCF reader on an input the table took for VCF, reading on from the
// handle that looked at it.
ReadOutcome readDetected(Detected& detected) {
    InputFile& file = *detected.file;
    const std::string name = file.displayName();
    VariantReaderResult opened = VariantReader::open(file.release(), name, "");
    if (opened.error) return ReadOutcome{{}, {}, opened.error->message};
    return readAll(*opened.reader);
}

TEST(VariantDetection, OtherFileFromStdinKeepsEveryByte) {
    const std::string bytes = otherFileBytes();
    StdinFrom stdin(bytes);
    Detected input = detect("-");
    ASSERT_TRUE(input.file);
    EXPECT_EQ(input.format, &kSampleFileFormat);
    EXPECT_EQ(input.file->head(), std::string_view(bytes).substr(0, InputFile::kHeadBytes));
    EXPECT_EQ(everyByte(*input.file->releaseAsStreamBuf()), bytes);
}

TEST(VariantDetection, EmptyStdinIsOtherAndEmpty) {
    StdinFrom stdin("");
    Detected input = detect("-");
    ASSERT_TRUE(input.file);
    EXPECT_EQ(input.format, &kSampleFileFormat);
    EXPECT_EQ(everyByte(*input.file->releaseAsStreamBuf()), "");
}

TEST(VariantDetection, ContentDecidesNotTheName) {
    TempDir dir;
    const std::string text = vcfText({"s"}, {"1 10 . A G . . . GT 0/1"});
    writeFile(dir.file("variants.txt"), text);
    Detected vcf = detect(dir.file("variants.txt"));
    ASSERT_TRUE(vcf.file);
    EXPECT_EQ(vcf.format, &kVcfFormat);
    EXPECT_TRUE(vcf.file->canSeek());
    EXPECT_EQ(readDetected(vcf).records.size(), 1u);

    const std::string bytes = otherFileBytes();
    writeFile(dir.file("sample.vcf"), bytes);
    Detected other = detect(dir.file("sample.vcf"));
    ASSERT_TRUE(other.file);
    EXPECT_EQ(other.format, &kSampleFileFormat);
    EXPECT_EQ(everyByte(*other.file->releaseAsStreamBuf()), bytes);
}

TEST(VariantDetection, VcfAndBcfFromStdinGiveTheFileRecords) {
    TempDir dir;
    const std::string text = manyRecords(500, 12);
    for (const Container container : kContainers) {
        SCOPED_TRACE(containerName(container));
        const std::string path = writeVariantFile(dir, "in", text, container);
        const ReadOutcome fromFile = readAll(path);
        ASSERT_FALSE(fromFile.error);
        StdinFrom stdin(readFile(path));
        Detected input = detect("-");
        ASSERT_TRUE(input.file);
        EXPECT_EQ(input.format, &kVcfFormat);
        EXPECT_FALSE(input.file->canSeek());
        EXPECT_EQ(input.file->displayName(), "standard input");
        const ReadOutcome fromStdin = readDetected(input);
        ASSERT_FALSE(fromStdin.error) << *fromStdin.error;
        expectSameRecords(fromFile.records, fromStdin.records, "standard input");
    }
}

TEST(VariantDetection, TruncatedBgzipOnStdinFailsWhereItEnds) {
    // A pipe cannot be searched for the end-of-file marker: the cut shows
    // as a block that ends early.
    TempDir dir;
    const std::string path = writeVariantFile(dir, "cut", manyRecords(2000, 20), Container::kBgzip);
    const std::string bytes = readFile(path);
    StdinFrom stdin(bytes.substr(0, bytes.size() / 2));
    Detected input = detect("-");
    ASSERT_TRUE(input.file);
    EXPECT_EQ(input.format, &kVcfFormat);
    const ReadOutcome read = readDetected(input);
    ASSERT_TRUE(read.error);
    EXPECT_GT(read.records.size(), 100u);
    EXPECT_TRUE(startsWith(*read.error, "line ")) << *read.error;
    EXPECT_NE(read.error->find("truncated or corrupt"), std::string::npos) << *read.error;
}

TEST(VariantDetection, RegionsOnStdinNeedAnIndex) {
    TempDir dir;
    const std::string path = writeVariantFile(dir, "in", manyRecords(10, 2), Container::kBgzip);
    StdinFrom stdin(readFile(path));
    FormatOptions options;
    options.regions = {"1:1-1000"};
    const InputSource opened = openInputSource("-", nullptr, nullptr, options, 0);
    EXPECT_EQ(opened.format, &kVcfFormat);
    ASSERT_TRUE(opened.error);
    // The file is sound, and named once, by the front end.
    EXPECT_EQ(opened.error->message, "has no index (.tbi or .csi): regions need one");
    EXPECT_EQ(opened.error->format, "");
}

TEST(VariantDetection, RegionsOnAPipeByNameNeedAFile) {
    TempDir dir;
    const std::string path = writeVariantFile(dir, "in", manyRecords(10, 2), Container::kBgzip);
    const std::string fifo = dir.file("pipe.vcf.gz");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::signal(SIGPIPE, SIG_IGN);  // the reader stops before the end
    std::thread writer([&] { writeFile(fifo, readFile(path)); });
    FormatOptions options;
    options.regions = {"1:1-1000"};
    const InputSource opened = openInputSource(fifo, nullptr, nullptr, options, 0);
    writer.join();
    ASSERT_TRUE(opened.error);
    EXPECT_EQ(opened.error->message, "regions need a file that can be read from any point, not a pipe");
}

TEST(VariantDetection, MemoryStreamIsReadLikeAFile) {
    const std::string text = vcfText({"s1", "s2"}, {"1 10 . A G . . . GT 0/1 1|1"});
    std::istringstream in(text);
    Detected input = detect(InputFile::fromStream(in));
    ASSERT_TRUE(input.file);
    EXPECT_EQ(input.format, &kVcfFormat);
    const ReadOutcome read = readDetected(input);
    ASSERT_FALSE(read.error);
    ASSERT_EQ(read.records.size(), 1u);
    EXPECT_EQ(read.records[0].symbols, (std::vector<std::uint8_t>{symbolOf('R'), symbolOf('G')}));
}

// An input that no format claims: the message names every format it was
// tried as and why that one did not take it, the same whether the file is
// plain or bgzip-compressed, by name or on standard input. Where the file
// looks like a sample file its reader's own words stay.
TEST(VariantDetection, AnInputNoFormatClaimsSaysWhatItWasTriedAs) {
    const std::string chromLine = "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\ts1\n";
    const std::string header = vcfText({"s1"}, {});
    const std::string noFormatLine = header.substr(header.find('\n') + 1);
    const struct {
        const char* name;
        std::string bytes;
        std::string words;  // "": the sample file's reader takes the input
    } cases[] = {
        {"VCF body", chromLine + tabbed("X 10 . A G . . . GT 0/1\n"), "VCF file: looks like VCF but has no ##fileformat line"},
        {"VCF body, numbered chromosome", chromLine + tabbed("1 10 . A G . . . GT 0/1\n"),
         "VCF file: looks like VCF but has no ##fileformat line"},
        {"VCF header without its first line", noFormatLine + tabbed("1 10 . A G . . . GT 0/1\n"),
         "VCF file: looks like VCF but has no ##fileformat line"},
        {"##fileformat not first", "##contig=<ID=1>\n" + header, "VCF file: the ##fileformat line is not the first line"},
        {"header lines only", "##source=x\n##contig=<ID=1>\n", "VCF file: looks like a VCF header but has no ##fileformat"},
        {"words", "some notes\nabout a run\n", "sample file: the title line is not followed by two integers"},
        {"sequences not a number", "title\nx 3\n", "sample file: the title line is not followed by two integers"},
        {"sample file, sites mistyped", "title\n2 x\n", ""},
        {"sample file, no site label", "title\n2 3\npop AAA\n", ""},
        {"sample file, counts on lines of their own", "title\n2\nx\n", ""},
        {"sample file, counts and labels on one line", "title\n1 2 1 2 p AA\n", ""},
        {"sample file cut after its title", "title\n", ""},
        {"empty", "", ""},
    };
    TempDir dir;
    FormatOptions options;
    options.refuseUnclaimed = true;
    for (const auto& c : cases) {
        writeFile(dir.file("in.txt"), c.bytes);
        bgzipFile(dir.file("in.txt"), dir.file("in.txt.gz"));
        const InputSource plain = openInputSource(dir.file("in.txt"), nullptr, nullptr, options, 0);
        std::istringstream piped(c.bytes);
        const InputSource fromStdin = openInputSource("-", &piped, nullptr, options, 0);
        const InputSource compressed = openInputSource(dir.file("in.txt.gz"), nullptr, nullptr, options, 0);
        if (c.words.empty()) {
            EXPECT_FALSE(plain.error) << c.name << ": " << plain.error->message;
            EXPECT_EQ(plain.format, &kSampleFileFormat) << c.name;
            EXPECT_FALSE(fromStdin.error) << c.name;
            // Compressed, it is no sample file: those are read as plain text.
            // (Compressed empty bytes inflate to nothing: the alignment
            // reader, which takes compressed inputs, says so.)
            if (!c.bytes.empty()) {
                ASSERT_TRUE(compressed.error) << c.name;
                EXPECT_NE(compressed.error->message.find("sample file: is compressed, and a sample file is read as plain text"),
                          std::string::npos)
                    << c.name << ": " << compressed.error->message;
            }
            continue;
        }
        for (const InputSource* opened : {&plain, &fromStdin, &compressed}) {
            ASSERT_TRUE(opened->error) << c.name;
            const std::string& message = opened->error->message;
            EXPECT_TRUE(message.starts_with("is in no format that can be read (tried as PLINK fileset: "))
                << c.name << ": " << message;
            EXPECT_NE(message.find(c.words), std::string::npos) << c.name << ": " << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << c.name << ": one line";
            EXPECT_TRUE(opened->error->format.empty()) << c.name;
        }
        EXPECT_EQ(compressed.error->message, plain.error->message) << c.name;
        EXPECT_EQ(fromStdin.error->message, plain.error->message) << c.name;
        // The dialog's reading: the sample file's reader says what is wrong.
        const InputSource dialog = openInputSource(dir.file("in.txt"), nullptr, nullptr, FormatOptions{}, 0);
        EXPECT_FALSE(dialog.error) << c.name;
        EXPECT_EQ(dialog.format, &kSampleFileFormat) << c.name;
    }
}

}  // namespace
}  // namespace nuvex
