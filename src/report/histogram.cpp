/*
 * Sorts the sites' Fis and F estimates into bins of width 0.1 and prints the counts.
 * binEstimates() asks histogramBinOf() for each value's slot, and writeHistogram() prints the
 * slots from 1 up.
 */
#include <array>

#include "report/report_writer.h"

namespace nuvex {

namespace {

// Lower edge of bins 1 ... 20, each the double nearest to its decimal value.
constexpr std::array<double, kHistogramBins + 1> kLowerEdge = {
    0.0,  -1.0, -0.9, -0.8, -0.7, -0.6, -0.5, -0.4, -0.3, -0.2, -0.1,
    0.0,  0.1,  0.2,  0.3,  0.4,  0.5,  0.6,  0.7,  0.8,  0.9,
};

}  // namespace

int histogramBinOf(double value) {
    if (!(value >= -1.0 && value <= 1.0)) return 0;  // also nan and kNotEstimable
    // Searching from the top finds the highest edge not above the value: 0.25 stops at 0.2, bin
    // 13, and 0.0 at bin 11. A bin includes its lower edge, and bin 20 also takes 1.0. Comparing
    // with stored edges avoids the rounding of a computed index.
    for (int j = kHistogramBins; j > 1; --j) {
        if (value >= kLowerEdge[static_cast<std::size_t>(j)]) return j;
    }
    return 1;
}

EstimateHistogram binEstimates(const std::vector<SiteStats>& sites) {
    EstimateHistogram histogram;
    // The two estimates are binned independently, so a site may count in one histogram and not in
    // the other.
    for (const SiteStats& site : sites) ++histogram.fis[static_cast<std::size_t>(histogramBinOf(site.fis))];
    for (const SiteStats& site : sites) ++histogram.f[static_cast<std::size_t>(histogramBinOf(site.f))];
    histogram.fis[0] = 0;  // slot 0 collects the values that fall in no bin
    histogram.f[0] = 0;
    return histogram;
}

void ReportWriter::writeHistogram(const EstimateHistogram& histogram) {
    buffer_.append(
        "**************\n"
        "    Histogram\n"
        "     Fis  F\n"
        "**************\n");
    for (int j = 1; j <= kHistogramBins; ++j) {
        buffer_.appendInt(j, 0);
        buffer_.append('\t');
        buffer_.appendInt(histogram.fis[static_cast<std::size_t>(j)], 3);
        buffer_.append('\t');
        buffer_.appendInt(histogram.f[static_cast<std::size_t>(j)], 3);
        buffer_.append('\n');
    }
    buffer_.append("**************\n\nHistogram ranges from -1.0 to 1.0 in 0.1 intervals");
    flush();
}

}  // namespace nuvex
