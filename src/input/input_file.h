#pragma once
// The input, opened once: a path, a FIFO or "-" for standard input. Its
// first bytes are looked at without being taken from the stream, so that
// the reader of whichever format they show reads on from the same handle
// and from the first byte: a pipe cannot be opened a second time.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

struct hFILE;
struct BGZF;

namespace nuvex {

class InputFile;
class HFileStreamBuf;

// What one look at an input's name found, taken once for the run: whether
// it is there, what kind of file it is and which file it is (device and
// inode), so that no later step asks the file system about the name again.
struct InputLookup {
    std::string name;  // as given: a path or "-"
    int error = 0;     // the look-up's errno; 0 when found
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    off_t size = 0;

    bool found() const { return error == 0; }
    bool isStandardInput() const { return name == "-"; }
    bool regular() const;
    bool directory() const;
    // The same file as `other`, both found.
    bool sameFileAs(const InputLookup& other) const {
        return found() && other.found() && device == other.device && inode == other.inode;
    }
};

// Looks `name` up ("-": this process's standard input, by its descriptor).
InputLookup lookUpInput(const std::string& name);

struct InputFileResult {
    std::unique_ptr<InputFile> file;
    std::string error;  // when file is null: the system's reason
    int code = 0;       // and its error number, 0 when there is none
};

class InputFile {
public:
    // The first bytes offered by head().
    static constexpr std::size_t kHeadBytes = 4096;

    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Opens `name`, "-" being this process's standard input. A path is
    // opened as a local file, never taken for a URL.
    static InputFileResult open(const std::string& name);
    // Standard input given as a stream (the tests, in memory): read whole
    // first, then offered like any other input named "-".
    static InputFileResult fromStream(std::istream& in);

    const std::string& name() const { return name_; }  // as given: a path or "-"
    // The name messages and reports use: "standard input" for "-".
    const std::string& displayName() const { return displayName_; }
    bool isStandardInput() const { return name_ == "-"; }
    // Up to kHeadBytes first bytes (fewer in a shorter input), still unread.
    std::string_view head() const { return head_; }
    // Whether the input is gzip-compressed (bgzip included).
    bool compressed() const;
    // The first bytes of the text: head() itself, or for a compressed input
    // as many of its first bytes as head() inflates to (at most kHeadBytes;
    // empty when they do not inflate).
    std::string_view text() const { return compressed() ? std::string_view(inflated_) : std::string_view(head_); }
    // Whether it can be read from any point (a regular file), as an index
    // needs; a pipe or a terminal cannot.
    bool canSeek() const { return canSeek_; }
    // The size of a regular file named by a path; 0 for any other input.
    std::uint64_t size() const { return size_; }
    // Where the stream buffer of releaseAsStreamBuf adds the bytes it reads
    // (the progress line's count); none by default.
    void countReadsInto(std::atomic<std::uint64_t>* bytes) { counted_ = bytes; }
    // The descriptor of a regular file whose stream starts at its first
    // byte, which can then also be read at any offset (pread); -1 for any
    // other input. The stream owns it.
    int descriptor() const { return descriptor_; }

    // The open stream, to look further at its start (htslib's format
    // detection peeks); nothing may be read from it.
    hFILE* handle() const { return stream_; }
    // Hands the stream over, nothing read from it yet; this object is then
    // empty.
    hFILE* release();
    // The same as a std::streambuf reading from the first byte.
    std::unique_ptr<HFileStreamBuf> releaseAsStreamBuf();

private:
    InputFile(hFILE* stream, std::string name, bool canSeek);
    void setHead(std::string head);

    hFILE* stream_;
    std::string name_;
    std::string displayName_;
    bool canSeek_;
    int descriptor_ = -1;
    std::uint64_t size_ = 0;
    std::atomic<std::uint64_t>* counted_ = nullptr;
    std::string head_;
    std::string inflated_;
};

// A read-only std::streambuf over an hFILE, which it closes.
class HFileStreamBuf : public std::streambuf {
public:
    // The bytes it reads are added to `*counted` when that is given.
    // `descriptor` is the stream's own, as InputFile::descriptor gives it:
    // the stream can then be moved to any offset of the file.
    explicit HFileStreamBuf(hFILE* stream, std::atomic<std::uint64_t>* counted = nullptr, int descriptor = -1);
    ~HFileStreamBuf() override;
    HFileStreamBuf(const HFileStreamBuf&) = delete;
    HFileStreamBuf& operator=(const HFileStreamBuf&) = delete;

    // True once a read failed (as opposed to reaching the end).
    bool failed() const { return failed_; }
    // The regular file's descriptor, or -1 (see the constructor).
    int descriptor() const { return descriptor_; }
    std::atomic<std::uint64_t>* counted() const { return counted_; }

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char_type* s, std::streamsize n) override;
    // Only a regular file's stream moves, to an offset from its first byte.
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override;
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override;

private:
    static constexpr std::size_t kBufferSize = std::size_t{1} << 16;
    hFILE* stream_;
    std::vector<char> buffer_;
    std::atomic<std::uint64_t>* counted_;
    int descriptor_;
    std::uint64_t position_ = 0;  // of egptr() in the file
    bool failed_ = false;
};

// The bytes of its file an htslib stream has taken so far, for the progress
// line: of a compressed file its compressed bytes, up to the block being
// read. Called on the thread that reads the stream.
std::uint64_t bytesTakenBy(BGZF* stream);
std::uint64_t bytesTakenBy(hFILE* stream);

}  // namespace nuvex
