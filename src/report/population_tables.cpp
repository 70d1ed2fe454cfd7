#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <vector>

#include "report/report_writer.h"

namespace nuvex {

namespace {

constexpr std::string_view kColumnHeader =
    "                A    C    G    T    R    Y    M    W    S    K    1    2    3    4    -"
    "        a       c       g       t       -      Ho     Hs       Fis    Chi2 (prob)\n";

// One-degree-of-freedom chi-square critical values for p = 0.05, 0.01, 0.001.
constexpr double kChi2p05 = 3.841;
constexpr double kChi2p01 = 6.635;
constexpr double kChi2p001 = 10.828;

char* putSignificance(char* out, double chi2) {
    if (chi2 >= kChi2p05) {
        out = putText(out, " *");
        if (chi2 >= kChi2p01) *out++ = '*';
        if (chi2 >= kChi2p001) *out++ = '*';
    }
    return out;
}

// A row holds 16 integers and 9 values, each within kFieldRoom, and a few
// literals.
constexpr std::size_t kRowRoom = 32 * kFieldRoom;

// The "%5.0f" fields of the counts 0 ... limit, eight bytes apart, so that a
// row's counts are copied rather than converted; no count exceeds its
// population's size, so the table stops at the largest one, or at
// kCountFieldLimit.
constexpr std::size_t kCountFieldLimit = 4096;
constexpr std::size_t kCountFieldStride = 8;

std::vector<char> countFields(const SampleData& sample) {
    double largest = 0.0;
    for (const Population& population : sample.populations) largest = std::max(largest, population.n);
    const std::size_t limit = largest < static_cast<double>(kCountFieldLimit) ? static_cast<std::size_t>(largest) : kCountFieldLimit;
    std::vector<char> fields((limit + 1) * kCountFieldStride + kFieldRoom);
    for (std::size_t count = 0; count <= limit; ++count) {
        putInt(fields.data() + count * kCountFieldStride, static_cast<std::int64_t>(count), 5);
    }
    fields.resize((limit + 1) * kCountFieldStride);
    return fields;
}

}  // namespace

void ReportWriter::writePopulationTables(const SampleData& sample, const PopSiteStatsTable& popStats) {
    const std::vector<char> fields = countFields(sample);
    const std::size_t inTable = fields.size() / kCountFieldStride;
    for (std::size_t p = 0; p < sample.nPopulations(); ++p) {
        const Population& population = sample.populations[p];
        buffer_.append("\nPop: ");
        buffer_.append(population.label);
        buffer_.append('(');
        buffer_.appendFixed(population.n, 3, 0);
        buffer_.append(")                                                                                     **Allele frequencies**\n");
        buffer_.append(kColumnHeader);
        for (std::size_t s = 0; s < sample.nSites; ++s) {
            const PopSiteStats& st = popStats.at(p, s);
            if (st.fis == kNotEstimable) continue;  // fixed or ungenotyped here
            // The row is written through a local pointer, kept in a register.
            char* out = buffer_.reserveTail(kRowRoom);
            out = putText(out, "segsite ");
            out = putInt(out, sample.siteLabels[s], 3);
            *out++ = ':';
            // Counts are whole numbers, so %5.0f prints them as integers.
            const auto counts = population.siteCounts(s);
            for (int k = 1; k <= kSymbolCount; ++k) {
                const std::uint32_t count = counts[static_cast<std::size_t>(k)];
                if (count < inTable) {
                    std::memcpy(out, fields.data() + count * kCountFieldStride, kCountFieldStride);
                    out += 5;
                } else {
                    out = putInt(out, count, 5);
                }
            }
            out = putText(out, "   ");
            for (const double value : {st.freq[1], st.freq[2], st.freq[3], st.freq[4], st.freq[5], st.hetCount,
                                       st.expectedHet, st.fis}) {
                *out++ = ' ';
                out = putFixed(out, value, 7, 4);
            }
            *out++ = ' ';
            out = putFixed(out, st.chi2, 8, 4);
            out = putSignificance(out, st.chi2);
            *out++ = '\n';
            buffer_.commit(out);
            flushIfFull();
        }
    }
    buffer_.append(
        "\n"
        " *      p < 0.05\n"
        " **\t    p < 0.01\n"
        " ***\tp < 0.001\n");
    flushIfFull();
}

}  // namespace nuvex
