#pragma once
// A growing buffer of output text, written through raw pointers by the
// formatting functions.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "format/number_format.h"

namespace nuvex {

// Where some text lies in a buffer: `size` bytes from `offset` on.
struct TextSpan {
    std::size_t offset = 0;
    std::size_t size = 0;
};

// Where the text of an item (a site of a block) begins in a buffer.
struct TextMark {
    std::size_t item = 0;
    std::size_t offset = 0;
};

class TextBuffer {
public:
    // Long-lived buffers take the default; short-lived ones can start small.
    explicit TextBuffer(std::size_t initialCapacity = kDefaultCapacity) { grow(initialCapacity); }

    // Room for n more bytes: write through the pointer, then commit the end.
    // FieldCursor does this for a line of fields.
    char* reserveTail(std::size_t n) {
        if (static_cast<std::size_t>(end_ - cur_) < n) grow(n);
        return cur_;
    }
    void commit(char* end) { cur_ = end; }

    void append(std::string_view text) { commit(putText(reserveTail(text.size()), text)); }
    void append(char c) {
        char* p = reserveTail(1);
        *p = c;
        cur_ = p + 1;
    }
    void appendFixed(double value, int width, int precision) {
        commit(putFixed(reserveTail(roomFor(width)), value, width, precision));
    }
    void appendInt(std::int64_t value, int width) { commit(putInt(reserveTail(roomFor(width)), value, width)); }

    // Marks the end of the text as where `item`'s text begins: a table
    // marks each site's first row, for its index.
    void mark(std::size_t item) { marks_.push_back({item, size()}); }
    const std::vector<TextMark>& marks() const { return marks_; }

    std::string_view text() const { return {data_.get(), size()}; }
    std::size_t size() const { return static_cast<std::size_t>(cur_ - data_.get()); }
    void clear() {
        cur_ = data_.get();
        marks_.clear();
    }

    static constexpr std::size_t kDefaultCapacity = std::size_t{1} << 19;
    static constexpr std::size_t kJumpFrom = std::size_t{1} << 16;
    static constexpr std::size_t kGrownCapacity = std::size_t{1} << 22;

private:
    static std::size_t roomFor(int width) { return kFieldRoom + (width > 0 ? static_cast<std::size_t>(width) : 0); }
    void grow(std::size_t n);

    std::unique_ptr<char[]> data_;
    char* cur_ = nullptr;
    char* end_ = nullptr;
    std::vector<TextMark> marks_;
};

}  // namespace nuvex
