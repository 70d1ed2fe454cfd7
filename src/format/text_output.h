#pragma once
// Where finished text goes: a file, standard output, or memory in the tests.

#include <ostream>
#include <string_view>

namespace nuvex {

class TextOutput {
public:
    virtual ~TextOutput() = default;
    // False once any write has failed; later writes are then dropped.
    virtual bool write(std::string_view text) = 0;
};

class StreamTextOutput : public TextOutput {
public:
    explicit StreamTextOutput(std::ostream& out) : out_(out) {}
    bool write(std::string_view text) override {
        if (out_) out_.write(text.data(), static_cast<std::streamsize>(text.size()));
        return static_cast<bool>(out_);
    }

private:
    std::ostream& out_;
};

}  // namespace nuvex
