// libFuzzer target: the number formatting of the report and the tables
// against the libraries whose text it must equal, digit for digit: %W.Pf
// (the fast paths and the exact one) against snprintf, and the tables'
// shortest form against std::to_chars. Every 10 bytes of the input are one
// value: a byte that says how the value is built from the next eight (their
// bits as a double, a value a few ulps from a rounding tie, a ratio of small
// counts, a small integer times a power of ten, an exact binary tie), then
// a byte that picks the fixed format (one of the report's, or any width and
// precision the formatter takes). A mismatch prints both texts and aborts.

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "format/number_format.h"
#include "format/text_buffer.h"

namespace {

constexpr std::size_t kRecord = 10;

// Every format the report uses.
constexpr int kFormats[][2] = {{7, 4}, {8, 4}, {5, 0}, {3, 0}};

double valueOf(std::uint8_t how, std::uint64_t bits) {
    double value = 0;
    switch (how % 5) {
        case 0: value = std::bit_cast<double>(bits); break;
        case 1: {
            // Up to three ulps either side of k + 1/2 at 0 or 4 decimals, where a
            // scaled-integer shortcut would round the wrong way; k runs past
            // 2^32, the end of the fast path.
            const double k = static_cast<double>(bits % 100000000000ULL);
            const double scale = (how >> 3 & 1) != 0 ? 1e4 : 1.0;
            value = (k + 0.5) / scale;
            const int ulps = static_cast<int>((how >> 4) % 7) - 3;
            for (int i = 0; i < (ulps < 0 ? -ulps : ulps); ++i) value = std::nextafter(value, ulps < 0 ? -INFINITY : INFINITY);
            break;
        }
        case 2:
            // The statistics' values: ratios of small counts.
            value = static_cast<double>(bits & 0xfffff) / static_cast<double>(1 + (bits >> 20 & 0x1fff));
            break;
        case 3: value = static_cast<double>(bits % 1000) * std::pow(10.0, static_cast<int>((bits >> 10) % 40) - 20); break;
        default:
            // Exact binary ties: odd multiples of 2^-m, a 5 past the last digit.
            value = std::ldexp(static_cast<double>(2 * (bits & 0xffff) + 1), -static_cast<int>(1 + (bits >> 16) % 60));
            break;
    }
    return (how & 0x80) != 0 ? -value : value;
}

void fail(const char* what, double value, const std::string& expected, const std::string& got) {
    std::fprintf(stderr, "%s of %a: expected '%s', got '%s'\n", what, value, expected.c_str(), got.c_str());
    std::abort();
}

void checkFixed(double value, int width, int precision) {
    // printf writes the sign of a NaN; the report never does (the unit test
    // holds that case).
    if (std::isnan(value)) return;
    char expected[512];  // a double has at most 309 integer digits, 9 decimals here
    std::snprintf(expected, sizeof expected, "%*.*f", width, precision, value);
    nuvex::TextBuffer out(64);
    out.appendFixed(value, width, precision);
    if (out.text() != expected) fail("%W.Pf", value, expected, std::string(out.text()));
    const std::string exact = nuvex::formatFixedExact(value, width, precision);
    if (exact != expected) fail("exact %W.Pf", value, expected, exact);
}

void checkShortest(double value) {
    char expected[nuvex::kFieldRoom];
    char got[nuvex::kFieldRoom];
    const char* wantEnd = std::to_chars(expected, expected + sizeof expected, value).ptr;
    const char* haveEnd = nuvex::putShortest(got, value);
    const std::string_view want(expected, static_cast<std::size_t>(wantEnd - expected));
    const std::string_view have(got, static_cast<std::size_t>(haveEnd - got));
    if (want != have) fail("shortest form", value, std::string(want), std::string(have));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    for (std::size_t at = 0; at + kRecord <= size; at += kRecord) {
        std::uint64_t bits = 0;
        std::memcpy(&bits, data + at + 1, sizeof bits);
        const double value = valueOf(data[at], bits);
        const std::uint8_t format = data[at + 9];
        int width = 0;
        int precision = 0;
        if (format < 128) {
            width = kFormats[format % 4][0];
            precision = kFormats[format % 4][1];
        } else {
            width = (format - 128) % 13 * 3;       // 0 to 36, past the fast paths' own padding
            precision = (format - 128) / 13 % 10;  // 0 to 9
        }
        checkFixed(value, width, precision);
        checkShortest(value);
    }
    return 0;
}
