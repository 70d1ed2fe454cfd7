/*
 * Prints the two histograms side by side, one line per bin with the Fis count and then the F
 * count, from bins already filled by the caller.
 */
#include "report/fixed/sections.h"

namespace nuvex {

void writeHistogram(TextBuffer& out, const EstimateHistogram& histogram) {
    out.append(
        "**************\n"
        "    Histogram\n"
        "     Fis  F\n"
        "**************\n");
    for (int j = 1; j <= kHistogramBins; ++j) {
        out.appendInt(j, 0);
        out.append('\t');
        out.appendInt(histogram.fis[static_cast<std::size_t>(j)], 3);
        out.append('\t');
        out.appendInt(histogram.f[static_cast<std::size_t>(j)], 3);
        out.append('\n');
    }
    // No line end follows, so text appended later would continue this line.
    out.append("**************\n\nHistogram ranges from -1.0 to 1.0 in 0.1 intervals");
}

}  // namespace nuvex
