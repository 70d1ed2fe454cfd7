#include "stats/histogram.h"

namespace nuvex {

namespace {

// Lower edge of bins 1 ... 20, each the double nearest to its decimal value.
constexpr std::array<double, kHistogramBins + 1> kLowerEdge = {
    0.0, -1.0, -0.9, -0.8, -0.7, -0.6, -0.5, -0.4, -0.3, -0.2, -0.1, 0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9,
};

}  // namespace

int histogramBinOf(std::optional<double> estimate) {
    if (!estimate) return 0;
    const double value = *estimate;
    if (!(value >= -1.0 && value <= 1.0)) return 0;  // also nan
    for (int j = kHistogramBins; j > 1; --j) {
        if (value >= kLowerEdge[static_cast<std::size_t>(j)]) return j;
    }
    return 1;
}

void EstimateHistogram::add(const SiteStats& site) {
    if (const int j = histogramBinOf(site.fis); j != 0) ++fis[static_cast<std::size_t>(j)];
    if (const int j = histogramBinOf(site.f); j != 0) ++f[static_cast<std::size_t>(j)];
}

}  // namespace nuvex
