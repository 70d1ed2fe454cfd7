#pragma once
// Text appended to a growing buffer, with the few printf conversions the report
// uses: %W.Pf for doubles and %Wi for integers. The output equals C's printf
// for the same format, digit for digit, except that a value that is not a
// number prints "nan" whatever its sign bit.

#include <cstdint>
#include <string>
#include <string_view>

namespace nuvex {

class TextBuffer {
public:
    void append(std::string_view text) { text_.append(text); }
    void append(char c) { text_.push_back(c); }

    // As printf("%W.Pf", value); P from 0 to 9.
    void appendFixed(double value, int width, int precision);
    // As printf("%Wi", value) (W = 0 for plain "%i").
    void appendInt(std::int64_t value, int width);

    const std::string& text() const { return text_; }
    std::size_t size() const { return text_.size(); }
    void clear() { text_.clear(); }

private:
    void appendPadded(const char* digits, std::size_t length, int width);
    std::string text_;
};

// The same conversion through the standard library's exact formatter; the
// fast path falls back to it and the tests compare the two.
std::string formatFixedExact(double value, int width, int precision);

}  // namespace nuvex
