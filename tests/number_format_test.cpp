#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "format/field_cursor.h"
#include "format/number_format.h"
#include "format/text_buffer.h"

namespace nuvex {
namespace {

std::string printfFixed(double value, int width, int precision) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%*.*f", width, precision, value);
    return buf;
}

std::string fast(double value, int width, int precision) {
    TextBuffer out(64);
    out.appendFixed(value, width, precision);
    return std::string(out.text());
}

// Every format the report uses.
constexpr int kFormats[][2] = {{7, 4}, {8, 4}, {5, 0}, {3, 0}};

void expectSameAsPrintf(const std::vector<double>& values) {
    int mismatches = 0;
    for (double v : values) {
        for (const auto& format : kFormats) {
            const std::string expected = printfFixed(v, format[0], format[1]);
            if (fast(v, format[0], format[1]) != expected || formatFixedExact(v, format[0], format[1]) != expected) {
                if (++mismatches < 10) {
                    ADD_FAILURE() << "value " << std::hexfloat << v << " %" << format[0] << "." << format[1] << "f: printf '"
                                  << expected << "', fast '" << fast(v, format[0], format[1]) << "'";
                }
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
}

TEST(NumberFormat, HandPickedValuesIncludingTiesAndWideFields) {
    expectSameAsPrintf({0.0,
                        -0.0,
                        0.00005,
                        0.00015,
                        0.12345,
                        0.03125,
                        0.5,
                        1.5,
                        2.5,
                        -2.5,
                        0.99995,
                        9999.0,
                        -0.00001,
                        123456.78905,
                        1e15,
                        1.7e308,
                        -1.7e308,
                        4.9e-324,
                        429496.72955,
                        429496.7296,
                        1234567.0,
                        0.46666666666666667,
                        0.87111111111111111});
}

// Values within a few ulps of a rounding tie at 0 and 4 decimals, where a
// scaled-integer shortcut would round the wrong way: ties of the integers
// around the fast paths' digit counts and ends. (Random ties, values of every
// magnitude and arbitrary bit patterns are the fuzz target
// fuzz/fuzz_number_format.cpp's.)
TEST(NumberFormat, ValuesBesideRoundingTies) {
    std::vector<double> values;
    std::vector<double> ks;
    for (double k = 1; k < 2e10; k *= 10) {
        for (double near : {k - 1, k, k + 1, 2 * k, 5 * k}) ks.push_back(near);
    }
    for (double k : {0.0, 42949.0, 42950.0, 429496.0, 4294967295.0, 4294967296.0}) ks.push_back(k);
    for (const double k : ks) {
        for (double scale : {1e4, 1.0}) {
            double tie = (k + 0.5) / scale;
            double lo = tie;
            double hi = tie;
            for (int step = 0; step < 3; ++step) {
                values.push_back(lo);
                values.push_back(hi);
                lo = std::nextafter(lo, -INFINITY);
                hi = std::nextafter(hi, INFINITY);
            }
        }
    }
    // Exact binary ties: multiples of 2^-m that end in a 5 past the last digit.
    for (int m = 1; m <= 20; ++m) {
        for (int j = 0; j < 2000; ++j) values.push_back(std::ldexp(static_cast<double>(2 * j + 1), -m));
    }
    // Around the ends of the fast paths' ranges: the seven-character %7.4f
    // field below 9.9999, the scaled integer below 2^32.
    for (double base : {9.9999, 9.99995, 10.0, 429496.7296, 4294967296.0}) {
        double v = base;
        for (int i = 0; i < 2000; ++i) {
            values.push_back(v);
            values.push_back(-v);
            v = std::nextafter(v, 0.0);
        }
    }
    expectSameAsPrintf(values);
}

TEST(NumberFormat, NonFiniteValuesAreRightAlignedAndNanHasNoSign) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(fast(nan, 7, 4), "    nan");
    EXPECT_EQ(fast(-nan, 7, 4), "    nan");
    EXPECT_EQ(fast(std::copysign(nan, -1.0), 8, 4), "     nan");
    EXPECT_EQ(fast(inf, 8, 4), "     inf");
    EXPECT_EQ(fast(-inf, 7, 4), "   -inf");
    EXPECT_EQ(fast(nan, 0, 0), "nan");
}

TEST(NumberFormat, IntegersMatchPrintf) {
    // 10^8 and its neighbours: where digits start to go eight at a time.
    const std::vector<std::int64_t> values = {0,
                                              7,
                                              -7,
                                              99,
                                              100,
                                              999,
                                              1000,
                                              12345678,
                                              -120,
                                              99999999,
                                              100000000,
                                              100000001,
                                              -1000000000000000007,
                                              1000000000000000000,
                                              std::numeric_limits<std::int64_t>::max(),
                                              std::numeric_limits<std::int64_t>::min()};
    for (std::int64_t v : values) {
        for (int width : {0, 3, 5, 30}) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%*lld", width, static_cast<long long>(v));
            TextBuffer out(64);
            out.appendInt(v, width);
            EXPECT_EQ(out.text(), buf) << v << " width " << width;
        }
    }
}

// The tables' numbers: the same text as std::to_chars gives, on hand-picked
// values at the switch between fixed and scientific notation and on values
// the statistics produce (ratios of small integers). Arbitrary bit patterns
// of every magnitude are the fuzz target's.
TEST(NumberFormat, ShortestIsStdToChars) {
    std::vector<double> values = {1.0,
                                  0.5,
                                  0.1,
                                  0.25,
                                  1e-5,
                                  1e-4,
                                  0.0001234,
                                  0.001,
                                  123456.0,
                                  1e15,
                                  1e16,
                                  1e17,
                                  12345678901234567890.0,
                                  1e21,
                                  1e22,
                                  1e100,
                                  1e-100,
                                  1e300,
                                  4.9e-324,
                                  2.2250738585072014e-308,
                                  1.7976931348623157e308,
                                  100.0,
                                  1000.0,
                                  10000.0,
                                  100000.0,
                                  1e6,
                                  120000.0,
                                  0.3,
                                  2.0 / 3.0,
                                  9.5367431640625e-07,
                                  5e-324,
                                  -0.0,
                                  0.0,
                                  -1.5,
                                  7.0e-10,
                                  123.456,
                                  1e23,
                                  8.41e21};
    // Ratios of small counts, as the statistics produce them, and small
    // integers times every power of ten a double holds.
    for (int a = 0; a <= 300; ++a) {
        for (int b = 1; b <= 300; ++b) values.push_back(static_cast<double>(a) / static_cast<double>(b));
    }
    for (int m : {1, 7, 25, 123, 999}) {
        for (int e = -330; e <= 310; ++e) values.push_back(static_cast<double>(m) * std::pow(10.0, e));
    }
    int mismatches = 0;
    for (const double v : values) {
        char expected[kFieldRoom];
        char got[kFieldRoom];
        const std::string_view want(expected,
                                    static_cast<std::size_t>(std::to_chars(expected, expected + kFieldRoom, v).ptr - expected));
        const std::string_view have(got, static_cast<std::size_t>(putShortest(got, v) - got));
        if (want != have && ++mismatches < 10)
            ADD_FAILURE() << std::hexfloat << v << ": '" << want << "' against '" << have << "'";
    }
    EXPECT_EQ(mismatches, 0);
}

// The sanitizer builds keep assertions on: a line written past the room its
// cursor reserved stops there instead of running over the buffer.
#if (defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)) && defined(NDEBUG)
#error "the sanitizer builds check the program's assertions: build them without NDEBUG"
#endif
#ifndef NDEBUG
TEST(FieldCursorDeathTest, ALineWrittenPastItsRoomStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TextBuffer text(16);
    EXPECT_DEATH(
        {
            FieldCursor row(text, 0, 2);
            row.text("abc");
        },
        "past the room it reserved");
}
#endif

}  // namespace
}  // namespace nuvex
