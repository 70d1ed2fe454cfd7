#pragma once
// A line of fields written into a TextBuffer through a local pointer, which
// the compiler keeps in a register. The room is reserved once for the whole
// line: `fields` conversions of at most kFieldRoom bytes each (widths up to
// kFastWidth) and `literal` bytes of fixed text. Debug builds check every
// write against it, so a line that outgrows its reservation is caught by the
// tests rather than writing past the buffer.

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "format/count_fields.h"
#include "format/number_format.h"
#include "format/text_buffer.h"

namespace nuvex {

class FieldCursor {
public:
    FieldCursor(TextBuffer& buffer, std::size_t fields, std::size_t literal)
        : buffer_(buffer), out_(buffer.reserveTail(fields * kFieldRoom + literal)) {
#ifndef NDEBUG
        limit_ = out_ + fields * kFieldRoom + literal;
#endif
    }
    FieldCursor(const FieldCursor&) = delete;
    FieldCursor& operator=(const FieldCursor&) = delete;
    ~FieldCursor() { buffer_.commit(out_); }

    // As printf("%W.Pf") and printf("%Wi").
    FieldCursor& fixed(double value, int width, int precision) {
        room(kFieldRoom);
        out_ = putFixed(out_, value, width, precision);
        return *this;
    }
    FieldCursor& integer(std::int64_t value, int width) {
        room(kFieldRoom);
        out_ = putInt(out_, value, width);
        return *this;
    }
    // A count as "%5.0f" prints it, from the table of fields.
    FieldCursor& count(const CountFields& fields, std::uint32_t value) {
        room(kFieldRoom);
        out_ = fields.put(out_, value);
        return *this;
    }
    // The shortest text that reads back as the same double.
    FieldCursor& shortest(double value) {
        room(kFieldRoom);
        out_ = putShortest(out_, value);
        return *this;
    }
    FieldCursor& text(std::string_view literal) {
        room(literal.size());
        out_ = putText(out_, literal);
        return *this;
    }
    FieldCursor& ch(char c) {
        room(1);
        *out_++ = c;
        return *this;
    }
    // Text the buffer already holds.
    FieldCursor& earlier(const TextSpan& span) {
        room(span.size);
        std::memcpy(out_, buffer_.text().data() + span.offset, span.size);
        out_ += span.size;
        return *this;
    }
    // Where the next byte goes, from the start of the buffer.
    std::size_t position() const { return static_cast<std::size_t>(out_ - buffer_.text().data()); }

private:
    void room([[maybe_unused]] std::size_t n) const {
#ifndef NDEBUG
        assert(static_cast<std::size_t>(limit_ - out_) >= n && "a line wrote past the room it reserved");
#endif
    }

    TextBuffer& buffer_;
    char* out_;
#ifndef NDEBUG
    char* limit_;
#endif
};

}  // namespace nuvex
