/*
 * Opens an input once, peeks at its first bytes and hands the same stream on, either raw or as a
 * std::streambuf. Both open() and fromStream() end in setHead(), which keeps the peeked bytes and,
 * for gzip data, a short inflated start. The stream has one owner at a time: InputFile until
 * release() or releaseAsStreamBuf(), then whoever took it, and both classes here close what they
 * still hold. HFileStreamBuf keeps its buffer, position_ and the stream in step across reads and
 * seeks.
 */
#include "input/input_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include <htslib/bgzf.h>
#include <htslib/hfile.h>
#include <zlib.h>

namespace nuvex {

namespace {

bool isRegularFile(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

std::uint64_t regularFileSize(int fd) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// The first bytes `head` inflates to, up to `limit`; as many as inflate
// before the data end or turn out corrupt.
std::string inflatedStart(std::string_view head, std::size_t limit) {
    std::string out(limit, '\0');
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header; raw deflate or zlib data then
    // fails to inflate.
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return {};
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(head.data()));
    z.avail_in = static_cast<uInt>(head.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    (void)inflate(&z, Z_SYNC_FLUSH);
    // avail_out, not inflate's result, tells how much came out, since a head cut off in mid-stream
    // is normal. With a limit of 4096 and 1096 bytes of room left, 3000 remain. Inflating stops at
    // the end of the first gzip member, so a short one gives only its own text.
    out.resize(out.size() - z.avail_out);
    inflateEnd(&z);
    return out;
}

}  // namespace

bool InputFile::compressed() const {
    // The casts matter: where char is signed, 0x8b would compare as a negative number and never
    // match.
    return head_.size() >= 2 && static_cast<unsigned char>(head_[0]) == 0x1f && static_cast<unsigned char>(head_[1]) == 0x8b;
}

void InputFile::setHead(std::string head) {
    // head_ has to be set first, as compressed() reads it.
    head_ = std::move(head);
    if (compressed()) inflated_ = inflatedStart(head_, kHeadBytes);
}

// Takes ownership of `stream`. displayName_ is made from name_, which is declared before it,
// because `name` has been moved from by then.
InputFile::InputFile(hFILE* stream, std::string name, bool canSeek)
    : stream_(stream), name_(std::move(name)), displayName_(name_ == "-" ? "standard input" : name_), canSeek_(canSeek) {}

bool InputLookup::regular() const { return found() && S_ISREG(mode); }
bool InputLookup::directory() const { return found() && S_ISDIR(mode); }

InputLookup lookUpInput(const std::string& name) {
    InputLookup lookup;
    lookup.name = name;
    struct stat st {};
    // stat follows symbolic links, so a link and its target give the same device and inode and
    // sameFileAs() matches them.
    const int status = name == "-" ? ::fstat(STDIN_FILENO, &st) : ::stat(name.c_str(), &st);
    if (status != 0) {
        // The other fields keep their zeros, so regular() and directory() are both false as well.
        lookup.error = errno;
        return lookup;
    }
    lookup.device = st.st_dev;
    lookup.inode = st.st_ino;
    lookup.mode = st.st_mode;
    lookup.size = st.st_size;
    return lookup;
}

InputFile::~InputFile() {
    // Nothing is written, so closing cannot lose data.
    if (stream_ != nullptr) hclose_abruptly(stream_);
}

InputFileResult InputFile::open(const std::string& name) {
    hFILE* stream = nullptr;
    bool canSeek = false;
    std::uint64_t size = 0;
    int descriptor = -1;
    if (name == "-") {
        // A redirected regular file counts as seekable even when its offset is past the start;
        // only the descriptor below is withheld then.
        canSeek = isRegularFile(STDIN_FILENO);
        // Standard input is read from wherever its offset stands; only one
        // at the file's start is read at other offsets too.
        if (canSeek && ::lseek(STDIN_FILENO, 0, SEEK_CUR) == 0) descriptor = STDIN_FILENO;
        stream = hopen("-", "r");
        if (stream == nullptr) return {nullptr, std::strerror(errno), errno};
    } else {
        // Opened by the system call and not by hopen, which would read a name such as "http:..."
        // as a URL.
        const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return {nullptr, std::strerror(errno), errno};
        canSeek = isRegularFile(fd);
        size = regularFileSize(fd);
        if (canSeek) descriptor = fd;
        stream = hdopen(fd, "r");
        if (stream == nullptr) {
            // Closing may overwrite errno, so the reason is saved first. The descriptor is still
            // ours to close, as the stream takes it over only on success.
            const int saved = errno;
            ::close(fd);
            return {nullptr, std::strerror(saved), saved};
        }
    }
    // From here `file` owns the stream, so the early return below closes it too.
    std::unique_ptr<InputFile> file(new InputFile(stream, name, canSeek));
    file->size_ = size;
    file->descriptor_ = descriptor;
    // The look only peeks: the bytes stay in the stream's buffer.
    std::string head(kHeadBytes, '\0');
    const ssize_t got = hpeek(stream, head.data(), head.size());
    if (got < 0) return {nullptr, std::strerror(errno), errno};
    // An input shorter than kHeadBytes gives fewer bytes; an empty one gives an empty head and is
    // no error.
    head.resize(static_cast<std::size_t>(got));
    file->setHead(std::move(head));
    return {std::move(file), {}};
}

InputFileResult InputFile::fromStream(std::istream& in) {
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return {nullptr, "a read error occurred"};
    // The memory stream takes the buffer over and frees it when closed.
    char* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
    if (copy == nullptr) return {nullptr, std::strerror(ENOMEM), ENOMEM};
    std::memcpy(copy, bytes.data(), bytes.size());
    hFILE* stream = hopen("mem:", "r:", copy, bytes.size());
    if (stream == nullptr) {
        std::free(copy);
        return {nullptr, std::strerror(errno), errno};
    }
    // Neither seekable nor given a size or descriptor: it behaves like a pipe, even though its
    // bytes are all in memory.
    std::unique_ptr<InputFile> file(new InputFile(stream, "-", false));
    file->setHead(bytes.substr(0, kHeadBytes));
    return {std::move(file), {}};
}

hFILE* InputFile::release() {
    // The descriptor belongs to the stream, so it must not be offered here once the stream is
    // gone.
    descriptor_ = -1;
    return std::exchange(stream_, nullptr);
}

std::unique_ptr<HFileStreamBuf> InputFile::releaseAsStreamBuf() {
    // Read before release(), which resets it to -1. The counter is also passed on at this point,
    // so countReadsInto() has no effect on the buffer if called later.
    const int descriptor = descriptor_;
    return std::make_unique<HFileStreamBuf>(release(), counted_, descriptor);
}

// A BGZF virtual offset holds the block's compressed file offset above its low 16 bits, and the
// place within the decompressed block in them. For block offset 100 and place 37 it is 100 * 65536
// + 37, and the shift gives back 100.
std::uint64_t bytesTakenBy(BGZF* stream) { return static_cast<std::uint64_t>(bgzf_tell(stream) >> 16); }

std::uint64_t bytesTakenBy(hFILE* stream) {
    const off_t offset = htell(stream);
    return offset > 0 ? static_cast<std::uint64_t>(offset) : 0;
}

// ---------------------------------------------------------------------------
// HFileStreamBuf

HFileStreamBuf::HFileStreamBuf(hFILE* stream, std::atomic<std::uint64_t>* counted, int descriptor)
    : stream_(stream), buffer_(kBufferSize), counted_(counted), descriptor_(descriptor) {
    // An empty get area makes the first read call underflow().
    setg(buffer_.data(), buffer_.data(), buffer_.data());
}

HFileStreamBuf::~HFileStreamBuf() {
    if (stream_ != nullptr) hclose_abruptly(stream_);
}

HFileStreamBuf::int_type HFileStreamBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (stream_ == nullptr) return traits_type::eof();
    const ssize_t got = hread(stream_, buffer_.data(), buffer_.size());
    if (got <= 0) {
        if (got < 0) failed_ = true;
        setg(buffer_.data(), buffer_.data(), buffer_.data());
        return traits_type::eof();
    }
    // Relaxed order is enough for a plain tally. It counts bytes read, not the position, so bytes
    // read again after a seek are added again.
    if (counted_ != nullptr) counted_->fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
    position_ += static_cast<std::uint64_t>(got);
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
    return traits_type::to_int_type(*gptr());
}

// Drains the get area first, then reads past it. With 20 bytes buffered and 100 asked for, 20 are
// copied and up to 80 come from the stream. The get area is then empty, so position_ is still the
// offset of egptr() and seekoff() stays right. A short count means the end or a failure, which
// failed() tells apart.
std::streamsize HFileStreamBuf::xsgetn(char_type* s, std::streamsize n) {
    std::streamsize done = 0;
    const std::streamsize buffered = std::min<std::streamsize>(n, egptr() - gptr());
    if (buffered > 0) {
        std::memcpy(s, gptr(), static_cast<std::size_t>(buffered));
        gbump(static_cast<int>(buffered));
        done = buffered;
    }
    // Large reads go straight to the caller's memory.
    while (done < n && stream_ != nullptr) {
        const ssize_t got = hread(stream_, s + done, static_cast<std::size_t>(n - done));
        if (got <= 0) {
            if (got < 0) failed_ = true;
            break;
        }
        if (counted_ != nullptr) counted_->fetch_add(static_cast<std::uint64_t>(got), std::memory_order_relaxed);
        position_ += static_cast<std::uint64_t>(got);
        done += got;
    }
    return done;
}

HFileStreamBuf::pos_type HFileStreamBuf::seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) {
    // position_ is where the buffer ends, so the unread bytes are taken off: at 65536 with 65000
    // unread, the reader stands at 536.
    const auto here = static_cast<off_type>(position_) - (egptr() - gptr());
    // Telling the position moves nothing, so it works for a pipe too, counted from where the
    // stream was taken over.
    if (dir == std::ios_base::cur && off == 0) return pos_type(here);
    if (dir == std::ios_base::beg) return seekpos(pos_type(off), which);
    if (dir == std::ios_base::cur) return seekpos(pos_type(here + off), which);
    return pos_type(off_type(-1));
}

// Moves the stream and drops the buffered bytes, so that the next read comes from the new offset.
// A refused request leaves everything as it was, while a failed hseek also sets failed_.
HFileStreamBuf::pos_type HFileStreamBuf::seekpos(pos_type pos, std::ios_base::openmode which) {
    const auto offset = static_cast<off_type>(pos);
    if (descriptor_ < 0 || stream_ == nullptr || (which & std::ios_base::in) == 0 || offset < 0) {
        return pos_type(off_type(-1));
    }
    if (hseek(stream_, static_cast<off_t>(offset), SEEK_SET) < 0) {
        failed_ = true;
        return pos_type(off_type(-1));
    }
    position_ = static_cast<std::uint64_t>(offset);
    setg(buffer_.data(), buffer_.data(), buffer_.data());
    return pos;
}

}  // namespace nuvex
