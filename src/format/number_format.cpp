#include "format/number_format.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace nuvex {

namespace {

// Fixed notation of any double, in `out` of kFieldRoom characters:
// std::to_chars rounds the exact binary value as printf does; nan carries no
// sign.
std::size_t exactFixed(double value, int precision, char* out) {
    if (std::isnan(value)) {
        std::memcpy(out, "nan", 3);
        return 3;
    }
    if (std::isinf(value)) {
        std::memcpy(out, value < 0 ? "-inf" : "inf", value < 0 ? 4 : 3);
        return value < 0 ? 4 : 3;
    }
    const auto result = std::to_chars(out, out + kFieldRoom, value, std::chars_format::fixed, precision);
    return static_cast<std::size_t>(result.ptr - out);
}

}  // namespace

char* putFixedExact(char* out, double value, int width, int precision) {
    char buf[kFieldRoom];
    return putRightAligned(out, std::string_view(buf, exactFixed(value, precision, buf)), width);
}

std::string formatFixedExact(double value, int width, int precision) {
    std::string out(kFieldRoom + static_cast<std::size_t>(std::max(width, 0)), ' ');
    out.resize(static_cast<std::size_t>(putFixedExact(out.data(), value, width, precision) - out.data()));
    return out;
}

char* putShortest(char* out, double value) {
    return std::to_chars(out, out + kFieldRoom, value).ptr;
}

}  // namespace nuvex
